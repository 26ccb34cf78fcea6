// How fast acknowledged fixes reach gps.db through the internal server, and
// how that compares with SQLite alone writing the same rows in the same
// batches. For each terminal count the station runs in a process of its
// own (so its peak memory is its own) and the terminals in another.
//
//   fix_store_bench [--seconds S] [--per-packet K] [--interval I] [--dir D]
//                   [--repeat N] [T ...]
//
// Each terminal sends its next packet as soon as the last one is
// acknowledged, or with --interval every I ms. T defaults to 1 50 200, S to
// 10, K to 10, N to 1, D to the working
// directory (gps.db goes to a fresh folder there, so D chooses the disk).
// Both rates hang on the disk's sync time and on what else the machine
// runs; --repeat shows how much they vary. The ratio compares the end-to-end
// rate with the mean of SQLite alone just before and just after the run.
// The terminals also time each packet from its send to its ACK, which the
// station sends once the packet's fixes are committed.
#include "FloodClient.h"

#include "protocol/Log.h"
#include "server/ClientDeviceCollection.h"
#include "server/MtServer.h"
#include "server/TerminalCredentials.h"
#include "store/Database.h"
#include "store/FixStatements.h"

#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>
#include <wx/init.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr char kPassPhrase[] = "bench";
constexpr int kRawTransaction = 1000; // rows per transaction of SQLite alone

// Shows the store's error lines; the rest of the log would only slow the
// run down.
void ShowStoreErrors(LogLevel, const std::string& text) {
    if (text.rfind("SQL Error", 0) == 0 || text.rfind("Can't open", 0) == 0 ||
        text.rfind("Err", 0) == 0) {
        std::fprintf(stderr, "station: %s", text.c_str());
    }
}

std::string SelfPath() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return std::string(path, n > 0 ? static_cast<size_t>(n) : 0);
}

// Runs a command and returns the last line it printed.
std::string LastLineOf(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string last;
    if (pipe == nullptr) {
        return last;
    }
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        last = line;
    }
    ::pclose(pipe);
    return last;
}

