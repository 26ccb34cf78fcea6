// Closing, restoring and ending the station, once with a tray host on the
// display (openbox and trayer: closing hides the window) and once without
// (closing ends the station through the quit path).
#include "StationFixture.h"
#include "TaskBarIcon.h"
#include "XServer.h"
#include "views/CommandIds.h"

#include <wx/menu.h>
#include <wx/uiaction.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <unistd.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {
struct CShownWindow {
    std::string id;
    wxRect rect;
};

// This process's windows that are mapped on the screen.
std::vector<CShownWindow> ShownWindows() {
    std::string ids;
    RunCommand("xdotool search --onlyvisible --pid " + std::to_string(getpid()) + " 2>/dev/null",
               &ids);
    std::vector<CShownWindow> shown;
    std::istringstream list(ids);
    std::string window;
    while (list >> window) {
        std::string shell;
        RunCommand("xdotool getwindowgeometry --shell " + window, &shell);
        std::map<std::string, int> values;
        std::istringstream lines(shell);
        std::string line;
        while (std::getline(lines, line)) {
            const size_t eq = line.find('=');
            if (eq != std::string::npos) {
                values[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
            }
        }
        shown.push_back(
            {window, wxRect(values["X"], values["Y"], values["WIDTH"], values["HEIGHT"])});
    }
    return shown;
}

// The centre of this process's icon in the tray: its only small window.
bool FindTrayIcon(wxPoint& centre) {
    for (const CShownWindow& window : ShownWindows()) {
        if (window.rect.width > 0 && window.rect.width <= 32 && window.rect.height <= 32) {
            centre = wxPoint(window.rect.x + window.rect.width / 2,
                             window.rect.y + window.rect.height / 2);
            return true;
        }
    }
    return false;
}

// The main window is mapped and framed by the window manager. The toolkit
// finishes a window's first show only once the window manager has told it
// the frame's size; a close before that races the first show.
bool MainWindowManaged() {
    for (const CShownWindow& window : ShownWindows()) {
        if (window.rect.width > 32) {
            std::string extents;
            RunCommand("xprop -id " + window.id + " _NET_FRAME_EXTENTS 2>/dev/null", &extents);
            if (extents.find('=') != std::string::npos) {
                return true;
            }
        }
    }
    return false;
}

enum class CloseBy { closeBox, closeCommand };

struct CTrayCase {
    bool trayHost;
    CloseBy closeBy;
};

void PrintTo(const CTrayCase& c, std::ostream* os) {
    *os << (c.trayHost ? "tray" : "no tray") << ", "
        << (c.closeBy == CloseBy::closeBox ? "close box" : "&Close");
}

class CTrayTest : public CStationFixture, public testing::WithParamInterface<CTrayCase> {
protected:
    void SetUp() override {
        CStationFixture::SetUp();
        if (GetParam().trayHost) {
            ASSERT_TRUE(m_windowManager.Start({"openbox", "--sm-disable"}));
            ASSERT_TRUE(
                m_tray.Start({"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
                              "--width", "48", "--heighttype", "pixel", "--height", "24"}));
            ASSERT_TRUE(RunUntil([] { return CMainFrame::TrayAvailable(); }));
        } else {
            ASSERT_FALSE(CMainFrame::TrayAvailable());
        }
    }

    void TearDown() override {
        CStationFixture::TearDown();
        m_tray.Stop();
        m_windowManager.Stop();
    }

    void CloseWindow() {
        if (GetParam().closeBy == CloseBy::closeBox) {
            Frame()->Close(); // what the window manager's close box sends
        } else {
            Command(ID_CLOSE);
        }
    }

    void TrayCommand(int id) {
        wxCommandEvent event(wxEVT_MENU, id);
        Frame()->m_taskBarIcon->ProcessEvent(event);
    }

    CChildProcess m_windowManager;
    CChildProcess m_tray;
};

TEST_P(CTrayTest, ClosingHidesWithATrayAndEndsTheStationWithout) {
    ASSERT_TRUE(Start());
    if (GetParam().trayHost) {
        ASSERT_TRUE(RunUntil([] { return MainWindowManaged(); }));
    }
    Command(ID_USB_MODE);
    const wxPoint position = Frame()->GetPosition();
    const wxSize client = Frame()->GetClientSize();
    CloseWindow();
    if (!GetParam().trayHost) {
        ASSERT_TRUE(RunUntil([this] { return Frame() == nullptr; }));
        FinishExit();
        EXPECT_EQ(SavedValue("MainFrame", "x"), std::to_string(position.x));
        EXPECT_EQ(SavedValue("MainFrame", "w"), std::to_string(client.GetWidth()));
        EXPECT_EQ(SavedValue("", "UsbConnMode"), "1");
        return;
    }
    ASSERT_TRUE(RunUntil([this] { return !Frame()->IsShown(); }));
    RunQueued();
    ASSERT_NE(Frame(), nullptr);

    // The window manager frames the window again (the station's own view of
    // it is not enough: a late map of the first show once left the window
    // hidden while the toolkit took it for shown, and Restore did nothing).
    TrayCommand(ID_TRAY_RESTORE);
    ASSERT_TRUE(RunUntil([] { return MainWindowManaged(); }));
    EXPECT_TRUE(Frame()->IsShownOnScreen());
    EXPECT_TRUE(RunUntil([&] { return Frame()->GetPosition() == position; }))
        << Frame()->GetPosition().x << "," << Frame()->GetPosition().y;
    EXPECT_EQ(Frame()->GetClientSize(), client);

    // A double click on the icon in the tray brings the window back too.
    CloseWindow();
    ASSERT_TRUE(RunUntil([this] { return !Frame()->IsShown(); }));
    wxPoint icon;
    ASSERT_TRUE(RunUntil([&icon] { return FindTrayIcon(icon); }));
    // The toolkit reports each click of the double click as one: both are
    // handled before the next close, which the second would otherwise follow.
    int clicks = 0;
    Frame()->m_taskBarIcon->Bind(wxEVT_TASKBAR_LEFT_DCLICK, [&clicks](wxTaskBarIconEvent& event) {
        ++clicks;
        event.Skip();
    });
    wxUIActionSimulator mouse;
    mouse.MouseMove(icon);
    mouse.MouseDblClick();
    EXPECT_TRUE(RunUntil([&clicks] { return clicks == 2; })) << clicks;
    ASSERT_TRUE(RunUntil([] { return MainWindowManaged(); }));
    EXPECT_TRUE(Frame()->IsShownOnScreen());
    // It comes back to its place.
    EXPECT_TRUE(RunUntil([&] { return Frame()->GetPosition() == position; }))
        << Frame()->GetPosition().x << "," << Frame()->GetPosition().y;

    // "&Exit" ends the station while the window is hidden, saving its place.
    CloseWindow();
    ASSERT_TRUE(RunUntil([this] { return !Frame()->IsShown(); }));
    TrayCommand(ID_TRAY_EXIT);
    FinishExit();
    EXPECT_EQ(SavedValue("MainFrame", "x"), std::to_string(position.x));
    EXPECT_EQ(SavedValue("MainFrame", "y"), std::to_string(position.y));
    EXPECT_EQ(SavedValue("MainFrame", "h"), std::to_string(client.GetHeight()));
    EXPECT_EQ(SavedValue("", "UsbConnMode"), "1");
}

TEST_P(CTrayTest, TrayMenuHoldsRestoreAndExit) {
    ASSERT_TRUE(Start());
    std::unique_ptr<wxMenu> menu(Frame()->m_taskBarIcon->CreatePopupMenu());
    ASSERT_EQ(menu->GetMenuItemCount(), 3u);
    EXPECT_EQ(menu->FindItemByPosition(0)->GetId(), ID_TRAY_RESTORE);
    EXPECT_EQ(menu->FindItemByPosition(0)->GetItemLabel(), "&Restore");
    EXPECT_TRUE(menu->FindItemByPosition(1)->IsSeparator());
    EXPECT_EQ(menu->FindItemByPosition(2)->GetId(), ID_TRAY_EXIT);
    EXPECT_EQ(menu->FindItemByPosition(2)->GetItemLabel(), "&Exit");
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, CTrayTest,
    // Without a tray host first: a window manager that has come and gone
    // leaves the toolkit's idea of window borders behind in this process.
    testing::Values(CTrayCase{false, CloseBy::closeBox}, CTrayCase{false, CloseBy::closeCommand},
                    CTrayCase{true, CloseBy::closeBox}, CTrayCase{true, CloseBy::closeCommand}),
    [](const testing::TestParamInfo<CTrayCase>& info) {
        return std::string(info.param.trayHost ? "WithTray" : "WithoutTray") +
               (info.param.closeBy == CloseBy::closeBox ? "CloseBox" : "CloseCommand");
    });
} // namespace
