// Start-up and settings: defaults, the internal server, damaged settings,
// the single-instance lock and the values saved at exit.
#include "ModalRecorder.h"
#include "Ports.h"
#include "StationFixture.h"
#include "XServer.h"
#include "proxylink/SocketClient.h"
#include "server/MtServer.h"
#include "views/CommandIds.h"
#include "views/DevListCtrl.h"
#include "views/TerminalListPane.h"

#include <wx/aui/auibook.h>
#include <wx/menu.h>
#include <wx/socket.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>

#include <arpa/inet.h>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
using CStartupTest = CStationFixture;

// Tells whether something accepts TCP connections on the loopback address, by connecting and
// closing at once. Because it connects and doesn't bind, the program's own server would count as
// well, so the result means "another program" only once that server is known not to be listening.
// If no socket can be made, the connect fails and the answer is false.
bool PortTaken(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool taken = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    close(fd);
    return taken;
}

// Start runs with no WriteConfig before it, so each value checked here is the program's own
// default and not one read from settings.
TEST_F(CStartupTest, EmptyConfigurationShowsTheWindowAtItsDefaults) {
    ASSERT_TRUE(Start());
    CMainFrame* frame = Frame();
    EXPECT_EQ(frame->GetTitle(), "Kovrin Server");
    EXPECT_EQ(frame->GetPosition(), wxPoint(10, 10));
    EXPECT_EQ(frame->GetClientSize(), wxSize(700, 520));
    EXPECT_EQ(App().m_server, nullptr);
    EXPECT_FALSE(App().m_proxyClient->IsConnected());
    EXPECT_FALSE(App().m_usbConnMode);
    EXPECT_NE(App().m_usbCable, nullptr);
    EXPECT_EQ(App().m_usbPortNumber, 0);
    EXPECT_NE(App().m_db, nullptr);
    EXPECT_EQ(wxTheApp->GetTopWindow(), frame);

    const char* const pages[] = {"GPS track",  "Settings", "Upgrade",
                                 "RS485 test", "Alarms",   "Fleet"};
    // An assertion and not an expectation, because the loop below reads six page titles by index
    // and must not run past a shorter notebook.
    ASSERT_EQ(frame->m_notebook->GetPageCount(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(frame->m_notebook->GetPageText(i), pages[i]);
    }
    EXPECT_EQ(frame->m_notebook->GetSelection(), 0);
    EXPECT_EQ(frame->m_notebook->GetPage(0)->GetId(), 1008);
    EXPECT_EQ(frame->m_devList->GetId(), 1007);
    EXPECT_EQ(frame->m_devList->GetItemCount(), 0);
    EXPECT_FALSE(frame->m_devList->SelectedSerial());
    EXPECT_EQ(frame->m_statusBar->GetId(), 1006);
    EXPECT_EQ(frame->m_statusBar->GetFieldsCount(), 3);
    EXPECT_EQ(frame->m_statusBar->GetStatusText(0), "");
    EXPECT_EQ(frame->m_statusBar->GetStatusText(1), "");
    EXPECT_EQ(frame->m_statusBar->GetStatusText(2), "");
    EXPECT_TRUE(frame->m_auiManager.GetPane(frame->m_logCtrl).IsShown());
    EXPECT_EQ(frame->m_auiManager.GetPane(frame->m_logCtrl).caption, "Log");
    EXPECT_TRUE(frame->m_auiManager.GetPane(frame->m_terminalsPane).IsLeftDockable());
    EXPECT_EQ(frame->m_logCtrl->GetBackgroundColour(), wxColour(0, 0, 0));
}

TEST_F(CStartupTest, InternalServerListensOn1244WhenNoPortIsSet) {
    WriteConfig("[GpsServer]\nUseInternalServer=1\n");
    ASSERT_TRUE(Start());
    ASSERT_NE(App().m_server, nullptr);
    EXPECT_EQ(App().m_server->m_port, 1244);
    const int bound = App().m_server->WaitForListening(kHangGuardMs);
    // The order matters: PortTaken is asked only after the wait gave a negative result, since a
    // listening server of our own would also answer the connect. A negative result with the port
    // free isn't skipped and fails on the next check.
    if (bound < 0 && PortTaken(1244)) {
        GTEST_SKIP() << "another program listens on 1244";
    }
    EXPECT_EQ(bound, 1244);
    EXPECT_NE(LogText().find("db= "), std::string::npos);
}

TEST_F(CStartupTest, InternalServerTakesItsPortFromTheSettings) {
    const int port = UnassignedPort();
    WriteConfig("[GpsServer]\nUseInternalServer=1\nInternalServPort=" + std::to_string(port) +
                "\nProxyConnAtStartup=1\n");
    ASSERT_TRUE(Start());
    ASSERT_NE(App().m_server, nullptr);
    EXPECT_EQ(App().m_server->WaitForListening(kHangGuardMs), port);
    // ProxyConnAtStartup is set but the settings hold no other proxy key, and the client is
    // expected to stay unconnected while the server still starts.
    EXPECT_FALSE(App().m_proxyClient->IsConnected());
}

struct CJunkCase {
    const char* config;
    const char* logged; // the key named in the log line
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the same namespace
// as CJunkCase. Without it a failing case would be printed as raw bytes instead of the name of the
// key.
void PrintTo(const CJunkCase& c, std::ostream* os) {
    *os << c.logged;
}

// The parameter interface is mixed in separately because CStationFixture already brings the test
// base class; testing::TestWithParam would add a second one.
class CJunkSettingsTest : public CStationFixture, public testing::WithParamInterface<CJunkCase> {};

// Runs once per damaged setting and checks the same full set of defaults each time, so a bad value
// must neither stop the start nor disturb the settings beside it.
TEST_P(CJunkSettingsTest, DamagedValueFallsBackToItsDefaultWithALogLine) {
    WriteConfig(GetParam().config);
    ASSERT_TRUE(Start());
    EXPECT_EQ(Frame()->GetPosition(), wxPoint(10, 10));
    EXPECT_EQ(Frame()->GetClientSize(), wxSize(700, 520));
    EXPECT_EQ(App().m_server, nullptr);
    EXPECT_FALSE(App().m_usbConnMode);
    EXPECT_NE(LogText().find(std::string("Setting ") + GetParam().logged + " holds"),
              std::string::npos)
        << LogText();
}

// The cases are a word for a number, a negative size, a number too large for 64 bits (20 nines,
// where the unsigned limit is about 1.8e19), a word for a flag, and a flag that is neither 0 nor
// 1. UsbConnMode stands before any section header, so its logged path has no group in it.
INSTANTIATE_TEST_SUITE_P(Values, CJunkSettingsTest,
                         testing::Values(CJunkCase{"[MainFrame]\nx=left\n", "/MainFrame/x"},
                                         CJunkCase{"[MainFrame]\nw=-700\n", "/MainFrame/w"},
                                         CJunkCase{"[MainFrame]\nh=99999999999999999999\n",
                                                   "/MainFrame/h"},
                                         CJunkCase{"UsbConnMode=yes\n", "/UsbConnMode"},
                                         CJunkCase{"[GpsServer]\nUseInternalServer=2\n",
                                                   "/GpsServer/UseInternalServer"}));

// UseInternalServer is valid here, so the server must still be created and only its port replaced.
// The test reads m_port and doesn't wait for listening, so it holds even when 1244 is busy.
TEST_F(CStartupTest, DamagedPortFallsBackTo1244) {
    WriteConfig("[GpsServer]\nUseInternalServer=1\nInternalServPort=http\n");
    ASSERT_TRUE(Start());
    ASSERT_NE(App().m_server, nullptr);
    EXPECT_EQ(App().m_server->m_port, 1244);
    EXPECT_NE(LogText().find("Setting /GpsServer/InternalServPort holds \"http\""),
              std::string::npos);
}

TEST_F(CStartupTest, SecondStartBySameUserIsRefusedWithoutAWindow) {
    ASSERT_TRUE(Start());
    const std::string errors = m_home + "/second.err";
    CChildProcess second;
    // The child gets the same HOME as the station already running in this process, which makes it
    // a second start by the same user.
    ASSERT_TRUE(second.Start({KOVRIN_SERVER_EXE}, {"HOME=" + m_home}, errors));
    // The refusal is shown as a message box; the process waits for it to be
    // dismissed, so the test reads it and then ends the process.
    std::string windows;
    ASSERT_TRUE(RunUntil([&] {
        RunCommand("xdotool search --all --onlyvisible --pid " + std::to_string(second.Pid()) +
                       " --name . 2>/dev/null",
                   &windows);
        // Also stops when the child has ended, so an early exit fails on the missing "Error" title
        // below instead of using up the whole wait.
        return !windows.empty() || !second.Running();
    }));
    std::string names;
    RunCommand("for w in " + windows + "; do xdotool getwindowname $w; done", &names);
    EXPECT_EQ(names.find("Kovrin Server"), std::string::npos) << names;
    EXPECT_NE(names.find("Error"), std::string::npos) << names;
    std::ifstream in(errors);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("One instance of this program is already running\n"
                              "and only one is allowed..."),
              std::string::npos)
        << text.str();
    second.Stop();
    // The first station is untouched.
    EXPECT_TRUE(Frame()->IsShown());
    EXPECT_TRUE(App().m_instanceChecker != nullptr);
}

// Both starts share one home directory, so the second reads what the first saved at exit. A single
// command turns the mode from its default of off to on.
TEST_F(CStartupTest, UsbModeIsSavedAtExitAndShownAtTheNextStart) {
    ASSERT_TRUE(Start());
    Command(ID_USB_MODE);
    EXPECT_NE(LogText().find("OnMenuUsbMode: 1"), std::string::npos);
    Exit();
    EXPECT_EQ(SavedValue("", "UsbConnMode"), "1");

    ASSERT_TRUE(Start());
    EXPECT_TRUE(App().m_usbConnMode);
    EXPECT_TRUE(MenuItem(ID_USB_MODE)->IsChecked());
    for (int id : {ID_CONNECT, ID_FW_UPGRADE, ID_DISCONNECT, ID_REBOOT}) {
        EXPECT_FALSE(MenuItem(id)->IsEnabled()) << id;
    }
}

// The settings file holds the proxy's access key: the owner's alone from
// its first write, and taken back from other users when found open to them.
TEST_F(CStartupTest, TheSettingsFileIsTheOwnersAlone) {
    const std::string path = m_home + "/.kovrin_server";
    const auto modeOf = [&] {
        struct stat info;
        // Only the nine permission bits are kept, so 01000 can't come from a real file: a missing
        // file never passes for mode 0600.
        return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 0777) : 01000u;
    };
    // The umask most desktops run with; the station must not rely on it.
    const mode_t previous = ::umask(022);
    // Under umask 022 a file created with the usual 0666 would end up as 0644. The mask is kept
    // until after Exit so that it also covers the save made there.
    ASSERT_TRUE(Start());
    Command(ID_USB_MODE);
    Exit();
    ::umask(previous);
    EXPECT_EQ(SavedValue("", "UsbConnMode"), "1");
    EXPECT_EQ(modeOf(), 0600u);

    ::chmod(path.c_str(), 0644);
    ASSERT_TRUE(Start());
    // Checked while the station is still running, so the start itself must narrow the mode; a
    // rewrite at exit would come too late.
    EXPECT_EQ(modeOf(), 0600u);
    EXPECT_NE(LogText().find("Settings file " + path +
                             " was open to other users (mode 644); it is now 600"),
              std::string::npos)
        << LogText();
}

