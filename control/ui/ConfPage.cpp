#include "ConfPage.h"

#include "server/TerminalLink.h"

#include <wx/msgdlg.h>
#include <wx/textctrl.h>

std::string FieldText(const wxTextCtrl* field) {
    return field->GetValue().ToStdString(wxConvUTF8);
}

void ShowText(wxTextCtrl* field, const std::string& text) {
    field->ChangeValue(wxString::FromUTF8(text.c_str()));
}

void ShowPageWarning(wxWindow* parent, const wxString& message) {
    wxMessageBox(message, wxEmptyString, wxOK | wxICON_WARNING, parent);
}

bool WriteChangedConfig(CTerminalLink& link, uint32_t serial, const CKeptConfig& kept,
                        const std::function<void(xDevCfg_t&)>& change) {
    xDevCfgMsg_t record = kept.record;
    record.request = CONFIG_WRITE;
    change(record.cfg);
    return link.WriteConfig(serial, record);
}
