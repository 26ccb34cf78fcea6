/*
 * Shows and writes a terminal's RS485 port settings through a single choice. OnRefresh clears the
 * choice and asks the link for the settings, SetItems selects the entry a record matches, and
 * OnApply sends the values of the selected entry.
 */
#include "Rs485Page.h"

#include "server/TerminalLink.h"

#include <wx/choice.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

// The constructor fills the choice in this order, so a selection index is also an index into this
// table.
const CRs485Page::CEntry CRs485Page::kEntries[4] = {
    {"4800,7,E,1", 4800, 7, 1, 'E'},
    {"4800,8,N,1", 4800, 8, 1, 'N'},
    {"57600,7,E,1", 57600, 7, 1, 'E'},
    {"57600,8,N,1", 57600, 8, 1, 'N'},
};

CRs485Page::CRs485Page(wxWindow* parent) : CConfPage(parent) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxStaticText(this, wxID_ANY, _("Port configuration")), 0,
             wxALIGN_CENTER_VERTICAL | wxRIGHT, 10);
    m_portConfig = new wxChoice(this, wxID_ANY);
    for (const CEntry& entry : kEntries) {
        m_portConfig->Append(entry.text);
    }
    row->Add(m_portConfig);
    auto* border = new wxBoxSizer(wxVERTICAL);
    border->Add(row, 0, wxALL, 10);
    SetSizer(border);
}

bool CRs485Page::SetItems(const xDevCfg_t* record) {
    if (record == nullptr) {
        return false;
    }
    wxLogMessage("CRs485Page::SetItems: baud= %d", static_cast<int>(record->rs485Baud));
    // The first format byte holds the data bits, as a write sends them.
    for (int i = 0; i < static_cast<int>(std::size(kEntries)); ++i) {
        // No two entries share both speed and data bits, so at most one matches: 57600 with 7
        // selects index 2.
        if (kEntries[i].baud == record->rs485Baud &&
            kEntries[i].dataBits == record->rs485Format[0]) {
            m_portConfig->SetSelection(i);
        }
    }
    return true;
}

void CRs485Page::OnRefresh(CTerminalLink& link, uint32_t serial) {
    // Cleared first, so a record that matches no entry does not leave the old choice standing.
    m_portConfig->SetSelection(wxNOT_FOUND);
    link.ReadRs485Config(serial);
}

void CRs485Page::OnApply(CTerminalLink& link, uint32_t serial, const CKeptConfig&) {
    const int selected = m_portConfig->GetSelection();
    if (selected == wxNOT_FOUND) {
        return;
    }
    const CEntry& chosen = kEntries[selected];
    link.WriteRs485Config(serial, chosen.baud, chosen.dataBits, chosen.stopBits, chosen.parity);
}

void CRs485Page::Clear() {
    m_portConfig->SetSelection(wxNOT_FOUND);
}
