// Window figures of the station, run by hand under a virtual X server:
//
//   xvfb-run -a dbus-run-session -- build/bench/gui/gui_bench startup
//       process start to the main window shown, empty configuration
//   xvfb-run -a dbus-run-session -- build/bench/gui/gui_bench logins [count]
//       longest event-loop stall while count terminals (default 200) log in
//       at once over loopback, and the time until the list shows them all
//   xvfb-run -a dbus-run-session -- build/bench/gui/gui_bench stalled
//       longest event-loop stall while the operator sends RS485 data, then
//       Reboot twenty times and Disconnect, to a terminal that reads nothing
//       (its receive buffer small and full)
//
// Both use a fresh temporary HOME and working folder.
#include "MainFrame.h"
#include "TervalaApp.h"
#include "protocol/Packet.h"
#include "protocol/PacketTypes.h"
#include "protocol/Records.h"
#include "server/MtServer.h"
#include "server/TerminalCredentials.h"
#include "server/TerminalLink.h"
#include "views/CommandIds.h"
#include "views/DevListCtrl.h"

#include <wx/config.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/timer.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

wxIMPLEMENT_APP_NO_MAIN(CTervalaApp);

namespace {
using Clock = std::chrono::steady_clock;

// Milliseconds since this process started (from /proc, 10 ms resolution).
double MsSinceProcessStart() {
    std::ifstream stat("/proc/self/stat");
    std::string field;
    for (int i = 0; i < 22 && stat >> field; ++i) {
    }
    const double startTicks = std::atof(field.c_str());
    timespec now = {};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const double nowMs = now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
    return nowMs - startTicks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Runs the event loop until done(); records the longest gap between two
// ticks of a 1 ms timer, which is how long the loop was busy elsewhere.
class CStallMeter : public wxTimer {
public:
    CStallMeter(wxEventLoopBase& loop, std::function<bool()> done)
        : m_loop(loop), m_done(std::move(done)), m_last(Clock::now()) {}
    void Notify() override {
        const auto now = Clock::now();
        if (!m_started) {
            m_started = true; // the first tick waits for the loop to start
            m_last = now;
        }
        m_maxGapMs =
            std::max(m_maxGapMs, std::chrono::duration<double, std::milli>(now - m_last).count());
        m_last = now;
        if (m_done()) {
            m_loop.Exit();
        }
    }
    double m_maxGapMs = 0;

private:
    bool m_started = false;
    wxEventLoopBase& m_loop;
    std::function<bool()> m_done;
    Clock::time_point m_last;
};

// CPU time the calling thread has used, in milliseconds.
double ThreadCpuMs() {
    timespec t = {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

double RunUntil(std::function<bool()> done) {
    wxGUIEventLoop loop;
    CStallMeter meter(loop, std::move(done));
    meter.Start(1);
    loop.Run();
    return meter.m_maxGapMs;
}

void UseFreshHome(const std::string& config) {
    char pattern[] = "/tmp/kovrin_gui_bench.XXXXXX";
    const char* home = mkdtemp(pattern);
    setenv("HOME", home, 1);
    if (chdir(home) != 0) {
        std::perror("chdir");
    }
    std::ofstream(std::string(home) + "/.kovrin_server") << config;
}

void Quit() {
    wxGetApp().m_mainFrame->Quit();
    RunUntil([] { return wxGetApp().m_mainFrame == nullptr; });
    wxGetApp().OnExit();
}

int Startup() {
    UseFreshHome("");
    if (!wxGetApp().OnInit()) {
        return 1;
    }
    RunUntil([] { return wxGetApp().m_mainFrame->IsShownOnScreen(); });
    std::printf("start to window shown: %.0f ms\n", MsSinceProcessStart());
    Quit();
    return 0;
}

// Connects and sends a login; the socket stays open until the end. A
// receiveBuffer above 0 fixes the socket's receive buffer at that size.
int LogIn(int port, uint32_t serial, int receiveBuffer = 0) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer > 0) {
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        close(fd);
        return -1;
    }
    xAuthInfo_t auth = {};
    auth.serial = serial;
    auth.devType = 1;
    auth.fwVersion = 123;
    std::memcpy(auth.passPhrase, "bench", 5);
    CBufferSink sink;
    WritePacket(PACKET_ID_AUTH, &auth, sizeof(auth), sink);
    if (send(fd, sink.bytes.data(), sink.bytes.size(), MSG_NOSIGNAL) < 0) {
        std::perror("send");
    }
    return fd;
}

int Logins(int count) {
    const int port = 21244;
    UseFreshHome("[GpsServer]\nUseInternalServer=1\nInternalServPort=" + std::to_string(port) +
                 "\n");
    {
        CTerminalCredentials credentials(CTerminalCredentials::DefaultPath());
        for (int i = 0; i < count; ++i) {
            credentials.Add(static_cast<uint32_t>(100000 + i), "bench");
        }
    }
    if (!wxGetApp().OnInit() || wxGetApp().m_server->WaitForListening(5000) != port) {
        std::fprintf(stderr, "the station did not start its server on %d\n", port);
        return 1;
    }
    RunUntil([] { return wxGetApp().m_mainFrame->IsShownOnScreen(); });
    const double idleGap = RunUntil(
        [start = Clock::now()] { return Clock::now() - start > std::chrono::milliseconds(500); });

    std::vector<int> sockets(static_cast<size_t>(count), -1);
    const double cpuBefore = ThreadCpuMs();
    const auto start = Clock::now();
    std::thread terminals([&] {
        for (int i = 0; i < count; ++i) {
            sockets[static_cast<size_t>(i)] = LogIn(port, static_cast<uint32_t>(100000 + i));
        }
    });
    CDevListCtrl* list = wxGetApp().m_mainFrame->m_devList;
    const double stall = RunUntil([&] {
        return list->GetItemCount() == count || Clock::now() - start > std::chrono::seconds(60);
    });
    const double allShownMs =
        std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const double guiCpuMs = ThreadCpuMs() - cpuBefore;
    terminals.join();
    std::printf("%d logins: list complete after %.0f ms (%d rows), longest event-loop stall "
                "%.1f ms (idle: %.1f ms), GUI thread busy %.0f ms in all\n",
                count, allShownMs, list->GetItemCount(), stall, idleGap, guiCpuMs);
    for (int fd : sockets) {
        if (fd >= 0) {
            close(fd);
        }
    }
    Quit();
    return 0;
}
int Stalled() {
    const int port = 21245;
    const uint32_t serial = 100000;
    UseFreshHome("[GpsServer]\nUseInternalServer=1\nInternalServPort=" + std::to_string(port) +
                 "\n");
    CTerminalCredentials(CTerminalCredentials::DefaultPath()).Add(serial, "bench");
    if (!wxGetApp().OnInit() || wxGetApp().m_server->WaitForListening(5000) != port) {
        std::fprintf(stderr, "the station did not start its server on %d\n", port);
        return 1;
    }
    CMainFrame* frame = wxGetApp().m_mainFrame;
    RunUntil([&] { return frame->IsShownOnScreen(); });
    const int fd = LogIn(port, serial, 4096); // never read from
    RunUntil([&] { return frame->m_devList->GetItemCount() == 1; });
    frame->m_devList->SelectSerial(serial);

    // One command per tick of the stall meter: first RS485 data until the
    // terminal's buffers are full, then Reboot and Disconnect by menu.
    constexpr int kDataCommands = 200;
    constexpr int kMenuCommands = 21; // twenty Reboots, then Disconnect
    const std::vector<uint8_t> block(kMaxPayload, 0x55);
    int step = 0;
    double longestCommandMs = 0;
    const double stall = RunUntil([&] {
        const auto start = Clock::now();
        if (step < kDataCommands) {
            wxGetApp().TerminalLink().SendRs485Data(serial, block);
        } else {
            const bool last = step == kDataCommands + kMenuCommands - 1;
            wxCommandEvent command(wxEVT_MENU, last ? ID_DISCONNECT : ID_REBOOT);
            frame->GetEventHandler()->ProcessEvent(command);
        }
        longestCommandMs =
            std::max(longestCommandMs,
                     std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        return ++step == kDataCommands + kMenuCommands;
    });
    std::printf("%d commands to a terminal that reads nothing: longest event-loop stall %.1f ms, "
                "longest command %.2f ms\n",
                step, stall, longestCommandMs);
    close(fd);
    Quit();
    return 0;
}
} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "startup";
    const int count = argc > 2 ? std::atoi(argv[2]) : 200;
    int wxArgc = 1;
    if (!wxEntryStart(wxArgc, argv)) {
        return 2;
    }
    wxTheApp->SetAppName("kovrin_server");
    const int result = mode == "logins" ? Logins(count) : mode == "stalled" ? Stalled() : Startup();
    wxEntryCleanup();
    return result;
}
