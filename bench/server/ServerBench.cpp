// The internal server with 200 terminals on loopback, in one process:
//   1. 200 terminals connect and log in at once: time until every one has
//      its login ACK;
//   2. the 200 sessions logged in and idle: CPU share and resident memory;
//   3. with the 200 connected, fix packets sent round-robin: time from the
//      packet's last byte leaving the terminal to its ACK arriving.
// The terminals are driven from one thread with non-blocking sockets.
#include "protocol/Packet.h"
#include "protocol/PacketTypes.h"
#include "protocol/SocketFrameReader.h"
#include "server/ClientDeviceCollection.h"
#include "server/MtServer.h"
#include "server/TerminalCredentials.h"
#include "store/Database.h"

#include <wx/init.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kTerminals = 200;
constexpr char kPass[] = "bench-pass";
constexpr int kIdleSeconds = 10;
constexpr int kLatencySamples = 2000;

double NowMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

double CpuSeconds() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long RssKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::atol(line.c_str() + 6);
        }
    }
    return -1;
}

struct CBenchTerminal {
    int fd = -1;
    CSocketFrameReader reader;

    bool Connect(int port) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            return false;
        }
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        reader.Attach(fd);
        return true;
    }

    bool Send(int type, const void* payload, int length) {
        CBufferSink sink;
        WritePacket(type, payload, length, sink);
        return ::send(fd, sink.bytes.data(), sink.bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(sink.bytes.size());
    }

    // The code of the next ACK frame within timeoutMs (0: of what has
    // arrived), or -1; other frames are skipped.
    long ReadAck(int timeoutMs) {
        CFrame frame;
        const double end = NowMs() + timeoutMs;
        while (reader.Read(frame, static_cast<int>(std::max(end - NowMs(), 0.0))) ==
               CSocketFrameReader::EResult::Frame) {
            if (frame.type == PACKET_ID_ACK && frame.payload.size() == 4) {
                uint32_t code;
                std::memcpy(&code, frame.payload.data(), 4);
                return code;
            }
        }
        return -1;
    }
};

// Waits for the given ACK on each listed terminal; returns the time each got it.
std::vector<double> WaitForAcks(std::vector<CBenchTerminal>& terminals, uint32_t code,
                                double deadlineMs) {
    std::vector<double> at(terminals.size(), -1);
    size_t left = terminals.size();
    std::vector<pollfd> fds(terminals.size());
    while (left > 0 && NowMs() < deadlineMs) {
        for (size_t i = 0; i < terminals.size(); ++i) {
            fds[i] = {at[i] < 0 ? terminals[i].fd : -1, POLLIN, 0};
        }
        ::poll(fds.data(), fds.size(), 100);
        for (size_t i = 0; i < terminals.size(); ++i) {
            if (at[i] < 0 && (fds[i].revents & POLLIN) != 0 &&
                terminals[i].ReadAck(0) == static_cast<long>(code)) {
                at[i] = NowMs();
                --left;
            }
        }
    }
    return at;
}

void Drain(std::vector<CBenchTerminal>& terminals) {
    for (auto& terminal : terminals) {
        terminal.ReadAck(0);
    }
}

} // namespace

