// How fast acknowledged fixes reach a PostgreSQL server through the internal
// server, compared with PostgreSQL alone taking the same rows from one
// client: 1000-row transactions of single-row INSERTs, and COPY. The server
// is a throwaway cluster on loopback with durable commits (fsync on), the
// terminals run in a child process.
//
//   pg_store_bench [--seconds S] [--per-packet K] [T]
//
// T terminals (200) send their next packet of K fixes (10) at the ACK, for
// S seconds (10). Run as root, the cluster runs as nobody.
#include "FloodClient.h"
#include "PgCluster.h"

#include "protocol/Log.h"
#include "server/ClientDeviceCollection.h"
#include "server/MtServer.h"
#include "server/TerminalCredentials.h"
#include "store/FixStatements.h"
#include "store/PgDatabase.h"
#include "store/PgStatements.h"

#include <libpq-fe.h>
#include <unistd.h>
#include <wx/init.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Starts a station server in this process against the cluster, runs the same binary again with
// --flood as the terminals, and reads the child's single FLOOD line. Once the server has stopped,
// the rows in each terminal's table are counted. Those counts then drive RunInserts and RunCopy,
// which write as many rows per terminal over one connection, so all three rates cover equal work.
// The order matters: the counts need a stopped server, and the baselines need the counts.
constexpr char kPassPhrase[] = "bench";
constexpr int kRawTransaction = 1000;

// Shows the store's error lines; the rest of the log would only slow the
// run down.
void ShowStoreErrors(LogLevel, const std::string& text) {
    // The first two tests accept text only at the very start of the line, the third finds its
    // words anywhere in it.
    if (text.rfind("SQL Error", 0) == 0 || text.rfind("Can't open", 0) == 0 ||
        text.find("refuses writes") != std::string::npos) {
        std::fprintf(stderr, "station: %s\n", text.c_str());
    }
}

std::string SelfPath() {
    char path[4096];
    // readlink writes no terminating zero, so the string is built from the returned length; a
    // failure gives an empty path.
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return std::string(path, n > 0 ? static_cast<size_t>(n) : 0);
}

// Returns once the command has closed its output, so the caller also waits for the command's work
// to finish. The result keeps its newline and is empty if the pipe could not be opened or nothing
// was printed.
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

// The two arrays run in parallel and end at the null key. libpq returns a connection object even
// when connecting fails, and the caller releases it with PQfinish.
PGconn* Connect(const DbParams& params) {
    const char* keys[] = {"host", "port", "dbname", "user", "password", nullptr};
    const char* values[] = {params.host.c_str(), params.port.c_str(),     params.database.c_str(),
                            params.user.c_str(), params.password.c_str(), nullptr};
    return PQconnectdbParams(keys, values, 0);
}

bool Exec(PGconn* conn, const std::string& sql) {
    PGresult* result = PQexec(conn, sql.c_str());
    const bool ok =
        PQresultStatus(result) == PGRES_COMMAND_OK || PQresultStatus(result) == PGRES_TUPLES_OK;
    if (!ok) {
        // No newline in the format, because libpq's message brings its own.
        std::fprintf(stderr, "%s: %s", sql.c_str(), PQerrorMessage(conn));
    }
    PQclear(result);
    return ok;
}

uint64_t CountRows(PGconn* conn, const std::string& table) {
    PGresult* result = PQexec(conn, ("SELECT count(*) FROM " + table).c_str());
    // A failed query has no tuples, so a table that does not exist counts as 0 rows.
    const uint64_t count =
        PQntuples(result) > 0 ? std::strtoull(PQgetvalue(result, 0, 0), nullptr, 10) : 0;
    PQclear(result);
    return count;
}

// Fresh tables "<prefix>NNNNNN" in the fix table's layout.
void MakeTables(PGconn* conn, const std::string& prefix, int terminals) {
    // Table numbers start at 1, while the callers' vectors start at 0: rows[0] belongs to table
    // 000001 if FormatSerial pads as the prefix comment shows.
    for (int t = 1; t <= terminals; ++t) {
        Exec(conn, "DROP TABLE IF EXISTS " + prefix + FormatSerial(static_cast<uint32_t>(t)));
        Exec(conn, PgCreateFixTableText(prefix + FormatSerial(static_cast<uint32_t>(t))));
    }
}

