// The PostgreSQL fix store against throwaway clusters: its statement
// parameters, refused logins and unreachable servers, writers of several
// stations creating the same tables at once, and a server restart.
#include "store/PgDatabase.h"

#include "store/FixStatements.h"
#include "store/PgStatements.h"

#include "LogCapture.h"
#include "PgCluster.h"
#include "StoreUnderTest.h"
#include "tests/store/ScopedWorkDir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <limits>
#include <thread>

namespace {

xGpsFix_t Fix(uint32_t time, float lat) {
    return xGpsFix_t{time, lat, lat + 1, lat + 2, 1, 0};
}

// A second connection that reads what the store committed.
std::vector<int> Latitudes(const DbParams& params, const std::string& table) {
    // If the connection fails the list stays empty, which no caller expects, so the test fails
    // there. stoi stops at a decimal point, which is enough because the tests that use this store
    // whole latitudes.
    CPgConnection side;
    std::vector<int> values;
    if (!side.Connect(params, nullptr)) {
        return values;
    }
    const CPgResult result = side.Exec("SELECT Latitude FROM " + table + " ORDER BY id");
    for (int row = 0; row < result.Rows(); ++row) {
        values.push_back(std::stoi(result.Text(row, 0)));
    }
    return values;
}

class PgDatabaseTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SharedPgCluster().Running()) << SharedPgCluster().Error();
        // The server is shared but the database is the test's own, so tests can use the same table
        // names without meeting each other's rows.
        m_params = SharedPgCluster().NewDatabase();
        ASSERT_FALSE(m_params.database.empty());
    }

    CLogCapture m_log;
    DbParams m_params;
};

} // namespace

TEST(PgStatementsTest, FixesTravelAsArraysOfTheTextsGpsDbStores) {
    const xGpsFix_t fixes[] = {
        {0, 52.123456f, 21.5f, 105, 0, 7},
        {4294967295u, -33.25f, std::numeric_limits<float>::quiet_NaN(), -10, 12.5f, 1.2345679e8f}};
    // One array for each column, with a fix at the same position in all six. The times are quoted
    // because they contain a space, NaN becomes an unquoted NULL so that the positions still
    // match, and no fixes at all give an empty array.
    const std::array<std::string, 6> arrays = PgFixArrays(fixes, 2);
    EXPECT_EQ(arrays[0], "{\"1970-01-01 00:00:00\",\"2106-02-07 06:28:15\"}");
    EXPECT_EQ(arrays[1], "{52.123455,-33.25}");
    EXPECT_EQ(arrays[2], "{21.5,NULL}");
    EXPECT_EQ(arrays[3], "{105,-10}");
    EXPECT_EQ(arrays[4], "{0,12.5}");
    EXPECT_EQ(arrays[5], "{7,1.2345679e+08}");
    EXPECT_EQ(PgFixArrays(fixes, 0)[0], "{}");
}

TEST_F(PgDatabaseTest, WithoutAHostTheStoreDoesNotOpen) {
    CPgDatabase db;
    // Without parameters there is no host to connect to. This is the one case here where Open
    // itself fails; bad logins and dead servers show up only at the first use.
    EXPECT_FALSE(db.Open());
    EXPECT_FALSE(db.IsOpen());
    EXPECT_TRUE(m_log.Contains("Can't open database: no database server named"));
}