int main() {
    wxInitializer initializer;
    const auto home = std::filesystem::temp_directory_path() / "kovrin-server-bench";
    std::filesystem::create_directories(home);
    CTerminalCredentials credentials((home / "terminals").string());
    for (uint32_t serial = 1; serial <= kTerminals; ++serial) {
        credentials.Add(serial, kPass);
    }
    // A refusal must take as long as an acceptance, whether or not the serial is listed.
    const struct {
        const char* what;
        uint32_t firstSerial;
        const char* pass;
    } checks[] = {
        {"listed, right pass phrase", 1, kPass},
        {"listed, wrong pass phrase", 1, "wrong-pass"},
        {"not listed", kTerminals + 1, kPass},
    };
    for (const auto& check : checks) {
        const double checkStart = NowMs();
        int accepted = 0;
        for (uint32_t serial = check.firstSerial; serial < check.firstSerial + kTerminals;
             ++serial) {
            accepted += credentials.Check(serial, check.pass) ? 1 : 0;
        }
        std::printf("credentials: %d checks (%s) in %.0f ms (%d accepted)\n", kTerminals,
                    check.what, NowMs() - checkStart, accepted);
    }
    const long rssBefore = RssKb();

    // Fixes are acknowledged only once the fix store is open: the store's
    // gps.db goes to the benchmark's own folder.
    std::filesystem::remove(home / "gps.db");
    std::filesystem::current_path(home);
    CDatabase db;
    CClientDeviceCollection registry;
    CMtServer server(registry, credentials, nullptr);
    server.SetDb(&db);
    // Every benchmark terminal logs in from loopback at once.
    server.SetPendingLoginsPerAddress(kTerminals);
    server.Start(0);
    const int port = server.WaitForListening(5000);
    if (port <= 0) {
        std::fprintf(stderr, "server did not listen\n");
        return 1;
    }

    // 1. Everyone connects and logs in at once.
    std::vector<CBenchTerminal> terminals(kTerminals);
    const double start = NowMs();
    for (int i = 0; i < kTerminals; ++i) {
        xAuthInfo_t auth = {};
        auth.serial = static_cast<uint32_t>(i + 1);
        std::memcpy(auth.passPhrase, kPass, sizeof kPass - 1);
        if (!terminals[i].Connect(port) || !terminals[i].Send(PACKET_ID_AUTH, &auth, sizeof auth)) {
            std::fprintf(stderr, "terminal %d could not connect\n", i);
            return 1;
        }
    }
    const std::vector<double> acked = WaitForAcks(terminals, ACK_CODE_AUTH, start + 30000);
    const double last = *std::max_element(acked.begin(), acked.end());
    const long missing = std::count(acked.begin(), acked.end(), -1.0);
    std::printf("login: %d terminals connected and logged in, all ACK 0x10 after %.0f ms "
                "(%ld without ACK)\n",
                kTerminals, last - start, missing);

    // 2. Idle, once the login requests (two 1-second pauses) are over.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    Drain(terminals);
    const double cpuBefore = CpuSeconds();
    const double idleStart = NowMs();
    std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
    const double cpuUsed = CpuSeconds() - cpuBefore;
    const double idleMs = NowMs() - idleStart;
    const long rss = RssKb();
    std::printf("idle: %d sessions logged in, %.2f%% of one core over %.0f s, resident memory "
                "%.1f MB (process), %.1f MB more than before the server started\n",
                server.m_connectedCount.load(), 100.0 * cpuUsed * 1000.0 / idleMs, idleMs / 1000,
                rss / 1024.0, (rss - rssBefore) / 1024.0);

    // 3. Fix-to-ACK latency, round-robin over the 200 connected terminals.
    std::vector<double> latencies;
    xGpsFix_t fixes[10] = {};
    for (int k = 0; k < kLatencySamples; ++k) {
        CBenchTerminal& terminal = terminals[k % kTerminals];
        fixes[0].time = static_cast<uint32_t>(k);
        const int count = 1 + k % 10;
        // Timed from just before the send: on loopback the ACK can be back
        // before send() returns, so this bounds the latency from above.
        const double sent = NowMs();
        terminal.Send(PACKET_ID_GPS_FIX, fixes, count * static_cast<int>(sizeof(xGpsFix_t)));
        long code = terminal.ReadAck(5000);
        while (code >= 0 && code != ACK_CODE_FIX) {
            code = terminal.ReadAck(5000);
        }
        if (code != ACK_CODE_FIX) {
            std::fprintf(stderr, "no ACK for sample %d\n", k);
            return 1;
        }
        latencies.push_back(NowMs() - sent);
    }
    std::sort(latencies.begin(), latencies.end());
    std::printf("fix to ACK with %d connected: median %.3f ms, 99th percentile %.3f ms, max "
                "%.3f ms over %d packets of 1-10 fixes\n",
                kTerminals, latencies[latencies.size() / 2], latencies[latencies.size() * 99 / 100],
                latencies.back(), kLatencySamples);

    for (auto& terminal : terminals) {
        ::close(terminal.fd);
    }
    server.Stop();
    std::filesystem::remove_all(home);
    return 0;
}