uint64_t CountRows(sqlite3* conn, const std::string& table) {
    sqlite3_stmt* statement = nullptr;
    uint64_t count = 0;
    const std::string query = "SELECT count(*) FROM " + table;
    if (sqlite3_prepare_v2(conn, query.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        count = static_cast<uint64_t>(sqlite3_column_int64(statement, 0));
    }
    sqlite3_finalize(statement);
    return count;
}

// SQLite alone: rows like the terminals', perPacket at a time from each
// terminal in turn, 1000 to a transaction, into a fresh file beside gps.db
// in the station's WAL mode with full syncs, through the station's insert
// statement and value texts; up to rowsPerTerminal rows each or until
// limitNs has passed. Returns fixes per second.
double RunRaw(const char* file, const std::vector<uint64_t>& rowsPerTerminal, int perPacket,
              int64_t limitNs) {
    std::filesystem::remove(file);
    sqlite3* conn = nullptr;
    sqlite3_open(file, &conn);
    sqlite3_exec(conn, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", nullptr, nullptr,
                 nullptr);
    std::vector<sqlite3_stmt*> inserts;
    for (size_t t = 0; t < rowsPerTerminal.size(); ++t) {
        const std::string table = FixTableName(static_cast<uint32_t>(t + 1));
        sqlite3_exec(conn, CreateFixTableText(table).c_str(), nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(conn, InsertFixText(table).c_str(), -1, &insert, nullptr);
        inserts.push_back(insert);
    }
    std::vector<uint64_t> written(rowsPerTerminal.size(), 0);
    uint64_t total = 0;
    const int64_t start = MonotonicNs();
    for (bool more = true; more && MonotonicNs() - start < limitNs;) {
        more = false;
        int inTransaction = 0;
        sqlite3_exec(conn, "BEGIN;", nullptr, nullptr, nullptr);
        for (size_t t = 0; t < rowsPerTerminal.size() && inTransaction < kRawTransaction; ++t) {
            const uint64_t n =
                std::min<uint64_t>(std::min(perPacket, kRawTransaction - inTransaction),
                                   rowsPerTerminal[t] - written[t]);
            for (uint64_t i = 0; i < n; ++i) {
                const xGpsFix_t fix = FloodFix(static_cast<int>(t), written[t] + i);
                const std::string time = FixTimeText(fix.time);
                sqlite3_bind_text(inserts[t], 1, time.c_str(), -1, SQLITE_TRANSIENT);
                const float values[] = {fix.latitude, fix.longitude, fix.altitude, fix.velocity,
                                        fix.distance};
                for (int v = 0; v < 5; ++v) {
                    const std::string text = FixNumberLiteral(values[v]);
                    sqlite3_bind_text(inserts[t], v + 2, text.c_str(), -1, SQLITE_TRANSIENT);
                }
                sqlite3_step(inserts[t]);
                sqlite3_reset(inserts[t]);
            }
            written[t] += n;
            total += n;
            inTransaction += static_cast<int>(n);
            more = more || n > 0;
        }
        sqlite3_exec(conn, "COMMIT;", nullptr, nullptr, nullptr);
    }
    const double seconds = static_cast<double>(MonotonicNs() - start) / 1e9;
    for (sqlite3_stmt* insert : inserts) {
        sqlite3_finalize(insert);
    }
    sqlite3_close(conn);
    std::filesystem::remove(file);
    std::filesystem::remove(std::string(file) + "-wal");
    std::filesystem::remove(std::string(file) + "-shm");
    return static_cast<double>(total) / seconds;
}

// One terminal count, in this process: the station with a fresh gps.db, the
// terminals in a child process. Prints one RESULT line.
int RunStation(int terminals, int seconds, int perPacket, int intervalMs,
               const std::string& baseDir) {
    wxInitializer initializer;
    if (!initializer.IsOk()) {
        return 2;
    }
    SetLogSink(ShowStoreErrors);
    std::string dir = baseDir + "/fix_store_bench-XXXXXX";
    if (::mkdtemp(dir.data()) == nullptr) {
        std::perror("mkdtemp");
        return 2;
    }
    std::filesystem::current_path(dir);

    // The disk's sync time drifts with whatever else the machine does, so
    // SQLite alone is measured before the run (for half its time) and after
    // it (with exactly the rows that were stored).
    const double rawBefore =
        RunRaw("raw-before.db", std::vector<uint64_t>(static_cast<size_t>(terminals), UINT64_MAX),
               perPacket, int64_t{seconds} * 500000000);

    CTerminalCredentials credentials(dir + "/terminals");
    for (int t = 0; t < terminals; ++t) {
        credentials.Add(static_cast<uint32_t>(t + 1), kPassPhrase);
    }
    CClientDeviceCollection registry;
    CDatabase db;
    uint64_t stored = 0;
    std::vector<uint64_t> rowsPerTerminal(static_cast<size_t>(terminals), 0);
    CFloodResult flood;
    int64_t doneNs = 0;
    {
        CMtServer server(registry, credentials, nullptr);
        server.SetDb(&db);
        // Every flooding terminal logs in from loopback at once.
        server.SetPendingLoginsPerAddress(terminals);
        // The flood measures the store, not the per-terminal cap.
        server.SetFixLimits(CServerTiming::kDefaultMaxFixesPerPacket, 0);
        server.Start(0);
        const int port = server.WaitForListening(5000);
        if (port <= 0) {
            std::fprintf(stderr, "station did not listen\n");
            return 2;
        }
        const std::string line =
            LastLineOf(SelfPath() + " --flood " + std::to_string(port) + " " +
                       std::to_string(terminals) + " " + std::to_string(seconds) + " " +
                       std::to_string(perPacket) + " " + std::to_string(intervalMs));
        if (std::sscanf(line.c_str(),
                        "FLOOD %" SCNu64 " %" SCNu64 " %d %" SCNd64 " %" SCNd64 " %lf %lf",
                        &flood.acknowledged, &flood.unanswered, &flood.failedTerminals,
                        &flood.startNs, &flood.endNs, &flood.ackMedianMs, &flood.ackP99Ms) != 7) {
            std::fprintf(stderr, "flood client failed: %s\n", line.c_str());
            return 2;
        }
        // The terminals have gone; Stop ends the sessions and makes the
        // writer's last pass.
        server.Stop();
        doneNs = MonotonicNs();
    }
    rusage usage = {};
    ::getrusage(RUSAGE_SELF, &usage);

    sqlite3* conn = nullptr;
    sqlite3_open("gps.db", &conn);
    for (int t = 0; t < terminals; ++t) {
        rowsPerTerminal[static_cast<size_t>(t)] =
            CountRows(conn, FixTableName(static_cast<uint32_t>(t + 1)));
        stored += rowsPerTerminal[static_cast<size_t>(t)];
    }
    sqlite3_close(conn);
    const double rawAfter = RunRaw("raw.db", rowsPerTerminal, perPacket, INT64_MAX);

    const double e2eSeconds = static_cast<double>(doneNs - flood.startNs) / 1e9;
    const double e2eRate = static_cast<double>(stored) / e2eSeconds;
    const double rawRate = (rawBefore + rawAfter) / 2;
    const int64_t lost = static_cast<int64_t>(flood.acknowledged) - static_cast<int64_t>(stored);
    std::printf("RESULT %d %" PRIu64 " %" PRIu64 " %" PRId64 " %.0f %.0f %.0f %.2f %.1f %d %" PRIu64
                " %.1f %.3f %.3f\n",
                terminals, flood.acknowledged, stored, lost, e2eRate, rawBefore, rawAfter,
                e2eRate / rawRate, static_cast<double>(usage.ru_maxrss) / 1024.0,
                flood.failedTerminals, flood.unanswered, e2eSeconds, flood.ackMedianMs,
                flood.ackP99Ms);
    std::filesystem::current_path(baseDir);
    std::filesystem::remove_all(dir);
    return 0;
}

int RunFloodProcess(int port, int terminals, int seconds, int perPacket, int intervalMs) {
    const CFloodResult r = RunFlood(port, terminals, seconds, perPacket, intervalMs, kPassPhrase);
    std::printf("FLOOD %" PRIu64 " %" PRIu64 " %d %" PRId64 " %" PRId64 " %.3f %.3f\n",
                r.acknowledged, r.unanswered, r.failedTerminals, r.startNs, r.endNs, r.ackMedianMs,
                r.ackP99Ms);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 7 && std::strcmp(argv[1], "--flood") == 0) {
        return RunFloodProcess(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]),
                               std::atoi(argv[5]), std::atoi(argv[6]));
    }
    if (argc == 7 && std::strcmp(argv[1], "--station") == 0) {
        return RunStation(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]),
                          std::atoi(argv[5]), argv[6]);
    }
    int seconds = 10;
    int perPacket = 10;
    int intervalMs = 0;
    int repeat = 1;
    std::string dir = std::filesystem::current_path().string();
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc) {
            seconds = std::atoi(argv[++i]);
        } else if (arg == "--per-packet" && i + 1 < argc) {
            perPacket = std::clamp(std::atoi(argv[++i]), 1, 62);
        } else if (arg == "--interval" && i + 1 < argc) {
            intervalMs = std::max(0, std::atoi(argv[++i]));
        } else if (arg == "--repeat" && i + 1 < argc) {
            repeat = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--dir" && i + 1 < argc) {
            dir = std::filesystem::absolute(argv[++i]).string();
        } else if (std::atoi(arg.c_str()) > 0) {
            counts.push_back(std::min(std::atoi(arg.c_str()), CMtServer::kSlots));
        } else {
            std::fprintf(stderr,
                         "usage: %s [--seconds S] [--per-packet K] [--interval I] [--dir D] "
                         "[--repeat N] [terminals ...]\n",
                         argv[0]);
            return 2;
        }
    }
    if (counts.empty()) {
        counts = {1, 50, 200};
    }
    std::vector<int> runs;
    for (int terminals : counts) {
        runs.insert(runs.end(), static_cast<size_t>(repeat), terminals);
    }
    std::printf("flood %d s, %d fixes per packet, %s, gps.db under %s\n", seconds, perPacket,
                intervalMs > 0 ? ("a packet every " + std::to_string(intervalMs) + " ms").c_str()
                               : "the next packet at the ACK",
                dir.c_str());
    std::printf("%9s %12s %12s %6s %12s %12s %12s %6s %10s %10s %10s\n", "terminals",
                "acknowledged", "stored", "lost", "e2e fixes/s", "raw before", "raw after", "ratio",
                "peak RSS", "ACK med", "ACK p99");
    int status = 0;
    for (int terminals : runs) {
        const std::string line = LastLineOf(
            SelfPath() + " --station " + std::to_string(terminals) + " " + std::to_string(seconds) +
            " " + std::to_string(perPacket) + " " + std::to_string(intervalMs) + " '" + dir + "'");
        int t = 0;
        int failed = 0;
        uint64_t acked = 0;
        uint64_t stored = 0;
        uint64_t unanswered = 0;
        int64_t lost = 0;
        double e2e = 0;
        double rawBefore = 0;
        double rawAfter = 0;
        double ratio = 0;
        double rssMb = 0;
        double elapsed = 0;
        double ackMedian = 0;
        double ackP99 = 0;
        if (std::sscanf(line.c_str(),
                        "RESULT %d %" SCNu64 " %" SCNu64 " %" SCNd64
                        " %lf %lf %lf %lf %lf %d %" SCNu64 " %lf %lf %lf",
                        &t, &acked, &stored, &lost, &e2e, &rawBefore, &rawAfter, &ratio, &rssMb,
                        &failed, &unanswered, &elapsed, &ackMedian, &ackP99) != 14) {
            std::printf("%9d  run failed\n", terminals);
            status = 1;
            continue;
        }
        std::printf("%9d %12" PRIu64 " %12" PRIu64 " %6" PRId64
                    " %12.0f %12.0f %12.0f %6.2f %7.1f MB %7.2f ms %7.2f ms\n",
                    t, acked, stored, lost, e2e, rawBefore, rawAfter, ratio, rssMb, ackMedian,
                    ackP99);
        if (failed > 0 || unanswered > 0) {
            std::printf("%9s %d terminal(s) failed to log in, %" PRIu64 " fix(es) unanswered\n", "",
                        failed, unanswered);
        }
        std::fflush(stdout);
        if (lost != 0) {
            status = 1;
        }
    }
    return status;
}
