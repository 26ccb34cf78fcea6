/*
 * Sends bytes typed in hexadecimal to a terminal's RS485 port, records the traffic, and reads or
 * writes the port's settings. SetSelectedTerminal decides which terminal the commands go to and
 * whose data is shown. OnSend and ShowReceived add their lines through AppendTraffic, which stores
 * them per terminal and updates the output field for the selected one. ShowSettings fills the
 * choices from the registry, on a new selection or when SettingsChanged reports the selected
 * terminal.
 */
#include "Rs485Panel.h"

#include "control/HexBytes.h"
#include "server/ClientDeviceCollection.h"
#include "server/TerminalLink.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace {

// The starting list of the speed choice; ShowSettings adds a rate that is missing from it.
const unsigned kBaudRates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
// Must stay in the order of the entries in m_parityChoice, because a position there is used as an
// index here and the other way round.
const char kParities[] = {'N', 'E', 'O'};
// Each terminal's traffic keeps about this many of its newest characters.
constexpr size_t kTrafficKept = 64 * 1024;
constexpr int kScrollStep = 10;

} // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(CRs485Panel, wxScrolledWindow)
    EVT_BUTTON(ID_SEND, CRs485Panel::OnSend)
    EVT_BUTTON(ID_READ_SETTINGS, CRs485Panel::OnReadSettings)
    EVT_BUTTON(ID_WRITE_SETTINGS, CRs485Panel::OnWriteSettings)
wxEND_EVENT_TABLE()
// clang-format on

CRs485Panel::CRs485Panel(wxWindow* parent, CClientDeviceCollection& registry, LinkSource link,
                         wxWindowID id, const wxPoint& pos, const wxSize& size)
    : wxScrolledWindow(parent, id, pos, size, wxTAB_TRAVERSAL | wxHSCROLL | wxVSCROLL),
      m_registry(registry), m_link(std::move(link)) {
    BuildControls();
}

void CRs485Panel::BuildControls() {
    auto* rows = new wxBoxSizer(wxVERTICAL);

    auto* settings = new wxBoxSizer(wxHORIZONTAL);
    wxArrayString bauds;
    for (unsigned baud : kBaudRates) {
        bauds.Add(wxString::Format("%u", baud));
    }
    m_baudChoice = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, bauds);
    // 9600, 8, 1 and no parity stand until the user picks others or ShowSettings finds known
    // settings.
    m_baudChoice->SetStringSelection("9600");
    m_dataBitsChoice = new wxChoice(this, wxID_ANY);
    m_dataBitsChoice->Append("7");
    m_dataBitsChoice->Append("8");
    m_dataBitsChoice->SetStringSelection("8");
    m_stopBitsChoice = new wxChoice(this, wxID_ANY);
    m_stopBitsChoice->Append("1");
    m_stopBitsChoice->Append("2");
    m_stopBitsChoice->SetStringSelection("1");
    m_parityChoice = new wxChoice(this, wxID_ANY);
    m_parityChoice->Append(_("None"));
    m_parityChoice->Append(_("Even"));
    m_parityChoice->Append(_("Odd"));
    m_parityChoice->SetSelection(0);
    const std::pair<wxString, wxChoice*> fields[] = {{_("Baud:"), m_baudChoice},
                                                     {_("Data bits:"), m_dataBitsChoice},
                                                     {_("Stop bits:"), m_stopBitsChoice},
                                                     {_("Parity:"), m_parityChoice}};
    for (const auto& [label, choice] : fields) {
        settings->Add(new wxStaticText(this, wxID_ANY, label), 0,
                      wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 4);
        settings->Add(choice, 0, wxALIGN_CENTER_VERTICAL);
    }
    m_readButton = new wxButton(this, ID_READ_SETTINGS, _("Read settings"));
    m_writeButton = new wxButton(this, ID_WRITE_SETTINGS, _("Write settings"));
    settings->Add(m_readButton, 0, wxLEFT, 8);
    settings->Add(m_writeButton, 0, wxLEFT, 4);
    rows->Add(settings, 0, wxEXPAND | wxALL, 4);

    m_input = new wxTextCtrl(this, wxID_ANY, wxString(), wxDefaultPosition, wxSize(-1, 80),
                             wxTE_MULTILINE);
    rows->Add(m_input, 0, wxEXPAND | wxLEFT | wxRIGHT, 4);
    m_sendButton = new wxButton(this, ID_SEND, _("Send"), wxDefaultPosition, wxSize(50, 20));
    rows->Add(m_sendButton, 0, wxALIGN_RIGHT | wxALL, 4);
    m_output = new wxTextCtrl(this, wxID_ANY, wxString(), wxDefaultPosition, wxSize(-1, 200),
                              wxTE_MULTILINE | wxTE_READONLY);
    rows->Add(m_output, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 4);
    SetSizer(rows);
    // In a narrow window the page scrolls instead of squeezing the buttons.
    SetScrollRate(kScrollStep, kScrollStep);
}

// m_selected is set first because ShowSettings reads it. The lookup in m_traffic creates an empty
// text for a terminal without traffic, which leaves the output blank.
void CRs485Panel::SetSelectedTerminal(std::optional<uint32_t> serial) {
    m_selected = serial;
    m_output->ChangeValue(m_traffic[serial]);
    m_output->ShowPosition(m_output->GetLastPosition());
    ShowSettings();
}

