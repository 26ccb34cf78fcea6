// The terminal list: one row per terminal of the fleet (connected now or
// with stored fixes), the station's way of choosing the terminal that every
// command and panel acts on. A virtual list: rows are drawn from the fleet
// model as they come into view, so a thousand terminals cost no more than
// the rows shown; it is rebuilt when the model tells of changes (a few
// times a second at most) and redrawn every second so the ages grow.
#pragma once

#include <wx/listctrl.h>
#include <wx/timer.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class CFleetModel;
class wxImageList;

class CDevListCtrl : public wxListCtrl {
public:
    static constexpr int kRowImage = 7; // the eighth icon, a note
    enum EColumn {
        kStateColumn,
        kSerialColumn,
        kAgeColumn,
        kSpeedColumn,
        kPositionColumn,
        kFirmwareColumn,
        kColumns
    };
    static constexpr int kAgeRedrawMs = 1000;

    CDevListCtrl(wxWindow* parent, const CFleetModel& fleet, wxWindowID id,
                 const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(230, 150),
                 long style = wxLC_REPORT | wxLC_VIRTUAL | wxSUNKEN_BORDER);
    ~CDevListCtrl() override;

    // Builds the image list and the columns.
    void Init();
    // Makes the rows again from the fleet model (its order, the sort and
    // the filter); the selected terminal stays highlighted while it is shown.
    void Update() override;
    // Serial number of the terminal selected last, whatever slot it holds;
    // none until a row is selected. Commands go to this terminal only, so
    // one that logs out is never replaced by the next one in its slot.
    std::optional<uint32_t> SelectedSerial() const { return m_selectedSerial; }
    // Chooses the terminal as if its row had been selected.
    void SelectSerial(uint32_t serial);
    // The popup menu of the selected terminal, titled with its serial number
    // while the fleet knows it.
    std::unique_ptr<wxMenu> CreateContextMenu();

    // Sorts by the column (as a click on its header does: the first click
    // ascending, the next descending); ties and the rest by serial number.
    void SortBy(int column, bool ascending);
    // The column sorted by; -1 for the model's order (the order known).
    int SortColumn() const { return m_sortColumn; }
    bool SortAscending() const { return m_ascending; }
    // Shows only the terminals whose serial number ("%06u") holds the text.
    void SetFilter(const wxString& text);
    // The terminal in a row shown; the row of a terminal, -1 when not shown.
    uint32_t SerialAt(long row) const;
    long RowOfSerial(uint32_t serial) const;

    std::unique_ptr<wxImageList> m_imageList;

protected:
    wxString OnGetItemText(long item, long column) const override;
    int OnGetItemImage(long item) const override;
    wxItemAttr* OnGetItemAttr(long item) const override;

private:
    void OnSelected(wxListEvent& event);
    void OnDeselected(wxListEvent& event);
    void OnActivated(wxListEvent& event);
    void OnFocused(wxListEvent& event);
    void OnColumnClick(wxListEvent& event);
    void OnContextMenu(wxContextMenuEvent& event);
    void OnAgeTimer(wxTimerEvent& event);
    void Sort();

    const CFleetModel& m_fleet;
    std::vector<size_t> m_rows; // places in the model's terminals, in row order
    std::optional<uint32_t> m_selectedSerial;
    bool m_rebuilding = false; // rows are being made again, not chosen
    int m_sortColumn = -1;
    bool m_ascending = true;
    wxString m_filter;
    wxTimer m_ageTimer;
    mutable wxItemAttr m_offlineAttr;
    mutable wxItemAttr m_alarmAttr;
    mutable wxItemAttr m_alarmOfflineAttr;

    wxDECLARE_EVENT_TABLE();
};