TEST_F(PgDatabaseTest, RefusedLoginsAndUnreachableServersRefuseEveryWriteAndSayWhy) {
    struct Case {
        const char* what;
        DbParams params;
        const char* reason;
    };
    DbParams wrongPassword = m_params;
    wrongPassword.password = "wrong";
    DbParams nobodyListening = m_params;
    nobodyListening.port = "1"; // a privileged port no server here uses
    DbParams tlsOnly = m_params;
    tlsOnly.sslOnly = true; // the test server offers no TLS
    const Case cases[] = {
        {"wrong password", wrongPassword, "password authentication failed for user \"kovrin\""},
        {"nobody listening", nobodyListening, "Connection refused"},
        {"TLS required", tlsOnly, "server does not support SSL, but SSL was required"},
    };
    for (const Case& c : cases) {
        m_log.Clear();
        CPgDatabase db;
        db.SetParams(c.params);
        // Gives the query time to learn how the connection attempt ended, so that it can log the
        // real reason. Without a longer wait it may only report that it is still connecting, as
        // the test with the silent server shows.
        db.SetReadConnectWait(10000);
        ASSERT_TRUE(db.Open()) << c.what;
        const xGpsFix_t fix = Fix(1, 1);
        EXPECT_FALSE(db.BeginWrite()) << c.what;
        EXPECT_TRUE(db.LastWriteFailedForAll()) << c.what;
        EXPECT_NE(db.LastWriteError().find(c.reason), std::string::npos) << db.LastWriteError();
        EXPECT_FALSE(db.InsertFixes("gpsfix000001", &fix, 1)) << c.what;
        std::vector<GpsFixView> rows;
        int count = 0;
        // Returns -1 for a store that cannot be reached; 0 would mean that the query found
        // nothing.
        EXPECT_EQ(db.QueryFixes(TrackQueryText("gpsfix000001", 300), &rows, &count), -1);
        const auto lines = m_log.Lines();
        ASSERT_FALSE(lines.empty()) << c.what;
        // Only the last line is checked, because the refused writes above may have logged lines of
        // their own before the query did.
        EXPECT_NE(lines.back().find("Can't open database: "), std::string::npos) << lines.back();
        EXPECT_NE(lines.back().find(c.reason), std::string::npos) << lines.back();
    }
}

