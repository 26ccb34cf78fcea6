/*
 * Edits one GPRS record as text fields. SetItems spreads a record over the fields and remembers
 * its index; GetItems builds a complete record from the fields and that index, and OnApply sends
 * it once PIN and PUK have passed the range check. Since the whole record is rebuilt from the
 * page, SetItems should have shown the terminal's record before a write.
 */
#include "GprsPage.h"

#include "control/ConfigConversions.h"
#include "server/TerminalLink.h"

#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <cstring>

CGprsPage::CGprsPage(wxWindow* parent) : CConfPage(parent) {
    auto* grid = new wxFlexGridSizer(2, 10, 10);
    const wxSize fieldSize(180, -1);
    // Adds a label and its field as one row of the two-column grid. The order of the calls below
    // is the order on screen and of the Tab key; wxTE_PASSWORD masks what is typed.
    auto addRow = [&](const wxString& label, long style) {
        grid->Add(new wxStaticText(this, wxID_ANY, label), 0, wxALIGN_CENTER_VERTICAL);
        auto* field =
            new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, fieldSize, style);
        grid->Add(field);
        return field;
    };
    m_apn = addRow(_("APN:"), 0);
    m_user = addRow(_("User name:"), 0);
    m_password = addRow(_("Password:"), wxTE_PASSWORD);
    m_dns = addRow(_("DNS IP:"), 0);
    m_pin = addRow(_("PIN:"), wxTE_PASSWORD);
    m_puk = addRow(_("PUK:"), wxTE_PASSWORD);
    m_balanceCode = addRow(_("Account balance code:"), 0);
    auto* border = new wxBoxSizer(wxVERTICAL);
    border->Add(grid, 0, wxALL, 10);
    SetSizer(border);
}

bool CGprsPage::GetItems(xGprsCfg_t* record) {
    wxLogMessage("CGprsPage::GetItems");
    if (record == nullptr) {
        return false;
    }
    // Bytes that no field below sets go out as zero, whatever the caller's memory held.
    std::memset(record, 0, sizeof *record);
    record->pin = NumberFieldFromText<uint16_t>(FieldText(m_pin));
    record->puk = NumberFieldFromText<uint16_t>(FieldText(m_puk));
    TextFieldFromText(record->user, FieldText(m_user));
    TextFieldFromText(record->password, FieldText(m_password));
    TextFieldFromText(record->apn, FieldText(m_apn));
    TextFieldFromText(record->dns, FieldText(m_dns));
    TextFieldFromText(record->balanceCode, FieldText(m_balanceCode));
    // Both index fields get the same value, the one SetItems took from index142.
    record->index140 = m_profileIndex;
    record->index142 = m_profileIndex;
    return true;
}

bool CGprsPage::SetItems(const xGprsCfg_t* record) {
    if (record == nullptr) {
        return false;
    }
    m_profileIndex = record->index142;
    // TextFieldToText stops at the field's last byte, as if it were zero.
    ShowText(m_user, TextFieldToText(record->user));
    ShowText(m_password, TextFieldToText(record->password));
    ShowText(m_apn, TextFieldToText(record->apn));
    ShowText(m_dns, TextFieldToText(record->dns));
    ShowText(m_balanceCode, TextFieldToText(record->balanceCode));
    ShowText(m_pin, NumberToText(record->pin));
    ShowText(m_puk, NumberToText(record->puk));
    return true;
}

void CGprsPage::OnRefresh(CTerminalLink& link, uint32_t serial) {
    wxLogMessage("CGprsPage::OnRefresh  id=%d", static_cast<int>(m_profileIndex));
    // The configuration comes along, so one refresh fills every page.
    link.ReadConfig(serial);
}

void CGprsPage::OnApply(CTerminalLink& link, uint32_t serial, const CKeptConfig&) {
    wxLogMessage("CGprsPage::OnApply");
    // Has to pass before GetItems, which converts the text to 16-bit numbers: 65535 is accepted,
    // 70000 stops the write.
    if (!CheckNumberFields(this, {{"PIN", m_pin, 0, kMax16}, {"PUK", m_puk, 0, kMax16}})) {
        return;
    }
    xGprsCfg_t record;
    // Fills the record, which is uninitialized until this call.
    GetItems(&record);
    // Only the cable carries the write; the other links say so.
    link.WriteGprsConfig(serial, record);
}

void CGprsPage::Clear() {
    // ChangeValue sets the text without sending a text event, unlike SetValue. The index goes back
    // to 0 along with the fields, so it does not outlast the record it came from.
    for (wxTextCtrl* field : {m_apn, m_user, m_password, m_dns, m_pin, m_puk, m_balanceCode}) {
        field->ChangeValue(wxEmptyString);
    }
    m_profileIndex = 0;
}
