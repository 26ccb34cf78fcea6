// Answers every modal dialog at once and records what it showed, so a test
// can read a message box without a person to press its button. A test may
// let chosen dialogs run their own loops instead; from then on any other
// dialog fails it.
#pragma once

#include "AboutDialog.h"

#include <gtest/gtest.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>

#include <set>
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

    // The dialogs with these titles show and run their loops as for a person.
    void LetRun(std::set<std::string> titles) { m_letRun = std::move(titles); }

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
        if (m_letRun.empty()) {
            return wxID_OK;
        }
        if (m_letRun.count(shown.title) != 0) {
            return wxID_NONE;
        }
        ADD_FAILURE() << "unexpected dialog \"" << shown.title << "\": " << shown.message;
        return wxID_CANCEL;
    }
    void Exit(wxDialog*) override {}

private:
    std::set<std::string> m_letRun;
};