// The same rows as the station stored, perPacket at a time from each
// terminal in turn, 1000 to a transaction, one INSERT with bound
// parameters per row. Fixes per second.
double RunInserts(PGconn* conn, const std::vector<uint64_t>& rows, int perPacket) {
    // The tables are made before the clock starts, so only the transactions are timed.
    MakeTables(conn, "ins", static_cast<int>(rows.size()));
    std::vector<uint64_t> written(rows.size(), 0);
    uint64_t total = 0;
    const int64_t start = MonotonicNs();
    // Each pass is one transaction. A pass in which no terminal had a row left leaves more false
    // and ends the loop, after one empty transaction.
    for (bool more = true; more;) {
        more = false;
        int inTransaction = 0;
        Exec(conn, "BEGIN");
        for (size_t t = 0; t < rows.size() && inTransaction < kRawTransaction; ++t) {
            // Takes the smallest of a packet, the room left in the transaction and the rows this
            // terminal still owes, so the subtraction cannot wrap below zero. With 62 per packet,
            // 16 full batches make 992 rows and the next terminal gives at most 8.
            const uint64_t n = std::min<uint64_t>(
                std::min(perPacket, kRawTransaction - inTransaction), rows[t] - written[t]);
            const std::string sql = "INSERT INTO ins" + FormatSerial(static_cast<uint32_t>(t + 1)) +
                                    " (FixTime, Latitude, Longitude, Altitude, Velocity, "
                                    "Distance) VALUES ($1, $2, $3, $4, $5, $6)";
            for (uint64_t i = 0; i < n; ++i) {
                // The index carries on from written[t], so a terminal's sequence continues across
                // transactions without gaps or repeats.
                const xGpsFix_t fix = FloodFix(static_cast<int>(t), written[t] + i);
                const std::string texts[] = {
                    FixTimeText(fix.time),           FixNumberLiteral(fix.latitude),
                    FixNumberLiteral(fix.longitude), FixNumberLiteral(fix.altitude),
                    FixNumberLiteral(fix.velocity),  FixNumberLiteral(fix.distance)};
                const char* values[6];
                for (int v = 0; v < 6; ++v) {
                    // The pointers borrow from texts, which must live until PQexecParams returns.
                    // Their order is that of the column list.
                    values[v] = texts[v].c_str();
                }
                PQclear(PQexecParams(conn, sql.c_str(), 6, nullptr, values, nullptr, nullptr, 0));
            }
            written[t] += n;
            total += n;
            inTransaction += static_cast<int>(n);
            more = more || n > 0;
        }
        Exec(conn, "COMMIT");
    }
    return static_cast<double>(total) / (static_cast<double>(MonotonicNs() - start) / 1e9);
}

