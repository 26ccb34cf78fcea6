// The terminal list: one row per terminal in the registry, the station's way
// of choosing the terminal that every command and panel acts on.
#pragma once

#include <wx/listctrl.h>

#include <cstdint>
#include <memory>
#include <optional>

class CClientDeviceCollection;
class wxImageList;

class CDevListCtrl : public wxListCtrl {
public:
    static constexpr int kRowImage = 7; // the eighth icon, a note

    CDevListCtrl(wxWindow* parent, CClientDeviceCollection& registry, wxWindowID id,
                 const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(230, 150),
                 long style = wxLC_REPORT | wxSUNKEN_BORDER);
    ~CDevListCtrl() override;

    // Builds the image list and the single column.
    void Init();
    // Rebuilds every row from the registry; the selected terminal stays
    // highlighted while it is listed.
    void Update() override;
    // Serial number of the terminal selected last, whatever slot it holds;
    // none until a row is selected. Commands go to this terminal only, so
    // one that logs out is never replaced by the next one in its slot.
    std::optional<uint32_t> SelectedSerial() const { return m_selectedSerial; }
    // Chooses the terminal as if its row had been selected.
    void SelectSerial(uint32_t serial);
    // The popup menu of the selected terminal, titled with its serial number
    // while it is in the registry.
    std::unique_ptr<wxMenu> CreateContextMenu();

    std::unique_ptr<wxImageList> m_imageList;

private:
    void OnSelected(wxListEvent& event);
    void OnDeselected(wxListEvent& event);
    void OnActivated(wxListEvent& event);
    void OnFocused(wxListEvent& event);
    void OnContextMenu(wxContextMenuEvent& event);

    CClientDeviceCollection& m_registry;
    std::optional<uint32_t> m_selectedSerial;
    bool m_rebuilding = false; // rows are being made again, not chosen

    wxDECLARE_EVENT_TABLE();
};
