/*
 * Stacks a search box above the terminal list and passes the box's text on to the list, which does
 * the filtering itself.
 */
#include "views/TerminalListPane.h"

#include "views/DevListCtrl.h"

#include <wx/sizer.h>
#include <wx/srchctrl.h>

CTerminalListPane::CTerminalListPane(wxWindow* parent, const CFleetModel& fleet, wxWindowID listId)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxSize(230, 180), wxTAB_TRAVERSAL,
              "terminalsPane") {
    m_filter = new wxSearchCtrl(this, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, 0,
                                wxDefaultValidator, "terminalFilter");
    m_filter->SetDescriptiveText(_("Find a serial number"));
    m_filter->ShowCancelButton(true);
    m_list = new CDevListCtrl(this, fleet, listId);
    // Init comes before the constructor ends, so callers of List() get a list that is ready.
    m_list->Init();
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(m_filter, 0, wxEXPAND | wxBOTTOM, 2);
    column->Add(m_list, 1, wxEXPAND);
    SetSizer(column);
    // Every keystroke filters at once: a thousand rows take no time to pick.
    m_filter->Bind(wxEVT_TEXT, &CTerminalListPane::OnFilterText, this);
    // Clear() changes the text, which raises wxEVT_TEXT: OnFilterText then hands the list an empty
    // filter.
    m_filter->Bind(wxEVT_SEARCHCTRL_CANCEL_BTN, [this](wxCommandEvent&) { m_filter->Clear(); });
}

void CTerminalListPane::OnFilterText(wxCommandEvent&) {
    m_list->SetFilter(m_filter->GetValue());
}