void CRs485Panel::SettingsChanged(uint32_t serial) {
    // An empty m_selected equals no serial number, so nothing is redrawn while no terminal is
    // selected.
    if (m_selected == serial) {
        ShowSettings();
    }
}

// Lines are recorded for terminals that are not selected too, and appear once such a terminal is
// chosen.
void CRs485Panel::ShowReceived(uint32_t serial, const std::vector<uint8_t>& bytes) {
    AppendTraffic(serial, _("Rx: ") + wxString(FormatHexBytes(bytes)) + "\n");
}

void CRs485Panel::AppendTraffic(std::optional<uint32_t> serial, const wxString& line) {
    wxString& traffic = m_traffic[serial];
    traffic += line;
    const bool shown = serial == m_selected;
    if (traffic.length() > kTrafficKept) {
        // Whole lines go, oldest first.
        size_t cut = traffic.find('\n', traffic.length() - kTrafficKept);
        // With 65,600 characters the search starts at 64; a line end found at 90 removes the first
        // 91 and leaves 65,509. What is kept is thus below the limit and begins at the start of a
        // line. If no line end is found, the whole text goes.
        traffic.erase(0, cut == wxString::npos ? traffic.length() : cut + 1);
        // The field has to lose the same old lines, so it is rewritten in full. The stored text
        // already ends with the new line, hence the return before AppendText would add it twice.
        if (shown) {
            m_output->ChangeValue(traffic);
            m_output->ShowPosition(m_output->GetLastPosition());
            return;
        }
    }
    if (shown) {
        m_output->AppendText(line);
    }
}

void CRs485Panel::ShowSettings() {
    CClientDeviceItem item;
    // The order matters: m_selected may be read only when it is set, and item is filled only by a
    // successful copy. A baud rate of 0 also leaves the choices untouched.
    if (!m_selected || !m_registry.CopyItemOfSerial(*m_selected, item) ||
        item.m_rs485.baudRate == 0) {
        return;
    }
    const xRs485Cfg_t& settings = item.m_rs485;
    const wxString baud = wxString::Format("%u", settings.baudRate);
    // SetStringSelection picks existing entries only, so a rate outside the list, such as 14400,
    // is added first and then stays in the list.
    if (m_baudChoice->FindString(baud) == wxNOT_FOUND) {
        m_baudChoice->Append(baud);
    }
    m_baudChoice->SetStringSelection(baud);
    m_dataBitsChoice->SetStringSelection(wxString::Format("%d", settings.dataBits));
    m_stopBitsChoice->SetStringSelection(wxString::Format("%d", settings.stopBits));
    // A parity character other than N, E or O leaves the selection as it is.
    for (size_t i = 0; i < sizeof kParities; ++i) {
        if (settings.parity == kParities[i]) {
            m_parityChoice->SetSelection(static_cast<int>(i));
        }
    }
}

void CRs485Panel::OnSend(wxCommandEvent&) {
    wxLogMessage("%s: ", "CRs485Panel::OnSend");
    const wxString text = m_input->GetValue();
    if (text.empty()) {
        return;
    }
    const std::vector<uint8_t> bytes = ParseHexBytes(text.ToStdString(wxConvUTF8));
    // Tested before the input field is cleared, so that a message that is too long is not lost.
    if (bytes.size() > kRs485MaxBytes) {
        // Kept in the input field, to be shortened.
        AppendTraffic(m_selected, wxString::Format(_("Not sent: %zu bytes, one message carries "
                                                     "at most %zu\n"),
                                                   bytes.size(), kRs485MaxBytes));
        return;
    }
    AppendTraffic(m_selected, _("Tx: ") + wxString(FormatHexBytes(bytes)) + _("\n"));
    m_input->Clear();
    CClientDeviceItem item;
    // Needed for the log line only, with -1 for no listed terminal; the send itself goes by serial
    // number.
    const int slot =
        m_selected && m_registry.CopyItemOfSerial(*m_selected, item) ? item.m_index : -1;
    wxLogMessage("%s: dev index= %d, txlen: %d", "CRs485Panel::OnSend", slot,
                 static_cast<int>(bytes.size()));
    // Without a selected terminal, or when the text gave no bytes, the line is recorded but
    // nothing is sent.
    if (m_selected && !bytes.empty()) {
        m_link().SendRs485Data(*m_selected, bytes);
    }
}

// Only passes on the request; the choices are refilled by SettingsChanged.
void CRs485Panel::OnReadSettings(wxCommandEvent&) {
    if (m_selected) {
        m_link().ReadRs485Config(*m_selected);
    }
}

void CRs485Panel::OnWriteSettings(wxCommandEvent&) {
    unsigned long baud = 0;
    const int parity = m_parityChoice->GetSelection();
    // ToULong fails on the empty string of a choice without selection, and a missing parity is -1,
    // which must not become an index into kParities.
    if (!m_selected || !m_baudChoice->GetStringSelection().ToULong(&baud) || parity < 0) {
        return;
    }
    // These defaults hold when a choice has no selection, since ToLong does not change its target
    // for an empty string.
    long dataBits = 8;
    long stopBits = 1;
    m_dataBitsChoice->GetStringSelection().ToLong(&dataBits);
    m_stopBitsChoice->GetStringSelection().ToLong(&stopBits);
    m_link().WriteRs485Config(*m_selected, static_cast<uint32_t>(baud), static_cast<int>(dataBits),
                              static_cast<int>(stopBits), kParities[parity]);
}
