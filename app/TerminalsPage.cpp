/*
 * Shows the serials held by the credentials object and lets the operator add, change or remove
 * one. Both buttons follow the same path: the input is parsed and checked, the change goes to the
 * credentials object, and the outcome appears in the result line. Only a successful change reloads
 * the list, so the rows come from the stored list and not from what was typed.
 */
#include "TerminalsPage.h"

#include "server/TerminalCredentials.h"

#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace {

// A serial number typed in decimal: digits only, at most 32 bits.
bool ParseSerial(const wxString& text, uint32_t& serial) {
    // Spaces at both ends are dropped. On failure the caller's serial is left untouched.
    wxString digits = text;
    digits.Trim(true).Trim(false);
    unsigned long value = 0;
    // IsNumber lets a leading sign through, so "-5" and "+5" are refused separately. Where long
    // has 64 bits ToULong also reads 4294967296, which the range test rejects before the cast
    // could turn it into 0.
    if (digits.empty() || !digits.IsNumber() || digits[0] == '-' || digits[0] == '+' ||
        !digits.ToULong(&value) || value > 0xFFFFFFFFul) {
        return false;
    }
    serial = static_cast<uint32_t>(value);
    return true;
}

} // namespace

CTerminalsPage::CTerminalsPage(wxWindow* parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE),
      m_credentials(std::make_unique<CTerminalCredentials>(CTerminalCredentials::DefaultPath())) {
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(new wxStaticText(this, wxID_ANY, _("Terminals allowed to log in:")),
                wxSizerFlags().Border(wxALL, 5));
    m_serials = new wxListBox(this, wxID_ANY, wxDefaultPosition, wxSize(-1, 120));
    column->Add(m_serials, wxSizerFlags(1).Expand().Border(wxLEFT | wxRIGHT, 5));
    auto* remove = new wxButton(this, wxID_ANY, _("Remove"));
    column->Add(remove, wxSizerFlags().Border(wxALL, 5));

    auto* grid = new wxFlexGridSizer(2, wxSize(10, 6));
    grid->AddGrowableCol(1);
    auto addField = [&](const wxString& label, long style) {
        grid->Add(new wxStaticText(this, wxID_ANY, label), wxSizerFlags().CentreVertical());
        auto* field =
            new wxTextCtrl(this, wxID_ANY, wxString(), wxDefaultPosition, wxSize(180, -1), style);
        grid->Add(field, wxSizerFlags().Expand());
        return field;
    };
    m_serial = addField(_("Serial number:"), 0);
    m_passPhrase = addField(_("Pass phrase:"), wxTE_PASSWORD);
    m_repeatPassPhrase = addField(_("Repeat pass phrase:"), wxTE_PASSWORD);
    // This limit counts characters while AddTerminal checks the UTF-8 bytes, so a phrase with
    // accented letters can fit here and still be refused there.
    m_passPhrase->SetMaxLength(CTerminalCredentials::kMaxPassPhrase);
    m_repeatPassPhrase->SetMaxLength(CTerminalCredentials::kMaxPassPhrase);
    column->Add(grid, wxSizerFlags().Expand().Border(wxALL, 5));
    auto* add = new wxButton(this, wxID_ANY, _("Add or change"));
    column->Add(add, wxSizerFlags().Border(wxALL, 5));
    m_result = new wxStaticText(this, wxID_ANY, wxString());
    column->Add(m_result, wxSizerFlags().Expand().Border(wxALL, 5));
    SetSizer(column);

    add->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { AddTerminal(); });
    remove->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { RemoveTerminal(); });
    ReloadList();
}

// Defined here because the header only declares CTerminalCredentials, and unique_ptr needs the
// complete type to delete it.
CTerminalsPage::~CTerminalsPage() = default;

// Clearing the box also drops the selection, so the next removal needs a new choice.
void CTerminalsPage::ReloadList() {
    m_serials->Clear();
    for (uint32_t serial : m_credentials->List()) {
        m_serials->Append(wxString::Format("%u", serial));
    }
    for (const std::string& problem : m_credentials->Problems()) {
        wxLogMessage("%s", problem);
    }
}

// The new text may need a different size, so the sizer has to run again.
void CTerminalsPage::ShowResult(const wxString& text) {
    m_result->SetLabel(text);
    GetSizer()->Layout();
}

bool CTerminalsPage::AddTerminal() {
    uint32_t serial = 0;
    if (!ParseSerial(m_serial->GetValue(), serial)) {
        ShowResult(_("The serial number must be a decimal number."));
        return false;
    }
    // Both fields are read before they are emptied, and emptied before the first check, so
    // whatever follows leaves no pass phrase on the page. A bad serial returns earlier and keeps
    // them.
    const std::string passPhrase = m_passPhrase->GetValue().ToStdString(wxConvUTF8);
    const bool same = m_passPhrase->GetValue() == m_repeatPassPhrase->GetValue();
    m_passPhrase->Clear();
    m_repeatPassPhrase->Clear();
    if (!same) {
        ShowResult(_("The two pass phrases differ; type them again."));
        return false;
    }
    if (!CTerminalCredentials::IsValidPassPhrase(passPhrase)) {
        ShowResult(_("The pass phrase must be 1 to 16 bytes long."));
        return false;
    }
    if (!m_credentials->Add(serial, passPhrase)) {
        const std::vector<std::string> problems = m_credentials->Problems();
        ShowResult(problems.empty() ? _("The list could not be written.")
                                    : wxString::FromUTF8(problems.front().c_str()));
        return false;
    }
    ShowResult(wxString::Format(_("Terminal %u may log in."), serial));
    m_serial->Clear();
    ReloadList();
    return true;
}

bool CTerminalsPage::RemoveTerminal() {
    uint32_t serial = 0;
    // Each row's text is the bare decimal serial, so ParseSerial can turn it back into the number.
    if (m_serials->GetSelection() == wxNOT_FOUND ||
        !ParseSerial(m_serials->GetStringSelection(), serial)) {
        ShowResult(_("Select a terminal to remove."));
        return false;
    }
    // A failure returns before the reload, so the row stays selected for another try.
    if (!m_credentials->Remove(serial)) {
        const std::vector<std::string> problems = m_credentials->Problems();
        ShowResult(problems.empty() ? _("The list could not be written.")
                                    : wxString::FromUTF8(problems.front().c_str()));
        return false;
    }
    ShowResult(wxString::Format(_("Terminal %u may no longer log in."), serial));
    ReloadList();
    return true;
}
