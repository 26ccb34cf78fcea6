// kovrin_proxy in its own process with 1,000 terminals (kovrin_sim's
// terminals, in this process) and one station following them:
//   1. every terminal connects and logs in at once: time until all have
//      their login ACK, and until the station has been told of all;
//   2. all logged in and idle (a keep-alive each 30 s): the program's CPU
//      share and resident memory, per session against the empty program;
//   3. every terminal floods fix packets for 10 s: fixes acknowledged (so
//      stored) per second and the ACK latency.
//
// proxy_bench alarms [seconds]: 1,000 terminals each send an input alarm a
// second while 200 others flood fixes for the given time (60 s by default),
// against the same flood alone: fixes stored per second both ways, every
// alarm stored (the store's count) and forwarded to the station, and how long
// the store takes to count the unacknowledged alarms (what the Alarms page
// asks at each refresh).
#include "protocol/Packet.h"
#include "protocol/PacketTypes.h"
#include "protocol/ProxyAlarm.h"
#include "protocol/SocketFrameReader.h"
#include "server/TerminalCredentials.h"
#include "store/FixStoreFactory.h"
#include "tools/sim/SimRunner.h"

#include <wx/init.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace {

constexpr char kPass[] = "bench-pass";
constexpr uint32_t kFirst = 100000;
constexpr int kIdleSeconds = 10;
constexpr double kFloodSeconds = 10;

double NowS() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void Pause(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// User and system CPU seconds of a process.
double CpuSecondsOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14 || i == 15) {
            ticks += std::stod(field);
        }
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double RssMbOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stod(line.substr(6)) / 1024;
        }
    }
    return 0;
}

int ConnectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Starts the program; its standard error goes to log, its ports come back.
pid_t StartProxy(const std::string& folder, int terminals, int& terminalPort, int& stationPort) {
    const std::string log = folder + "/proxy.log";
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::freopen(log.c_str(), "w", stderr);
        const std::string slots = std::to_string(terminals);
        ::execl(KOVRIN_PROXY_PATH, KOVRIN_PROXY_PATH, "--data-folder", folder.c_str(),
                "--credentials", (folder + "/terminals").c_str(), "--terminal-port", "0",
                "--station-port", "0", "--slots", slots.c_str(),
                // Every simulated terminal comes from loopback.
                "--pending-logins-per-address", slots.c_str(),
                // The flood measures the program, not the per-terminal cap.
                "--max-fixes-per-second", "0", nullptr);
        ::_exit(127);
    }
    const std::regex started("Terminals on port ([0-9]+) .*stations on [0-9.]+:([0-9]+)");
    for (int i = 0; i < 500; ++i) {
        std::ifstream file(log);
        const std::string text((std::istreambuf_iterator<char>(file)),
                               std::istreambuf_iterator<char>());
        std::smatch match;
        if (std::regex_search(text, match, started)) {
            terminalPort = std::stoi(match[1]);
            stationPort = std::stoi(match[2]);
            return pid;
        }
        Pause(0.02);
    }
    ::kill(pid, SIGKILL);
    return -1;
}

// A folder with the credentials of count terminals from kFirst.
std::string MakeFolder(int count) {
    char pattern[] = "/tmp/kovrin-proxy-bench-XXXXXX";
    const std::string folder = ::mkdtemp(pattern) != nullptr ? pattern : "";
    CTerminalCredentials credentials(folder + "/terminals");
    for (int i = 0; i < count; ++i) {
        credentials.Add(kFirst + static_cast<uint32_t>(i), kPass);
    }
    return folder;
}

// A station's connection to the program, greeted.
int ConnectStation(int stationPort) {
    const int station = ConnectTo(stationPort);
    xProxyHello_t hello = {};
    hello.magic = kProxyHelloMagic;
    CBufferSink greeting;
    WritePacket(CMD_HELLO, &hello, sizeof hello, greeting);
    [[maybe_unused]] const ssize_t sent =
        ::send(station, greeting.bytes.data(), greeting.bytes.size(), MSG_NOSIGNAL);
    return station;
}

CSimOptions CrowdOptions(int terminalPort, int count, uint32_t firstSerial) {
    CSimOptions options;
    options.port = static_cast<uint16_t>(terminalPort);
    options.count = count;
    options.firstSerial = firstSerial;
    options.passPhrase = kPass;
    options.rate = 0.001; // idle: no fix packet during the measurement
    options.keepAliveSeconds = 30;
    options.alarmSeconds = 0;
    options.loginTimeoutSeconds = 60;
    options.fixesPerPacket = 10;
    options.progress = false;
    return options;
}

