/*
 * Runs the whole station inside the test process: each test gets a fresh home and working folder,
 * the application object is initialised by a direct call to OnInit, and its window is driven and
 * read while RunUntil waits on conditions. SetUp has to come first because the configuration path
 * is built from m_home, and the configuration must be written before Start. m_running links Start
 * with the exit functions, so TearDown ends a station the test left up. Two small helpers fire an
 * action from inside another event loop and hold a port that refuses connections.
 */
#include "StationFixture.h"

#include "StopSignals.h"
#include "XServer.h"
#include "server/MtServer.h"
#include "server/TerminalCredentials.h"
#include "views/DevListCtrl.h"
#include "views/FleetModel.h"

#include <wx/apptrait.h>
#include <wx/config.h>
#include <wx/fileconf.h>
#include <wx/menu.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/wfstream.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

CWhenReady::CWhenReady(std::function<bool()> ready, std::function<void()> action)
    : m_ready(std::move(ready)), m_action(std::move(action)) {
    // A repeating timer with a 5 ms period. Destroying a wxTimer stops it, so the object has to
    // live until the action has run.
    Start(5);
}

void CWhenReady::Notify() {
    if (m_ready()) {
        // Stopped first: the action may run a loop of its own.
        Stop();
        m_action();
    }
}

CRefusingPort::CRefusingPort() {
    m_fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    // sin_port is still 0 from the zeroing, so the system picks a free port and getsockname reads
    // back which one. If either call fails, Port() stays 0.
    if (bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        m_port = ntohs(addr.sin_port);
    }
}

CRefusingPort::~CRefusingPort() {
    if (m_fd >= 0) {
        close(m_fd);
    }
}

void CStationFixture::SetUp() {
    // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/kovrin_app_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_home = pattern;
    setenv("HOME", m_home.c_str(), 1);
    ASSERT_EQ(chdir(m_home.c_str()), 0);
    // The application object outlives each test, so timings and devices left by the previous one
    // are reset here.
    App().m_serverTiming = CServerTiming();
    App().m_serverTiming.loginPauseMs = 50;
    App().m_deviceList.Clear();
}

void CStationFixture::TearDown() {
    if (m_running) {
        Exit();
    }
    // A station ended by a signal leaves the stop signals ignored; this
    // process goes on with more tests.
    for (int signal : CStopSignals::kSignals) {
        std::signal(signal, SIG_DFL);
    }
    // The working folder is still m_home at this point; Linux allows its removal, and the next
    // SetUp changes to a new one.
    RunCommand("rm -rf '" + m_home + "'");
}

void CStationFixture::WriteConfig(const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is in the file on
    // return. Earlier contents are replaced.
    std::ofstream(m_home + "/.kovrin_server") << text;
}

std::string CStationFixture::ReadConfig() {
    std::ifstream in(m_home + "/.kovrin_server");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string CStationFixture::SavedValue(const std::string& group, const std::string& key) {
    wxFileInputStream in(m_home + "/.kovrin_server");
    if (!in.IsOk()) {
        return std::string();
    }
    // Parses the file afresh, so values the station has changed but not yet flushed to disk are
    // not seen.
    wxFileConfig config(in);
    wxString value;
    config.Read(wxString(group + "/" + key), &value);
    return value.ToStdString();
}

// A failed ASSERT returns from this function only; callers wrap the call in
// ASSERT_NO_FATAL_FAILURE to stop as well.
void CStationFixture::StartWithInternalServer(const std::vector<uint32_t>& serials, int& port) {
    CTerminalCredentials credentials(CTerminalCredentials::DefaultPath());
    for (uint32_t serial : serials) {
        ASSERT_TRUE(credentials.Add(serial, "pass" + std::to_string(serial)));
    }
    // Port 0 lets the system choose, so the real number is known only once the server listens.
    WriteConfig("[GpsServer]\nUseInternalServer=1\nInternalServPort=0\n");
    ASSERT_TRUE(Start());
    port = App().m_server->WaitForListening(kHangGuardMs);
    ASSERT_GT(port, 0);
}

bool CStationFixture::Start() {
    // The configuration store is named after the executable (OnInit renames
    // the application once the store is open).
    wxTheApp->SetAppName("kovrin_server");
    // After an earlier OnExit the toolkit no longer creates the store on
    // first use; give it the one it would have created.
    if (wxConfigBase::Get(false) == nullptr) {
        wxConfigBase::Set(wxTheApp->GetTraits()->CreateConfig());
    }
    m_running = App().OnInit();
    if (m_running) {
        RunUntil([this] { return Frame() != nullptr && Frame()->IsShownOnScreen(); });
    }
    return m_running;
}

void CStationFixture::Exit() {
    if (Frame() != nullptr) {
        // FinishExit then waits for the frame pointer to turn null, which has to happen before
        // OnExit runs.
        Frame()->Quit();
    }
    FinishExit();
}

void CStationFixture::FinishExit() {
    EXPECT_TRUE(RunUntil([this] { return Frame() == nullptr; }));
    RunQueued();
    App().OnExit();
    m_running = false;
}

wxMenuItem* CStationFixture::MenuItem(int id) {
    return Frame()->GetMenuBar()->FindItem(id);
}

void CStationFixture::Command(int id) {
    wxCommandEvent event(wxEVT_MENU, id);
    event.SetEventObject(Frame());
    // ProcessEvent is synchronous: the menu handler has returned by the time Command does.
    Frame()->GetEventHandler()->ProcessEvent(event);
}

std::string CStationFixture::LogText() {
    // wxLog may hold messages back; flushing delivers them before the control is read.
    wxLog::FlushActive();
    return Frame()->m_logCtrl->GetValue().ToStdString(wxConvUTF8);
}

std::vector<std::string> CStationFixture::ListRows() {
    std::vector<std::string> rows;
    CDevListCtrl* list = Frame()->m_devList;
    for (int i = 0; i < list->GetItemCount(); ++i) {
        const CFleetTerminal* terminal = Frame()->m_fleet->Find(list->SerialAt(i));
        if (terminal != nullptr && terminal->online) {
            rows.push_back(list->GetItemText(i, CDevListCtrl::kSerialColumn).ToStdString());
        }
    }
    return rows;
}

std::vector<std::string> CStationFixture::AllListRows(int column) {
    std::vector<std::string> rows;
    CDevListCtrl* list = Frame()->m_devList;
    for (int i = 0; i < list->GetItemCount(); ++i) {
        rows.push_back(list->GetItemText(i, column).ToStdString());
    }
    return rows;
}
