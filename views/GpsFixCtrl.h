// The fix list of the "GPS track" page: one blue row per loaded fix with its
// time, position, altitude and speed. Filling it also builds the address of a
// static map image of the track (a path through the first 49 fixes and a
// marker on the last of them).
#pragma once

#include <wx/listctrl.h>

#include <array>
#include <functional>
#include <vector>

struct GpsFixView;
class wxMenu;

// A virtual list: the rows are kept as compact values and their cell texts
// made only for the rows on screen, so a fill of a million rows costs no
// per-cell measuring and little memory.

// Window id of the fix list; its list events carry it.
constexpr int ID_FIX_LIST = 35;

class CGpsFixCtrl : public wxListCtrl {
public:
    // Shows a menu at a point in client coordinates (a pop-up by default).
    using MenuPresenter = std::function<void(wxMenu& menu, const wxPoint& position)>;

    static constexpr int kPathPoints = 49;

    CGpsFixCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                long style);

    void InitColumns();
    // Shows the rows and builds m_mapUrl; false (rows untouched, address at its
    // base) when count is below 1.
    bool Fill(const GpsFixView* rows, int count);
    // Deletes all rows and repaints.
    void Update() override;
    // Item data of a row: its index in the array of the last Fill.
    long GetItemData(long row) const;

    // Host and optional key of the static map service used by the next Fill.
    void SetStaticMapService(const wxString& host, const wxString& key);
    void SetMenuPresenter(MenuPresenter presenter);

    // Row number of the selected fix, -1 until a row has been selected.
    int m_selectedRow = -1;
    // Static-map address built by the last Fill; empty until then.
    wxString m_mapUrl;

protected:
    wxString OnGetItemText(long row, long column) const override;
    wxItemAttr* OnGetItemAttr(long row) const override;

private:
    void OnSelected(wxListEvent& event);
    void OnDeselected(wxListEvent& event);
    void OnActivated(wxListEvent& event);
    void OnFocused(wxListEvent& event);
    void OnColumnClick(wxListEvent& event);
    void OnContextMenu(wxContextMenuEvent& event);

    // What a row shows; the time as stored (YYYY-MM-DD HH:MM:SS).
    struct CRow {
        float latitude;
        float longitude;
        float altitude;
        float velocity;
        std::array<char, 20> time;
    };

    void FitColumns();

    std::vector<CRow> m_rows;
    // Returned to the list as a pointer it may not keep const.
    mutable wxItemAttr m_rowAttr;
    wxString m_mapHost;
    wxString m_mapKey;
    MenuPresenter m_menuPresenter;

    wxDECLARE_EVENT_TABLE();
};

// Cell texts of a fix; empty for a value that is not a number, and for a
// latitude or longitude off the globe.
wxString LatitudeText(float latitude);
wxString LongitudeText(float longitude);
wxString DecimalText(float value, int decimals);
