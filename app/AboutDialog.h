// The Help menu's About box: one text in a small modal dialog.
#pragma once

#include <wx/dialog.h>

class wxStaticText;

class CAboutDialog : public wxDialog {
public:
    CAboutDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                 const wxSize& size);

    // The dialog's text, as shown.
    wxString GetText() const;

private:
    wxStaticText* m_text;
};
