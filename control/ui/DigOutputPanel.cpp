/*
 * Shows relay states on four lamps and collects the wanted states from four check boxes. A report
 * enters through SetLeds as a bit mask and sets lamps and boxes alike; ApplyRelays builds the same
 * kind of mask from the boxes and hands it to the link. Between an accepted write and its report
 * SetWaiting keeps the boxes disabled. Ticking a box sends nothing by itself.
 */
#include "DigOutputPanel.h"

#include "LedIndicator.h"
#include "server/TerminalLink.h"

#include <wx/checkbox.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/statline.h>
#include <wx/stattext.h>

namespace {
// The boxes take the ids 1 to 4, one for each entry in the event table below; a change of kRelays
// needs the table changed too.
constexpr int kFirstBoxId = 1;
}

// clang-format off
wxBEGIN_EVENT_TABLE(CDigOutputPanel, CConfPage)
    EVT_CHECKBOX(kFirstBoxId, CDigOutputPanel::OnCheck)
    EVT_CHECKBOX(kFirstBoxId + 1, CDigOutputPanel::OnCheck)
    EVT_CHECKBOX(kFirstBoxId + 2, CDigOutputPanel::OnCheck)
    EVT_CHECKBOX(kFirstBoxId + 3, CDigOutputPanel::OnCheck)
wxEND_EVENT_TABLE()
// clang-format on

CDigOutputPanel::CDigOutputPanel(wxWindow* parent) : CConfPage(parent) {
    // Builds one framed group of two rows and five columns: a spacer and the relay numbers above,
    // a spacer and the cells below. makeCell gets the relay number from 1 and stores its control
    // at k - 1, so after both calls m_leds and m_boxes are completely filled.
    auto group = [this](const wxString& label, auto makeCell) {
        auto* box = new wxStaticBoxSizer(wxVERTICAL, this, label);
        wxWindow* boxWindow = box->GetStaticBox();
        auto* grid = new wxFlexGridSizer(2, 5, 10, 10);
        grid->Add(10, 12);
        for (int k = 1; k <= kRelays; ++k) {
            grid->Add(new wxStaticText(boxWindow, wxID_ANY, wxString::Format("%d", k),
                                       wxDefaultPosition, wxSize(36, -1), wxALIGN_CENTRE),
                      0, wxALIGN_CENTER_HORIZONTAL);
        }
        grid->Add(10, 12);
        for (int k = 1; k <= kRelays; ++k) {
            grid->Add(makeCell(boxWindow, k), 0, wxALIGN_CENTER_HORIZONTAL);
        }
        box->Add(grid);
        box->Add(new wxStaticLine(boxWindow, wxID_ANY, wxDefaultPosition, wxSize(360, 2)));
        return box;
    };
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(group(_("Relays state"),
                      [this](wxWindow* box, int k) {
                          m_leds[k - 1] = new CLedIndicator(box, wxSize(46, 18), *wxGREEN);
                          return m_leds[k - 1];
                      }),
                0, wxALL, 5);
    column->Add(group(_("Relays control"),
                      [this](wxWindow* box, int k) {
                          m_boxes[k - 1] = new wxCheckBox(box, kFirstBoxId + k - 1, wxEmptyString,
                                                          wxDefaultPosition, wxSize(46, 20));
                          return m_boxes[k - 1];
                      }),
                0, wxALL, 5);
    SetSizer(column);
}

void CDigOutputPanel::OnCheck(wxCommandEvent& event) {
    wxLogMessage(_("event ID= %d"), event.GetId() - 1);
}

void CDigOutputPanel::SetLeds(unsigned bits) {
    wxLogMessage(_("%s"), "CDigOutputPanel::SetLeds");
    for (int k = 0; k < kRelays; ++k) {
        // Bit k belongs to relay k + 1: a report of 5 (binary 0101) lights relays 1 and 3. Bits
        // above the fourth are ignored.
        const bool on = (bits & (1u << k)) != 0;
        m_leds[k]->SetState(on ? 1 : 0);
        m_boxes[k]->Enable();
        m_boxes[k]->SetValue(on);
    }
}

void CDigOutputPanel::SetWaiting(bool waiting) {
    // Only enables or disables; the check marks stay, so the requested state remains visible
    // during the wait.
    for (wxCheckBox* box : m_boxes) {
        box->Enable(!waiting);
    }
}

void CDigOutputPanel::OnRefresh(CTerminalLink& link, uint32_t serial) {
    link.ReadConfig(serial);
}

bool CDigOutputPanel::ApplyRelays(CTerminalLink& link, uint32_t serial) {
    unsigned bits = 0;
    for (int k = 0; k < kRelays; ++k) {
        if (m_boxes[k]->GetValue()) {
            // Relays 2 and 4 checked give 2 + 8 = 10. All four states go out together, so an
            // unchecked box is sent as a cleared bit.
            bits |= 1u << k;
        }
    }
    if (!link.SetRelays(serial, bits)) {
        // The link has said why; the boxes stay ready for another try.
        return false;
    }
    SetWaiting(true);
    return true;
}

void CDigOutputPanel::OnApply(CTerminalLink& link, uint32_t serial, const CKeptConfig&) {
    // Drops the result; a caller that has to track the wait calls ApplyRelays itself, as the
    // dialog does.
    ApplyRelays(link, serial);
}

void CDigOutputPanel::Clear() {
    for (int k = 0; k < kRelays; ++k) {
        m_leds[k]->SetState(0);
        m_boxes[k]->SetValue(false);
        m_boxes[k]->Enable();
    }
}
