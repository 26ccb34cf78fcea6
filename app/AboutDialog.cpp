#include "AboutDialog.h"

#include <wx/stattext.h>

namespace {
// An empty line, a notice, an empty line and a contact line, the last two
// indented by a tab.
const char* const kAboutText = "\n"
                               "\tKovrin Server: control station for GPS/GPRS trackers.\n"
                               "\n"
                               "\tQuestions and reports: the Kovrin Server team.";
} // namespace

CAboutDialog::CAboutDialog(wxWindow* parent, wxWindowID id, const wxString& title,
                           const wxPoint& pos, const wxSize& size)
    : wxDialog(parent, id, title, pos, size, wxDEFAULT_DIALOG_STYLE, "dialog") {
    m_text = new wxStaticText(this, wxID_ANY, _(kAboutText), pos, size, 0, "staticText");
}

wxString CAboutDialog::GetText() const {
    return m_text->GetLabel();
}
