// Ending the station while a modal dialog is open: the tray's "&Exit", a
// stop signal and the end of the desktop session each end the dialogs'
// loops first, then the station, which saves its settings as after any exit.
#include "StationFixture.h"
#include "TaskBarIcon.h"
#include "views/CommandIds.h"

#include <wx/msgdlg.h>

#include <csignal>
#include <memory>
#include <ostream>
#include <unistd.h>

namespace {
enum class Ender { trayExit, signal, endSession };
enum class Opened { nothing, about, settings, messageBox, boxOverSettings };

struct CEndCase {
    Ender ender;
    Opened opened;
};

const char* EnderName(Ender ender) {
    switch (ender) {
    case Ender::trayExit:
        return "TrayExit";
    case Ender::signal:
        return "Signal";
    case Ender::endSession:
        return "EndSession";
    }
    return "";
}

const char* OpenedName(Opened opened) {
    switch (opened) {
    case Opened::nothing:
        return "NoDialog";
    case Opened::about:
        return "About";
    case Opened::settings:
        return "Settings";
    case Opened::messageBox:
        return "MessageBox";
    case Opened::boxOverSettings:
        return "MessageBoxOverSettings";
    }
    return "";
}

void PrintTo(const CEndCase& c, std::ostream* os) {
    *os << EnderName(c.ender) << ", " << OpenedName(c.opened);
}

// A command of the main window that shows a message box, as its own
// warnings do.
constexpr int kBoxCommand = wxID_HIGHEST + 1;
const char kBoxTitle[] = "Kovrin test box";
const char kAboutTitle[] = "About Kovrin Server";
const char kSettingsTitle[] = "Preferences";

class CEndWithDialogTest : public CStationFixture, public testing::WithParamInterface<CEndCase> {
protected:
    void End() {
        switch (GetParam().ender) {
        case Ender::trayExit: {
            wxCommandEvent event(wxEVT_MENU, ID_TRAY_EXIT);
            Frame()->m_taskBarIcon->ProcessEvent(event);
            break;
        }
        case Ender::signal:
            kill(getpid(), SIGTERM);
            break;
        case Ender::endSession: {
            wxCloseEvent event(wxEVT_END_SESSION);
            event.SetCanVeto(false);
            wxTheApp->ProcessEvent(event);
            break;
        }
        }
    }

    // The titles of the dialogs the case opens, outermost first.
    std::vector<std::string> Titles() const {
        switch (GetParam().opened) {
        case Opened::nothing:
            return {};
        case Opened::about:
            return {kAboutTitle};
        case Opened::settings:
            return {kSettingsTitle};
        case Opened::messageBox:
            return {kBoxTitle};
        case Opened::boxOverSettings:
            return {kSettingsTitle, kBoxTitle};
        }
        return {};
    }

    // Opens the outermost dialog from a command of the main window; returns
    // once the dialog's loop has ended.
    void OpenDialog() {
        switch (GetParam().opened) {
        case Opened::about:
            Command(ID_ABOUT);
            break;
        case Opened::messageBox:
            Frame()->Bind(
                wxEVT_MENU,
                [](wxCommandEvent&) {
                    wxMessageBox("No terminal is selected.", kBoxTitle, wxOK,
                                 wxGetApp().m_mainFrame);
                },
                kBoxCommand);
            Command(kBoxCommand);
            break;
        default:
            Command(ID_SETTINGS);
            break;
        }
    }
};

TEST_P(CEndWithDialogTest, StationEndsAfterTheDialogsAndSavesItsSettings) {
    ASSERT_TRUE(Start());
    Command(ID_USB_MODE); // saved by the station's last step
    const wxPoint position = Frame()->GetPosition();
    const std::vector<std::string> titles = Titles();
    CModalRecorder& dialogs = m_dialogs;
    dialogs.m_shown.clear();
    if (titles.empty()) {
        End();
    } else {
        dialogs.LetRun({titles.begin(), titles.end()});
        // Each step waits until the dialog before it runs its loop.
        std::unique_ptr<CWhenReady> box;
        if (titles.size() == 2) {
            box = std::make_unique<CWhenReady>(
                [&dialogs] { return dialogs.m_shown.size() == 1; },
                [] { wxMessageBox("Settings are not stored.", kBoxTitle, wxOK); });
        }
        CWhenReady ender([&] { return dialogs.m_shown.size() == titles.size(); },
                         [this] { End(); });
        OpenDialog();
    }
    FinishExit();
    std::vector<std::string> shown;
    for (const CShownDialog& dialog : dialogs.m_shown) {
        shown.push_back(dialog.title);
    }
    EXPECT_EQ(shown, titles);
    EXPECT_EQ(SavedValue("", "UsbConnMode"), "1");
    EXPECT_EQ(SavedValue("MainFrame", "x"), std::to_string(position.x));
}

std::vector<CEndCase> AllCases() {
    std::vector<CEndCase> cases;
    for (Ender ender : {Ender::trayExit, Ender::signal, Ender::endSession}) {
        for (Opened opened : {Opened::nothing, Opened::about, Opened::settings, Opened::messageBox,
                              Opened::boxOverSettings}) {
            // The tray's "&Exit" without a dialog is the tray test's.
            if (ender != Ender::trayExit || opened != Opened::nothing) {
                cases.push_back({ender, opened});
            }
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Enders, CEndWithDialogTest, testing::ValuesIn(AllCases()),
                         [](const testing::TestParamInfo<CEndCase>& info) {
                             return std::string(EnderName(info.param.ender)) +
                                    OpenedName(info.param.opened);
                         });
} // namespace