// The same rows through COPY, 1000 to a transaction. Fixes per second.
double RunCopy(PGconn* conn, const std::vector<uint64_t>& rows, int perPacket) {
    MakeTables(conn, "cpy", static_cast<int>(rows.size()));
    std::vector<uint64_t> written(rows.size(), 0);
    uint64_t total = 0;
    const int64_t start = MonotonicNs();
    for (bool more = true; more;) {
        more = false;
        int inTransaction = 0;
        Exec(conn, "BEGIN");
        for (size_t t = 0; t < rows.size() && inTransaction < kRawTransaction; ++t) {
            const uint64_t n = std::min<uint64_t>(
                std::min(perPacket, kRawTransaction - inTransaction), rows[t] - written[t]);
            // Skipping a finished terminal avoids a COPY without rows and leaves more untouched,
            // so the loop can end.
            if (n == 0) {
                continue;
            }
            std::string data;
            for (uint64_t i = 0; i < n; ++i) {
                const xGpsFix_t fix = FloodFix(static_cast<int>(t), written[t] + i);
                // COPY's text format: a tab between columns, a newline after each row, columns in
                // the order the statement names them.
                data += FixTimeText(fix.time) + "\t" + FixNumberLiteral(fix.latitude) + "\t" +
                        FixNumberLiteral(fix.longitude) + "\t" + FixNumberLiteral(fix.altitude) +
                        "\t" + FixNumberLiteral(fix.velocity) + "\t" +
                        FixNumberLiteral(fix.distance) + "\n";
            }
            // Puts the connection into copy mode; until PQputCopyEnd it takes row data rather than
            // statements.
            PQclear(PQexec(conn, ("COPY cpy" + FormatSerial(static_cast<uint32_t>(t + 1)) +
                                  " (FixTime, Latitude, Longitude, Altitude, Velocity, Distance) "
                                  "FROM STDIN")
                                     .c_str()));
            PQputCopyData(conn, data.data(), static_cast<int>(data.size()));
            PQputCopyEnd(conn, nullptr);
            // Collects the outcome of the COPY. The next PQexec reads off whatever remains before
            // it sends its own statement.
            PQclear(PQgetResult(conn));
            written[t] += n;
            total += n;
            inTransaction += static_cast<int>(n);
            more = true;
        }
        Exec(conn, "COMMIT");
    }
    return static_cast<double>(total) / (static_cast<double>(MonotonicNs() - start) / 1e9);
}

// The child's side. The line must be the last one printed and match the sscanf in Run field by
// field. Run subtracts startNs from its own MonotonicNs, so both processes must read the same
// clock.
int RunFloodProcess(int port, int terminals, int seconds, int perPacket) {
    const CFloodResult r = RunFlood(port, terminals, seconds, perPacket, 0, kPassPhrase);
    std::printf("FLOOD %" PRIu64 " %" PRIu64 " %d %" PRId64 " %" PRId64 " %.3f %.3f\n",
                r.acknowledged, r.unanswered, r.failedTerminals, r.startNs, r.endNs, r.ackMedianMs,
                r.ackP99Ms);
    return 0;
}

