/*
 * Builds the page's six text fields and moves their contents to and from an xDevCfg_t record.
 * SetItems shows a record and Clear empties the page, while OnRefresh only asks the link to read
 * the terminal's configuration and leaves the fields alone. OnApply goes the other way: it checks
 * the fields, has GetItems parse them into a scratch record, and hands WriteChangedConfig a
 * function that copies the page's values into the configuration to be written.
 */
#include "TcpPage.h"

#include "control/ConfigConversions.h"
#include "server/TerminalLink.h"

#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <cstring>

CTcpPage::CTcpPage(wxWindow* parent) : CConfPage(parent) {
    // Two columns, label and field, so addRow must add exactly two items; one more or fewer would
    // shift all later rows.
    auto* grid = new wxFlexGridSizer(2, 10, 10);
    auto addRow = [&](const wxString& label, int width, long style) {
        grid->Add(new wxStaticText(this, wxID_ANY, label), 0, wxALIGN_CENTER_VERTICAL);
        auto* field = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                     wxSize(width, -1), style);
        grid->Add(field);
        return field;
    };
    m_serverName = addRow(_("Server name"), 140, 0);
    m_passPhrase = addRow(_("Device pass phrase"), 140, wxTE_PASSWORD);
    m_tcpPort = addRow(_("TCP port"), 80, 0);
    m_minFixes = addRow(_("Min GPS fixes/packet"), 80, 0);
    m_sendInterval = addRow(_("Fix send interval (seconds)"), 80, 0);
    m_keepAlive = addRow(_("Keep alive period (seconds)"), 80, 0);
    auto* border = new wxBoxSizer(wxVERTICAL);
    border->Add(grid, 0, wxALL, 10);
    SetSizer(border);
}

// Makes no range check of its own: OnApply checks the fields before it calls this, and any other
// caller has to do the same.
void CTcpPage::GetItems(xDevCfg_t* record) {
    TextFieldFromText(record->serverName, FieldText(m_serverName));
    TextFieldFromText(record->passPhrase, FieldText(m_passPhrase));
    record->tcpPort = NumberFieldFromText<uint32_t>(FieldText(m_tcpPort));
    record->minFixesPerPacket = NumberFieldFromText<uint16_t>(FieldText(m_minFixes));
    record->fixSendInterval = NumberFieldFromText<uint32_t>(FieldText(m_sendInterval));
    record->keepAlivePeriod = NumberFieldFromText<uint16_t>(FieldText(m_keepAlive));
}

// A null record gives false and leaves the fields as they were. tcpPort and fixSendInterval are 32
// bits wide in the record but are shown as 16-bit numbers, the range OnApply accepts.
bool CTcpPage::SetItems(const xDevCfg_t* record) {
    if (record == nullptr) {
        return false;
    }
    ShowText(m_serverName, TextFieldToText(record->serverName));
    ShowText(m_passPhrase, TextFieldToText(record->passPhrase));
    ShowText(m_tcpPort, Low16BitsToText(record->tcpPort));
    ShowText(m_minFixes, NumberToText(record->minFixesPerPacket));
    ShowText(m_sendInterval, Low16BitsToText(record->fixSendInterval));
    ShowText(m_keepAlive, NumberToText(record->keepAlivePeriod));
    return true;
}

void CTcpPage::OnRefresh(CTerminalLink& link, uint32_t serial) {
    wxLogMessage("CTcpPage::OnRefresh");
    link.ReadConfig(serial);
}

void CTcpPage::OnApply(CTerminalLink& link, uint32_t serial, const CKeptConfig& kept) {
    wxLogMessage("CTcpPage::OnApply: sizeof(xDevCfg_t)= %d", static_cast<int>(sizeof(xDevCfg_t)));
    // A port the terminal cannot connect to would cut it off the station;
    // a number that does not fit would reach the terminal as another one.
    if (!CheckNumberFields(this, {{"TCP port", m_tcpPort, 1, kMax16},
                                  {"Min GPS fixes/packet", m_minFixes, 0, kMax16},
                                  {"Fix send interval (seconds)", m_sendInterval, 0, kMax16},
                                  {"Keep alive period (seconds)", m_keepAlive, 0, kMax16}})) {
        return;
    }
    // Only the cable writes the server name, and without one the terminal
    // would reach no station.
    if (kept.overCable) {
        const std::string problem = RequiredTextProblem("Server name", FieldText(m_serverName));
        if (!problem.empty()) {
            ShowConfigurationError(this, problem);
            m_serverName->SetFocus();
            return;
        }
    }
    // The scratch record starts as zeros and GetItems fills six fields of it, so the function
    // below copies field by field; assigning typed as a whole would wipe the other settings in
    // cfg.
    xDevCfg_t typed = {};
    GetItems(&typed);
    WriteChangedConfig(link, serial, kept, [&typed, &kept](xDevCfg_t& cfg) {
        cfg.tcpPort = typed.tcpPort;
        cfg.fixSendInterval = typed.fixSendInterval;
        cfg.minFixesPerPacket = typed.minFixesPerPacket;
        cfg.keepAlivePeriod = typed.keepAlivePeriod;
        if (kept.overCable) {
            std::memcpy(cfg.serverName, typed.serverName, sizeof cfg.serverName);
            std::memcpy(cfg.passPhrase, typed.passPhrase, sizeof cfg.passPhrase);
        }
    });
}

void CTcpPage::Clear() {
    for (wxTextCtrl* field :
         {m_serverName, m_passPhrase, m_tcpPort, m_minFixes, m_sendInterval, m_keepAlive}) {
        // ChangeValue, unlike SetValue, sends no text event, so emptying the page does not pass
        // for typing.
        field->ChangeValue(wxEmptyString);
    }
}
