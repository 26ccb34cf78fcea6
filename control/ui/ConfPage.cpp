/*
 * Helpers shared by settings pages: they move text between fields and UTF-8 strings, show problems
 * and send an edited configuration.
 */
#include "ConfPage.h"

#include "control/ConfigConversions.h"
#include "server/TerminalLink.h"

#include <wx/msgdlg.h>
#include <wx/textctrl.h>

std::string FieldText(const wxTextCtrl* field) {
    return field->GetValue().ToStdString(wxConvUTF8);
}

void ShowText(wxTextCtrl* field, const std::string& text) {
    // ChangeValue sends no text event, so filling a field from code does not look like typing by
    // the operator.
    field->ChangeValue(wxString::FromUTF8(text.c_str()));
}

void ShowPageWarning(wxWindow* parent, const wxString& message) {
    wxMessageBox(message, wxEmptyString, wxOK | wxICON_WARNING, parent);
}

void ShowConfigurationError(wxWindow* page, const std::string& problem) {
    wxMessageBox(wxString::FromUTF8(problem.c_str()), _("Configuration error"), wxOK | wxICON_ERROR,
                 page);
}

bool CheckNumberFields(wxWindow* page, std::initializer_list<CNumberField> fields) {
    for (const CNumberField& number : fields) {
        const std::string problem = NumberTextProblem(number.label, FieldText(number.field),
                                                      number.minValue, number.maxValue);
        // Stops at the first bad field, so the operator sees one message at a time and lands in
        // the field it is about.
        if (!problem.empty()) {
            ShowConfigurationError(page, problem);
            number.field->SetFocus();
            return false;
        }
    }
    return true;
}

bool WriteChangedConfig(CTerminalLink& link, uint32_t serial, const CKeptConfig& kept,
                        const std::function<void(xDevCfg_t&)>& change) {
    // Works on a copy: values that the change leaves alone go out as they were kept, and the kept
    // record itself stays untouched.
    xDevCfgMsg_t record = kept.record;
    record.request = CONFIG_WRITE;
    change(record.cfg);
    return link.WriteConfig(serial, record);
}
