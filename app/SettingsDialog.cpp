#include "SettingsDialog.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

CSettingsDialog::CSettingsDialog(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, _("Settings"), wxDefaultPosition, wxDefaultSize) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxStaticText(this, wxID_ANY, _("There are no options to change yet.")),
               wxSizerFlags().Border(wxALL, 12));
    sizer->Add(CreateStdDialogButtonSizer(wxOK), wxSizerFlags().Expand().Border(wxALL, 8));
    SetSizerAndFit(sizer);
}
