// The terminal list: one row per terminal in the registry, the station's way
// of choosing the terminal that every command and panel acts on.
#pragma once

#include <wx/listctrl.h>

#include <memory>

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
    // Rebuilds every row from the registry.
    void Update() override;
    // The popup menu of the selected terminal, titled with its serial number
    // while it is in the registry.
    std::unique_ptr<wxMenu> CreateContextMenu();

    // Slot index of the terminal selected last; -1 until a row is selected.
    int m_selectedId = -1;
    std::unique_ptr<wxImageList> m_imageList;

private:
    void OnSelected(wxListEvent& event);
    void OnDeselected(wxListEvent& event);
    void OnActivated(wxListEvent& event);
    void OnFocused(wxListEvent& event);
    void OnContextMenu(wxContextMenuEvent& event);

    CClientDeviceCollection& m_registry;

    wxDECLARE_EVENT_TABLE();
};
