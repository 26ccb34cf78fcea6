// The left pane of the main window: a box that filters the terminal list by
// serial number, above the list itself.
#pragma once

#include <wx/panel.h>

class CDevListCtrl;
class CFleetModel;
class wxSearchCtrl;

class CTerminalListPane : public wxPanel {
public:
    // The list gets listId; Init has run on it.
    CTerminalListPane(wxWindow* parent, const CFleetModel& fleet, wxWindowID listId);

    CDevListCtrl* List() const { return m_list; }
    wxSearchCtrl* Filter() const { return m_filter; }

private:
    void OnFilterText(wxCommandEvent& event);

    wxSearchCtrl* m_filter = nullptr;
    CDevListCtrl* m_list = nullptr;
};
