// Answers every modal dialog at once and records what it showed, so a test
// can read a message box without a person to press its button.
#pragma once

#include "AboutDialog.h"

#include <wx/modalhook.h>
#include <wx/msgdlg.h>

#include <string>
#include <vector>

struct CShownDialog {
    std::string title;
    std::string message;
    long style = 0;
    wxSize size;
};

class CModalRecorder : public wxModalDialogHook {
public:
    CModalRecorder() { Register(); }
    ~CModalRecorder() override { Unregister(); }

    std::vector<CShownDialog> m_shown;

protected:
    int Enter(wxDialog* dialog) override {
        CShownDialog shown;
        shown.title = dialog->GetTitle().ToStdString(wxConvUTF8);
        shown.size = dialog->GetSize();
        if (auto* box = dynamic_cast<wxMessageDialogBase*>(dialog)) {
            shown.message = box->GetMessage().ToStdString(wxConvUTF8);
            shown.style = box->GetMessageDialogStyle();
        } else if (auto* about = dynamic_cast<CAboutDialog*>(dialog)) {
            shown.message = about->GetText().ToStdString(wxConvUTF8);
        }
        m_shown.push_back(shown);
        return wxID_OK;
    }
    void Exit(wxDialog*) override {}
};
