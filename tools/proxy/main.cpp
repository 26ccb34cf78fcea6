// kovrin_proxy: the terminal server without a display. Terminals log in
// and have every fix stored as on the desktop; desktop stations connect
// over the proxy link to follow and command them. Logs go to standard
// error, one line each, for journald.
#include "hub/ProxyHub.h"
#include "protocol/Log.h"
#include "protocol/Trace.h"
#include "server/ClientDeviceCollection.h"
#include "server/MtServer.h"
#include "server/SessionDetail.h"
#include "server/TerminalCredentials.h"
#include "store/FixStoreFactory.h"
#include "tools/proxy/DescriptorBudget.h"
#include "tools/proxy/ProxyOptions.h"

#include <wx/init.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace {

constexpr int kListenWaitMs = 5000;

// Waits for SIGTERM, SIGINT or SIGHUP (blocked in every thread, so only
// this wait takes them).
int WaitForStopSignal(const sigset_t& signals) {
    while (true) {
        const int signal = ::sigwaitinfo(&signals, nullptr);
        if (signal > 0) {
            return signal;
        }
    }
}

// Each log line whole on standard error, as it is logged on any thread,
// without a clock time: journald stamps each line itself.
void WriteLogLine(LogLevel level, const std::string& text) {
    static std::mutex mutex;
    std::string line = level == LogLevel::Warning ? "Warning: " + text : text;
    if (line.empty() || line.back() != '\n') {
        line += '\n';
    }
    std::lock_guard<std::mutex> lock(mutex);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// Which store the fixes go to, for the start-up log; never the password.
std::string DescribeStore(const CProxyOptions& options) {
    const DbParams& db = options.database;
    if (db.host.empty()) {
        return "gps.db in " + options.dataFolder;
    }
    return "PostgreSQL database " + (db.database.empty() ? "(default)" : db.database) + " on " +
           db.host + ":" + (db.port.empty() ? "(default port)" : db.port) + " as " +
           (db.user.empty() ? "(login name)" : db.user) +
           (!db.caFile.empty() ? ", TLS verified against " + db.caFile
                               : (db.sslOnly ? ", TLS only" : ""));
}

// A folder only this process uses, for firmware images waiting for their transfer.
std::string MakeImageFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kovrin_proxy-XXXXXX").string();
    return ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

} // namespace

int main(int argc, char** argv) {
    CProxyOptions options;
    std::string error;
    bool help = false;
    if (!ParseProxyOptions(argc, argv, options, error, help)) {
        std::fprintf(stderr, "kovrin_proxy: %s\n%s", error.c_str(), ProxyUsage(argv[0]).c_str());
        return 2;
    }
    if (help) {
        std::fputs(ProxyUsage(argv[0]).c_str(), stdout);
        return 0;
    }
    // Past the open-file limit accepts fail: terminals beyond it would
    // only be turned away, and stations with them.
    rlimit files = {};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
        const std::string problem = SlotsProblem(options, static_cast<long>(files.rlim_cur));
        if (!problem.empty()) {
            std::fprintf(stderr, "kovrin_proxy: %s\n", problem.c_str());
            return 2;
        }
    }
    // Blocked before any thread starts, so every thread inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        sigaddset(&signals, signal);
    }
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    wxInitializer toolkit;
    if (!toolkit.IsOk()) {
        std::fprintf(stderr, "kovrin_proxy: cannot initialise the base library\n");
        return 1;
    }
    SetLogSink(WriteLogLine);
    // Warned, not refused: root in a container is often no real root, and
    // such a container may offer no other user.
    if (::geteuid() == 0) {
        LogWarning("kovrin_proxy runs as root. It needs no privilege: a fault in it would "
                   "give the whole machine away, and the files it creates would be root's. "
                   "Run it as a user of its own (the unit's User=kovrin).");
    }
    // Per-packet detail drowns what an operator reads; --trace brings it
    // back, with the debug trace.
    SetSessionDetailLogged(options.trace);
    if (options.trace) {
        SetTraceSink([](const std::string& text) {
            const size_t end = text.find_last_not_of('\n');
            if (end != std::string::npos) {
                LogMessage("%s", text.substr(0, end + 1).c_str());
            }
        });
    }

    if (::chdir(options.dataFolder.c_str()) != 0) {
        std::fprintf(stderr, "kovrin_proxy: cannot enter data folder %s\n",
                     options.dataFolder.c_str());
        return 1;
    }
    const std::string imageFolder = MakeImageFolder();
    if (imageFolder.empty()) {
        std::fprintf(stderr, "kovrin_proxy: cannot make a folder for firmware images\n");
        return 1;
    }
    CTerminalCredentials credentials(
        options.credentials.empty() ? CTerminalCredentials::DefaultPath() : options.credentials);
    CClientDeviceCollection registry;
    const std::unique_ptr<CFixStore> db = MakeFixStore(options.database);
    LogMessage("Fix store: %s", DescribeStore(options).c_str());
    CProxyHubSettings hubSettings;
    hubSettings.address = options.stationAddress;
    hubSettings.port = options.stationPort;
    hubSettings.key = options.accessKey;
    hubSettings.stationBufferBytes = options.stationBufferKb * 1024;
    hubSettings.stallTimeoutMs = options.stallTimeoutSeconds * 1000;
    hubSettings.greetingTimeoutMs = options.greetingTimeoutSeconds * 1000;
    hubSettings.stationLimit = options.stationLimit;
    hubSettings.imageFolder = imageFolder;
    int status = 0;
    {
        CProxyHub hub(hubSettings);
        CMtServer server(registry, credentials, &hub);
        server.SetDb(db.get());
        server.SetSlotCount(options.slots);
        server.SetPendingLoginsPerAddress(options.pendingLoginsPerAddress);
        server.SetFixLimits(options.maxFixesPerPacket, options.maxFixesPerSecond);
        // The hub first: it must know the server before the first login.
        const int stationPort = hub.Start(server);
        int terminalPort = -1;
        if (stationPort > 0) {
            server.Start(options.terminalPort);
            terminalPort = server.WaitForListening(kListenWaitMs);
            if (terminalPort <= 0) {
                LogMessage("Cannot listen for terminals on port %d", options.terminalPort);
            }
        }
        if (terminalPort > 0) {
            LogMessage("Terminals on port %d (%d slots, list %s), stations on %s:%d%s",
                       terminalPort, options.slots, credentials.Path().c_str(),
                       options.stationAddress.c_str(), stationPort,
                       options.accessKey.empty() ? "" : " with an access key");
            const int signal = WaitForStopSignal(signals);
            LogMessage("Signal %d: stopping", signal);
        } else {
            status = 1;
        }
        hub.Stop();
        server.Stop();
        LogMessage("Stopped; every acknowledged fix is stored");
    }
    std::error_code ignored;
    std::filesystem::remove_all(imageFolder, ignored);
    return status;
}