// The first geometry differs from the defaults, which shows that it was read. The second differs
// from the first, so the saved values can't be leftovers of the file written here.
TEST_F(CStartupTest, ExitSavesTheWindowGeometry) {
    WriteConfig("[MainFrame]\nx=40\ny=30\nw=800\nh=600\n");
    ASSERT_TRUE(Start());
    EXPECT_EQ(Frame()->GetPosition(), wxPoint(40, 30));
    EXPECT_EQ(Frame()->GetClientSize(), wxSize(800, 600));
    Frame()->Move(120, 90);
    Frame()->SetClientSize(640, 480);
    // Moves and resizes may take effect only after events are handled, so the test waits for both
    // before Exit; otherwise the old geometry could be saved.
    ASSERT_TRUE(RunUntil([this] {
        return Frame()->GetPosition() == wxPoint(120, 90) &&
               Frame()->GetClientSize() == wxSize(640, 480);
    }));
    Exit();
    EXPECT_EQ(SavedValue("MainFrame", "x"), "120");
    EXPECT_EQ(SavedValue("MainFrame", "y"), "90");
    EXPECT_EQ(SavedValue("MainFrame", "w"), "640");
    EXPECT_EQ(SavedValue("MainFrame", "h"), "480");
    // The key was absent from the settings written above, so exit must write the mode even when it
    // was never changed.
    EXPECT_EQ(SavedValue("", "UsbConnMode"), "0");
}
} // namespace