// 200 terminals flood fixes for seconds: fixes acknowledged per second.
double FloodFixesPerSecond(int terminalPort, double seconds) {
    CSimOptions options = CrowdOptions(terminalPort, 200, kFirst);
    options.flood = true;
    options.floodSeconds = seconds;
    CSimRunner flood(options, CSimReport());
    std::string error;
    flood.Resolve(error);
    std::atomic<bool> never{false};
    flood.Run(never);
    return static_cast<double>(flood.Stats().Counts().fixesAcked) / flood.Elapsed();
}

int StopProxy(pid_t proxy, const std::string& folder) {
    ::kill(proxy, SIGTERM);
    int status = 0;
    ::waitpid(proxy, &status, 0);
    std::printf("stopped with status %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}

int RunAlarms(double seconds) {
    constexpr int kAlarmTerminals = 1000;
    constexpr int kFlooders = 200;
    const std::string folder = MakeFolder(kAlarmTerminals + kFlooders);
    int terminalPort = 0;
    int stationPort = 0;
    const pid_t proxy = StartProxy(folder, kAlarmTerminals + kFlooders, terminalPort, stationPort);
    if (proxy < 0) {
        std::fprintf(stderr, "kovrin_proxy did not start\n");
        return 1;
    }
    const int station = ConnectStation(stationPort);
    std::atomic<long> forwarded{0};
    std::atomic<bool> stopStation{false};
    std::thread stationThread([&] {
        CSocketFrameReader reader;
        reader.Attach(station);
        CFrame frame;
        while (!stopStation) {
            if (reader.Read(frame, 100) == CSocketFrameReader::EResult::Frame &&
                frame.type == CMD_IO_ALARM) {
                forwarded += static_cast<long>(frame.payload.size() / sizeof(xProxyAlarm_t));
            }
        }
    });

    const double aloneCpu0 = CpuSecondsOf(proxy);
    const double alone = FloodFixesPerSecond(terminalPort, seconds);
    std::printf("flood of %d terminals alone: %.0f fixes/s stored; %.0f %% of a core\n", kFlooders,
                alone, 100 * (CpuSecondsOf(proxy) - aloneCpu0) / seconds);

    CSimOptions options = CrowdOptions(terminalPort, kAlarmTerminals, kFirst + kFlooders);
    options.alarmSeconds = 1;
    CSimRunner alarms(options, CSimReport());
    std::string error;
    alarms.Resolve(error);
    std::atomic<bool> stopAlarms{false};
    std::thread alarmThread([&] { alarms.Run(stopAlarms); });
    const double start = NowS();
    while (alarms.Stats().Counts().loggedIn < kAlarmTerminals && NowS() - start < 120) {
        Pause(0.05);
    }
    const double cpu0 = CpuSecondsOf(proxy);
    const long alarmsBefore = alarms.Stats().Counts().alarms;
    const double withAlarms = FloodFixesPerSecond(terminalPort, seconds);
    const double cpu1 = CpuSecondsOf(proxy);
    const long alarmsDuring = alarms.Stats().Counts().alarms - alarmsBefore;
    stopAlarms = true;
    alarmThread.join();
    const long sentAlarms = alarms.Stats().Counts().alarms;
    std::printf("flood with %d terminals sending an alarm a second: %.0f fixes/s stored (%.1f %% "
                "of the flood alone); %.0f alarms/s during the flood; %.0f %% of a core\n",
                kAlarmTerminals, withAlarms, 100 * withAlarms / alone,
                static_cast<double>(alarmsDuring) / seconds, 100 * (cpu1 - cpu0) / seconds);

    // Every alarm sent reaches the station (stored first: the program
    // forwards what its writer committed).
    const double waitStart = NowS();
    while (forwarded < sentAlarms && NowS() - waitStart < 60) {
        Pause(0.1);
    }
    std::printf("alarms: %ld sent, %ld forwarded to the station within %.1f s of the end\n",
                sentAlarms, forwarded.load(), NowS() - waitStart);
    stopStation = true;
    stationThread.join();
    ::close(station);

    // The program's store, read beside it as another reader would.
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    DbParams params;
    params.queriesOnly = true;
    std::unique_ptr<CFixStore> store = MakeFixStore(params);
    if (store->Open()) {
        for (int i = 0; i < 3; ++i) {
            const double countStart = NowS();
            const int64_t count = store->CountUnacknowledgedAlarms();
            std::printf("store: %lld unacknowledged alarms, counted in %.1f ms\n",
                        static_cast<long long>(count), 1000 * (NowS() - countStart));
        }
        std::vector<StoredAlarm> rows;
        const double listStart = NowS();
        store->QueryNewestAlarms(200, &rows);
        std::printf("store: the newest 200 alarms read in %.1f ms\n", 1000 * (NowS() - listStart));
    }
    store.reset();
    std::filesystem::current_path(previous);
    return StopProxy(proxy, folder);
}

} // namespace

int main(int argc, char** argv) {
    wxInitializer toolkit;
    if (argc > 1 && std::string(argv[1]) == "alarms") {
        return RunAlarms(argc > 2 ? std::atof(argv[2]) : 60);
    }
    const int terminals = argc > 1 ? std::atoi(argv[1]) : 1000;
    const std::string folder = MakeFolder(terminals);
    int terminalPort = 0;
    int stationPort = 0;
    const pid_t proxy = StartProxy(folder, terminals, terminalPort, stationPort);
    if (proxy < 0) {
        std::fprintf(stderr, "kovrin_proxy did not start\n");
        return 1;
    }
    Pause(0.5);
    const double emptyRss = RssMbOf(proxy);

    const int station = ConnectStation(stationPort);
    std::set<uint32_t> announced;
    std::atomic<bool> stopStation{false};
    std::atomic<double> allAnnounced{0};
    std::thread stationThread([&] {
        CSocketFrameReader reader;
        reader.Attach(station);
        CFrame frame;
        while (!stopStation) {
            if (reader.Read(frame, 100) != CSocketFrameReader::EResult::Frame) {
                continue;
            }
            xProxyClientAdd_t add;
            if (frame.type == CMD_CLIENT_ADD &&
                ReadRecord(frame.payload.data(), frame.payload.size(), add)) {
                announced.insert(add.auth.serial);
                if (announced.size() == static_cast<size_t>(terminals) && allAnnounced == 0) {
                    allAnnounced = NowS();
                }
            }
        }
    });

    CSimOptions options = CrowdOptions(terminalPort, terminals, kFirst);
    auto sim = std::make_unique<CSimRunner>(options, CSimReport());
    std::string error;
    if (!sim->Resolve(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::atomic<bool> stopSim{false};
    const double start = NowS();
    std::atomic<double> allIn{0};
    std::thread simThread([&] { sim->Run(stopSim); });
    while (allIn == 0 || allAnnounced == 0) {
        if (allIn == 0 && sim->Stats().Counts().loggedIn == terminals) {
            allIn = NowS();
        }
        if (NowS() - start > 120) {
            std::fprintf(stderr, "only %d logged in after 120 s\n", sim->Stats().Counts().loggedIn);
            break;
        }
        Pause(0.05);
    }
    std::printf("%d terminals, kovrin_proxy pid %d, data in %s\n", terminals, proxy,
                folder.c_str());
    std::printf("logins: all %d logged in within %.2f s; station told "
                "of all within %.2f s\n",
                sim->Stats().Counts().loggedIn, allIn - start, allAnnounced - start);

    Pause(3); // the requests that follow each login are answered
    const double cpu0 = CpuSecondsOf(proxy);
    Pause(kIdleSeconds);
    const double cpu1 = CpuSecondsOf(proxy);
    const double rss = RssMbOf(proxy);
    std::printf("idle: %.2f %% of a core; RSS %.1f MB (empty %.1f MB, %.1f KB per session)\n",
                100 * (cpu1 - cpu0) / kIdleSeconds, rss, emptyRss,
                (rss - emptyRss) * 1024 / terminals);
    stopSim = true;
    simThread.join();
    sim.reset(); // their connections close, their slots free up

    // Flood: a second crowd, the same serials, sending as fast as ACKs come.
    options.flood = true;
    options.floodSeconds = kFloodSeconds;
    CSimRunner flood(options, CSimReport());
    flood.Resolve(error);
    std::atomic<bool> never{false};
    const double floodCpu0 = CpuSecondsOf(proxy);
    flood.Run(never);
    const double floodCpu1 = CpuSecondsOf(proxy);
    int64_t median = 0, p99 = 0;
    size_t samples = 0;
    flood.Stats().Latency(median, p99, samples);
    const CSimCounts counts = flood.Stats().Counts();
    std::printf("ingest: %ld fixes acknowledged (stored) in %.1f s = %.0f fixes/s; ACK median "
                "%.1f ms, p99 %.1f ms; %.0f %% of a core; peak RSS %.1f MB\n",
                counts.fixesAcked, flood.Elapsed(), counts.fixesAcked / flood.Elapsed(),
                median / 1000.0, p99 / 1000.0, 100 * (floodCpu1 - floodCpu0) / flood.Elapsed(),
                RssMbOf(proxy));
    stopStation = true;
    stationThread.join();
    ::close(station);
    return StopProxy(proxy, folder);
}