// Returns 2 when the setup or the flood client fails, 1 when more fixes were acknowledged than
// stored, and 0 otherwise.
int Run(int terminals, int seconds, int perPacket) {
    // Declared first, so wxWidgets is shut down after everything else here is destroyed.
    wxInitializer initializer;
    SetLogSink(ShowStoreErrors);
    CPgCluster cluster(true);
    if (!cluster.Running()) {
        std::fprintf(stderr, "%s\n", cluster.Error().c_str());
        return 2;
    }
    std::string dir = (std::filesystem::temp_directory_path() / "pg_store_bench-XXXXXX").string();
    // mkdtemp replaces the X's in place, so dir holds the real folder name afterwards.
    if (::mkdtemp(dir.data()) == nullptr) {
        return 2;
    }
    CTerminalCredentials credentials(dir + "/terminals");
    for (int t = 0; t < terminals; ++t) {
        // Serials run from 1 to terminals, the same numbers whose tables are counted below.
        credentials.Add(static_cast<uint32_t>(t + 1), kPassPhrase);
    }
    CClientDeviceCollection registry;
    CPgDatabase db;
    db.SetParams(cluster.Params());
    CFloodResult flood;
    int64_t doneNs = 0;
    {
        // The inner block destroys the server before the registry, credentials and database it was
        // given, and before the folder is removed.
        CMtServer server(registry, credentials, nullptr);
        server.SetDb(&db);
        // Every flooding terminal logs in from loopback at once.
        server.SetPendingLoginsPerAddress(terminals);
        // The flood measures the store, not the per-terminal cap.
        server.SetFixLimits(CServerTiming::kDefaultMaxFixesPerPacket, 0);
        server.Start(0);
        // The child needs the actual port, which is asked for after the start because 0 was
        // requested.
        const int port = server.WaitForListening(5000);
        // The four numbers after --flood make argc 6, which main requires to take the child's
        // path. The call blocks until the flood is over.
        const std::string line = LastLineOf(
            SelfPath() + " --flood " + std::to_string(port) + " " + std::to_string(terminals) +
            " " + std::to_string(seconds) + " " + std::to_string(perPacket));
        // Seven conversions mean a complete line; an empty or different one ends the run here.
        if (std::sscanf(line.c_str(),
                        "FLOOD %" SCNu64 " %" SCNu64 " %d %" SCNd64 " %" SCNd64 " %lf %lf",
                        &flood.acknowledged, &flood.unanswered, &flood.failedTerminals,
                        &flood.startNs, &flood.endNs, &flood.ackMedianMs, &flood.ackP99Ms) != 7) {
            std::fprintf(stderr, "flood client failed: %s\n", line.c_str());
            return 2;
        }
        server.Stop();
        // Read after Stop returns, so the time the server takes to stop counts against the
        // station's rate.
        doneNs = MonotonicNs();
    }
    std::filesystem::remove_all(dir);

    PGconn* conn = Connect(cluster.Params());
    std::vector<uint64_t> rows(static_cast<size_t>(terminals), 0);
    uint64_t stored = 0;
    for (int t = 0; t < terminals; ++t) {
        rows[static_cast<size_t>(t)] = CountRows(conn, FixTableName(static_cast<uint32_t>(t + 1)));
        stored += rows[static_cast<size_t>(t)];
    }
    // From the flood's start to the stopped server: 1,000,000 rows in 12.5 s give 80,000 fixes/s.
    const double station =
        static_cast<double>(stored) / (static_cast<double>(doneNs - flood.startNs) / 1e9);
    // Both baselines run after the server is gone, so they do not share the cluster with it.
    const double inserts = RunInserts(conn, rows, perPacket);
    const double copy = RunCopy(conn, rows, perPacket);
    PQfinish(conn);
    std::printf("%d terminals, %d s, %d fixes per packet, PostgreSQL on loopback, fsync on\n",
                terminals, seconds, perPacket);
    // Lost is signed because rows can be stored without their ACK being counted: 1,000
    // acknowledged and 1,010 stored print -10.
    std::printf("acknowledged %" PRIu64 ", stored %" PRIu64 ", lost %" PRId64
                ", ACK median %.2f ms, p99 %.2f ms\n",
                flood.acknowledged, stored,
                static_cast<int64_t>(flood.acknowledged) - static_cast<int64_t>(stored),
                flood.ackMedianMs, flood.ackP99Ms);
    std::printf("%-40s %10.0f fixes/s\n", "station (200 terminals, end to end)", station);
    std::printf("%-40s %10.0f fixes/s  station/this %.2f\n", "one client, INSERT, 1000-row commits",
                inserts, station / inserts);
    std::printf("%-40s %10.0f fixes/s  station/this %.2f\n", "one client, COPY, 1000-row commits",
                copy, station / copy);
    return flood.acknowledged > stored ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    // Tested before the options, since the loop below would reject --flood as unknown.
    if (argc == 6 && std::strcmp(argv[1], "--flood") == 0) {
        return RunFloodProcess(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]),
                               std::atoi(argv[5]));
    }
    int seconds = 10;
    int perPacket = 10;
    int terminals = 200;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Without a value after it, the option falls through to atoi, which gives 0, and so to the
        // usage text.
        if (arg == "--seconds" && i + 1 < argc) {
            seconds = std::atoi(argv[++i]);
        } else if (arg == "--per-packet" && i + 1 < argc) {
            // At least 1, because with 0 the baselines would take no rows and stop at once.
            perPacket = std::clamp(std::atoi(argv[++i]), 1, 62);
        } else if (std::atoi(arg.c_str()) > 0) {
            terminals = std::min(std::atoi(arg.c_str()), CMtServer::kSlots);
        } else {
            std::fprintf(stderr, "usage: %s [--seconds S] [--per-packet K] [terminals]\n", argv[0]);
            return 2;
        }
    }
    return Run(terminals, seconds, perPacket);
}