TEST_F(PgDatabaseTest, WritersOfSeveralStationsCreateTheSameTablesAtOnce) {
    constexpr int kWriters = 4;
    constexpr uint32_t kTerminals = 25;
    std::vector<std::thread> writers;
    std::atomic<int> failures{0};
    for (int w = 0; w < kWriters; ++w) {
        // The writer's number is copied because the loop goes on while the thread runs. The rest
        // is taken by reference, which holds because the threads are joined before those locals
        // end.
        writers.emplace_back([&, w] {
            CPgDatabase db;
            db.SetParams(m_params);
            db.Open();
            for (uint32_t serial = 1; serial <= kTerminals; ++serial) {
                const xGpsFix_t fixes[] = {Fix(1, static_cast<float>(w)),
                                           Fix(2, static_cast<float>(w))};
                std::string sensor;
                int stored = 0;
                const bool ok = db.BeginWrite() && db.CreateFixTable(FixTableName(serial)) &&
                                db.CreateSensorTable(serial, sensor) &&
                                db.AppendFixes(FixTableName(serial), fixes, 2, &stored) &&
                                db.CommitWrite();
                if (!ok) {
                    ++failures;
                    // Ends the failed transaction so that the next serial starts with a new one.
                    db.RollbackWrite();
                }
            }
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    EXPECT_EQ(failures, 0);
    // Two PostgreSQL sessions that create the same table at once can collide even with IF NOT
    // EXISTS, so a collision must neither fail a write nor reach the log.
    EXPECT_FALSE(m_log.Contains("SQL Error"));
    for (uint32_t serial = 1; serial <= kTerminals; ++serial) {
        std::vector<int> latitudes = Latitudes(m_params, FixTableName(serial));
        // Which station commits first varies from run to run, so only the contents are compared:
        // two fixes from each of the four writers in every table.
        std::sort(latitudes.begin(), latitudes.end());
        EXPECT_EQ(latitudes, (std::vector<int>{0, 0, 1, 1, 2, 2, 3, 3})) << serial;
    }
}

TEST(PgRestartTest, AStoreWritesAndReadsAgainOnceTheServerIsBack) {
    CLogCapture log;
    // A cluster of its own, because stopping the shared one would break the other tests.
    CPgCluster cluster;
    ASSERT_TRUE(cluster.Running()) << cluster.Error();
    CPgDatabase db;
    db.SetParams(cluster.Params());
    db.SetReadConnectWait(10000);
    ASSERT_TRUE(db.Open());
    const xGpsFix_t fixes[] = {Fix(1, 1), Fix(2, 2)};
    ASSERT_TRUE(db.CreateFixTable("gpsfix000001"));
    ASSERT_TRUE(db.InsertFixes("gpsfix000001", fixes, 1));
    std::vector<GpsFixView> rows;
    int count = 0;
    ASSERT_EQ(db.QueryFixes("SELECT * FROM gpsfix000001", &rows, &count), 1);

    ASSERT_TRUE(cluster.Stop());
    EXPECT_FALSE(db.BeginWrite());
    EXPECT_TRUE(db.LastWriteFailedForAll());
    EXPECT_EQ(db.QueryFixes("SELECT * FROM gpsfix000001", &rows, &count), -1);

    ASSERT_TRUE(cluster.Start());
    // The same store object goes on without another Open, and the first write after the restart
    // has to succeed. It stores the second fix, so latitudes 1 and 2 at the end show that nothing
    // was lost or doubled.
    ASSERT_TRUE(db.InsertFixes("gpsfix000001", fixes + 1, 1));
    EXPECT_EQ(db.QueryFixes("SELECT * FROM gpsfix000001 ORDER BY id", &rows, &count), 2);
    EXPECT_EQ(Latitudes(cluster.Params(), "gpsfix000001"), (std::vector<int>{1, 2}));
}

namespace {

// A relay between the store and the server that can cut the connection at
// the store's COMMIT: before the server gets it, or after the server has
// answered but before the answer reaches the store.
class CCommitCutter {
public:
    // The test casts these values to int for its table names and serials, 1 and 2, so their order
    // matters.
    enum class ECut { None, BeforeCommit, AfterCommitsAnswer };

    explicit CCommitCutter(int serverPort) : m_serverPort(serverPort) {
        m_listen = socket(AF_INET, SOCK_STREAM, 0);
        // Port 0 lets the kernel choose a free port; getsockname reads the choice back for Port().
        sockaddr_in address = Loopback(0);
        socklen_t length = sizeof address;
        bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(m_listen, 4);
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        // Started last, once the listening socket and the port are set, because Run uses the
        // socket at once.
        m_thread = std::thread([this] { Run(); });
    }
    ~CCommitCutter() {
        // The idle loops look at this flag at least every 50 ms, so the join ends soon. The
        // listening socket is closed only after it, because the thread still polls that socket
        // until then.
        m_stop = true;
        m_thread.join();
        close(m_listen);
    }
    CCommitCutter(const CCommitCutter&) = delete;
    CCommitCutter& operator=(const CCommitCutter&) = delete;

    int Port() const { return m_port; }
    // Arms a single cut; the relay disarms it when it takes it.
    void CutAtNextCommit(ECut cut) { m_cut = cut; }

private:
    static sockaddr_in Loopback(int port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        return address;
    }

    void Run() {
        while (!m_stop) {
            pollfd waiting{m_listen, POLLIN, 0};
            if (poll(&waiting, 1, 50) <= 0) {
                continue;
            }
            const int client = accept(m_listen, nullptr, nullptr);
            const int server = socket(AF_INET, SOCK_STREAM, 0);
            const sockaddr_in address = Loopback(m_serverPort);
            if (connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
                // Serves one connection until it ends. Another client waits in the listen queue
                // meanwhile, so only one connection at a time can go through the cutter.
                Relay(client, server);
            }
            // Closing both ends is the cut itself. The store sees a lost connection, and a server
            // that has not received the COMMIT drops the open transaction.
            close(server);
            close(client);
        }
    }

    void Relay(int client, int server) {
        char buffer[65536];
        while (!m_stop) {
            pollfd ends[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (poll(ends, 2, 50) <= 0) {
                continue;
            }
            for (int side = 0; side < 2; ++side) {
                // A hangup or an error also sets revents, even though only POLLIN was asked for;
                // the read then returns 0 or less and ends the relay.
                if (ends[side].revents == 0) {
                    continue;
                }
                const ssize_t n = read(ends[side].fd, buffer, sizeof buffer);
                if (n <= 0) {
                    return;
                }
                // Only bytes from the store count, and the word has to arrive whole in one read.
                // It can be found because the shared test server offers no TLS and the statement
                // passes as plain text.
                const bool commit =
                    side == 0 &&
                    std::string(buffer, static_cast<size_t>(n)).find("COMMIT") != std::string::npos;
                // The exchange takes the cut and resets it in one step, so the COMMIT of the
                // repeated write passes through.
                const ECut cut = commit ? m_cut.exchange(ECut::None) : ECut::None;
                if (cut == ECut::BeforeCommit) {
                    return;
                }
                write(ends[1 - side].fd, buffer, static_cast<size_t>(n));
                if (cut == ECut::AfterCommitsAnswer) {
                    // The server has committed once it answers; the answer is lost.
                    pollfd answer{server, POLLIN, 0};
                    // Waits until the answer can be read but does not read it, so the commit is
                    // done on the server while the store never hears of it. The limit of 10
                    // seconds keeps a stuck server from hanging the relay.
                    poll(&answer, 1, 10000);
                    return;
                }
            }
        }
    }

    int m_serverPort;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<ECut> m_cut{ECut::None};
    std::thread m_thread;
};

} // namespace

TEST_F(PgDatabaseTest, ACommitWhoseAnswerIsLostIsNeitherLostNorRepeated) {
    CCommitCutter cutter(SharedPgCluster().Port());
    // Only the store goes through the cutter. The checks connect with m_params, straight to the
    // server, so they neither wait for the relay nor set off a cut.
    DbParams viaCutter = m_params;
    viaCutter.port = std::to_string(cutter.Port());
    for (const auto cut :
         {CCommitCutter::ECut::BeforeCommit, CCommitCutter::ECut::AfterCommitsAnswer}) {
        CPgDatabase db;
        db.SetParams(viaCutter);
        ASSERT_TRUE(db.Open());
        const std::string table = "gpsfix00000" + std::to_string(static_cast<int>(cut));
        ASSERT_TRUE(db.CreateFixTable(table));
        const xGpsFix_t fixes[] = {Fix(1, 0), Fix(2, 1), Fix(3, 2), Fix(4, 3), Fix(5, 4)};
        RejectedPacket rejected;
        // Both rounds use the same database, so a serial for each cut keeps their rejected packets
        // apart in the count below.
        rejected.serial = static_cast<uint32_t>(cut);
        rejected.arrivalUs = 1797292800000001;
        rejected.type = 6;
        rejected.payload = {1, 2, 3};
        RejectedPacket newer = rejected;
        // Differs from the first packet by one microsecond only, and must still be kept as a
        // packet of its own.
        newer.arrivalUs += 1;
        int stored = 0;
        ASSERT_TRUE(db.BeginWrite());
        ASSERT_TRUE(db.AppendFixes(table, fixes, 3, &stored));
        ASSERT_TRUE(db.AppendRejectedPacket(rejected));
        cutter.CutAtNextCommit(cut);
        // The store gets the same failure in both rounds, although the three fixes are absent from
        // the server after the first cut and committed after the second.
        EXPECT_FALSE(db.CommitWrite());
        EXPECT_TRUE(db.LastWriteFailedForAll());
        // The fix writer hands the same fixes over again, and newer ones behind.
        ASSERT_TRUE(db.BeginWrite());
        ASSERT_TRUE(db.AppendFixes(table, fixes, 5, &stored));
        // Fixes that were already there count as stored too. After the lost answer only the last
        // two are new, yet the caller gets 5, as it does when all five are written.
        EXPECT_EQ(stored, 5);
        ASSERT_TRUE(db.AppendRejectedPacket(rejected));
        ASSERT_TRUE(db.AppendRejectedPacket(newer));
        ASSERT_TRUE(db.CommitWrite());
        // Each latitude once: a lost commit would leave 0 to 2 missing, and a blind repeat would
        // show them twice.
        EXPECT_EQ(Latitudes(m_params, table), (std::vector<int>{0, 1, 2, 3, 4}))
            << static_cast<int>(cut);
        CPgConnection side;
        ASSERT_TRUE(side.Connect(m_params, nullptr));
        EXPECT_EQ(side.Exec("SELECT id FROM rejected_packets WHERE Serial = " +
                            std::to_string(rejected.serial))
                      .Rows(),
                  2)
            << static_cast<int>(cut);
        // Later writes skip nothing.
        ASSERT_TRUE(db.InsertFixes(table, fixes, 1));
        // Five rows and one more. The last insert repeats the first fix, but it is a new write and
        // must not be taken for a repeat of the lost commit.
        EXPECT_EQ(Latitudes(m_params, table).size(), 6u);
    }
}

TEST_F(PgDatabaseTest, AQueryDoesNotWaitForAServerThatNeverAnswers) {
    // Takes connections (the kernel completes them) and never says a word.
    const int silent = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Nothing ever calls accept, yet the client's connect succeeds, so the store is left waiting
    // for the server's first answer.
    ASSERT_EQ(listen(silent, 4), 0);
    ASSERT_EQ(getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
    DbParams params = m_params;
    params.port = std::to_string(ntohs(address.sin_port));
    CPgDatabase db;
    // Keeps the store's default read wait, which is what this test is about.
    db.SetParams(params);
    ASSERT_TRUE(db.Open());
    std::vector<GpsFixView> rows;
    int count = 0;
    // The second query meets a connection attempt that may still be pending and has to give up in
    // the same way.
    for (int attempt = 0; attempt < 2; ++attempt) {
        m_log.Clear();
        EXPECT_EQ(db.QueryFixes(TrackQueryText("gpsfix000001", 300), &rows, &count), -1);
        EXPECT_TRUE(m_log.Contains("Can't open database: still connecting to the database server"));
    }
    close(silent);
}

namespace {

// A self-signed certificate for 127.0.0.1 and its key, name.crt and
// name.key in folder; false when openssl fails.
bool MakeCertificate(const std::string& folder, const std::string& name) {
    const std::string path = folder + "/" + name;
    // The address is given as a subject alternative name so that a client connecting by IP can
    // match it. No passphrase is set on the key, so the server can load it unattended. Being
    // self-signed, the certificate can also serve as its own CA file.
    const std::string command =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 -keyout " +
        path + ".key -out " + path + ".crt >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

} // namespace

// With a CA file the store talks only to a server whose certificate that
// authority signed, and says why it refuses any other.
TEST(PgTlsTest, OnlyAServerSignedByTheGivenCaIsTrusted) {
    CLogCapture log;
    CScopedWorkDir dir;
    const std::string folder = dir.Path().string();
    ASSERT_TRUE(MakeCertificate(folder, "server"));
    ASSERT_TRUE(MakeCertificate(folder, "stranger"));
    // A cluster of its own, because another test relies on the shared server offering no TLS.
    CPgCluster cluster;
    ASSERT_TRUE(cluster.Running()) << cluster.Error();
    ASSERT_TRUE(cluster.UseTls(folder + "/server.crt", folder + "/server.key"));
    // The server's own certificate is accepted as its CA; a valid certificate of another key and a
    // file that is not there must both be refused.
    const struct {
        std::string caFile;
        bool trusted;
        const char* says;
    } cases[] = {
        {folder + "/server.crt", true, ""},
        {folder + "/stranger.crt", false, "certificate verify failed"},
        {folder + "/missing.crt", false, "does not exist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caFile);
        DbParams params = cluster.Params();
        params.caFile = c.caFile;
        CPgDatabase db;
        db.SetParams(params);
        ASSERT_TRUE(db.Open());
        log.Clear();
        // The first call that needs the server. Open succeeds in all three cases, so the
        // certificate's verdict shows here.
        EXPECT_EQ(db.CreateFixTable("gpsfix000001"), c.trusted);
        if (c.trusted) {
            const xGpsFix_t fix = Fix(1, 1);
            EXPECT_TRUE(db.InsertFixes("gpsfix000001", &fix, 1));
            CPgConnection side;
            ASSERT_TRUE(side.Connect(params, nullptr));
            // Asks the server about this very connection, so "t" shows that the same parameters
            // really lead to an encrypted session.
            EXPECT_EQ(
                side.Exec("SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()").Text(0, 0),
                "t");
            continue;
        }
        const std::vector<std::string> lines = log.Lines();
        // One failed call leaves one line, and that line has to hold both the reason and the CA
        // file, so the operator knows which file to look at.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("SQL Error: "), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(c.says), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("checked against the CA file " + c.caFile), std::string::npos)
            << lines[0];
    }
}
