// kovrin_proxy as a process: its options, its ports and access key from a
// settings file, a station that follows the simulator's terminals through
// it, each stop signal ending it with every acknowledged fix stored, and a
// PostgreSQL fix store that kovrin_export reads back.
#include "FakeStation.h"
#include "PgCluster.h"
#include "ProgramProcess.h"
#include "StoreUnderTest.h"
#include "protocol/Packet.h"
#include "protocol/PacketTypes.h"
#include "protocol/SocketFrameReader.h"
#include "server/TerminalCredentials.h"
#include "store/PgConnection.h"
#include "tools/sim/SimRunner.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

namespace {

namespace fs = std::filesystem;

// Runs the proxy binary as a child process and judges it by its exit status, its output and the
// fixes left in its store. The fixture puts credentials for four terminals and a settings file
// into a temporary folder; the settings ask for port 0, so a test first gets the real ports from
// ProxyPorts and then connects to them. The simulator runs inside the test process on its own
// thread. The tests that compare stored with acknowledged fixes signal the proxy, wait for it to
// exit, join the simulator thread and only then count, because both numbers move until that point.
constexpr uint32_t kFirst = 8100;
constexpr char kPass[] = "proc-pass";
// Goes into proxy.conf as access-key and into the hello record the station test sends, so the two
// have to stay the same text.
constexpr char kKey[] = "station-key-1";

class CTempFolder {
public:
    CTempFolder() {
        // mkdtemp overwrites the X characters in place, so it needs a writable buffer; the same
        // string then holds the finished path.
        std::string pattern = (fs::temp_directory_path() / "kovrin-proxy-XXXXXX").string();
        m_path = ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
    }
    ~CTempFolder() {
        // The overload with an error code does not throw, so a folder that can't be removed
        // doesn't end the test run from inside a destructor.
        std::error_code error;
        fs::remove_all(m_path, error);
    }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// Opens a blocking TCP connection to the port on 127.0.0.1. The caller owns the returned
// descriptor and closes it; -1 means the connection was refused or failed.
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

// Counts the rows of one terminal's table, whose name is gpsfix followed by the formatted serial.
// The result starts at -1 and changes only when the query gives a row, so a missing file or table
// is told apart from an empty table, which gives 0.
long StoredFixes(const std::string& database, uint32_t serial) {
    sqlite3* db = nullptr;
    long count = -1;
    // Read-only mode without the create flag fails on a missing file, so the check itself can't
    // bring an empty database into being.
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        const std::string sql = "SELECT COUNT(*) FROM gpsfix" + FormatSerial(serial);
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            count = sqlite3_column_int64(statement, 0);
        }
        // Comes before the close, since sqlite3_close refuses to close a connection that still has
        // open statements. After a failed prepare the pointer is null, which finalize ignores.
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return count;
}

class ProxyProgramTest : public testing::Test {
protected:
    void SetUp() override {
        CTerminalCredentials credentials(m_folder.Path() + "/terminals");
        // Serials 8100 to 8103 share one pass phrase. Tests that simulate fewer terminals start
        // from the same first serial and leave the others unused.
        for (uint32_t serial = kFirst; serial < kFirst + 4; ++serial) {
            ASSERT_TRUE(credentials.Add(serial, kPass));
        }
        // The stream is a temporary that is flushed and closed at the end of the statement, so the
        // whole file is on disk before a test starts the proxy. The comment line and the comment
        // after a value also take the settings reader through both forms.
        std::ofstream(m_folder.Path() + "/proxy.conf")
            << "# test settings\n"
            << "data-folder = " << m_folder.Path() << "\n"
            << "credentials = " << m_folder.Path() << "/terminals\n"
            << "terminal-port = 0\nstation-port = 0   # any free port\n"
            << "access-key = " << kKey << "\n";
    }

    std::vector<std::string> Args() { return {"--settings", m_folder.Path() + "/proxy.conf"}; }

    CTempFolder m_folder;
};

TEST_F(ProxyProgramTest, OptionsAreCheckedBeforeAnythingStarts) {
    // Each row gives the arguments, the expected exit status and a piece of the output. Asking for
    // help ends with 0 and a refused option with 2; the access key is refused as an argument
    // although the settings file may hold it.
    const struct {
        std::vector<std::string> args;
        int status;
        const char* says;
    } cases[] = {
        {{"--help"}, 0, "access-key"},
        {{"--terminal-port", "70000"}, 2, "terminal-port"},
        {{"--access-key", "x"}, 2, "settings file only"},
        {{"--settings", "/nonexistent/proxy.conf"}, 2, "/nonexistent/proxy.conf"},
        {{"--colour", "blue"}, 2, "unknown setting colour"},
    };
    for (const auto& c : cases) {
        CProgramProcess program(KOVRIN_PROXY_PATH, c.args);
        EXPECT_EQ(program.Wait(), c.status) << c.says;
        EXPECT_NE(program.Output().find(c.says), std::string::npos) << program.Output();
    }
}

TEST_F(ProxyProgramTest, EachStopSignalEndsItCleanly) {
    // SIGTERM is left to the tests below, which send it while the simulator is connected.
    for (int signal : {SIGINT, SIGHUP}) {
        CProgramProcess program(KOVRIN_PROXY_PATH, Args());
        int terminalPort = 0;
        int stationPort = 0;
        // The ports are awaited before the signal goes out, so that it meets a proxy that has
        // started. The default action of these signals would kill the process, and that is no exit
        // with status 0.
        ASSERT_TRUE(program.ProxyPorts(terminalPort, stationPort)) << program.Output();
        program.Signal(signal);
        EXPECT_EQ(program.Wait(), 0) << signal;
        EXPECT_NE(program.Output().find("every acknowledged fix is stored"), std::string::npos);
    }
}

TEST_F(ProxyProgramTest, StationFollowsTerminalsAndStopLosesNoAcknowledgedFix) {
    CProgramProcess program(KOVRIN_PROXY_PATH, Args());
    int terminalPort = 0;
    int stationPort = 0;
    ASSERT_TRUE(program.ProxyPorts(terminalPort, stationPort)) << program.Output();

    CSimOptions options;
    options.port = static_cast<uint16_t>(terminalPort);
    options.count = 4;
    options.firstSerial = kFirst;
    options.passPhrase = kPass;
    options.flood = true;
    options.fixesPerPacket = 20;
    options.progress = false;
    options.reconnectSeconds = 60;
    CSimRunner sim(options, CSimReport());
    std::string error;
    // A failure here leaves the test before the thread exists, so there is nothing to join yet.
    ASSERT_TRUE(sim.Resolve(error)) << error;
    std::atomic<bool> stop{false};
    // The thread uses sim and stop by reference, so it has to be joined before either goes out of
    // scope.
    std::thread simThread([&] { sim.Run(stop); });

    // A station with the key sees the four terminals.
    const int station = ConnectTo(stationPort);
    ASSERT_GE(station, 0);
    // Zeroed first because the record is sent whole, including what the two assignments below
    // leave untouched.
    xProxyHello_t hello = {};
    hello.magic = kProxyHelloMagic;
    SetTextField(hello.key, kKey);
    // The packet is built in memory first, so the complete greeting goes out in one send whose
    // length can be checked.
    CBufferSink greeting;
    WritePacket(CMD_HELLO, &hello, sizeof hello, greeting);
    // MSG_NOSIGNAL turns a connection the proxy has closed into an error return; without it
    // SIGPIPE would end the test process.
    ASSERT_EQ(::send(station, greeting.bytes.data(), greeting.bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(greeting.bytes.size()));
    CSocketFrameReader reader;
    reader.Attach(station);
    // A set, so that a terminal announced more than once still counts as one.
    std::set<uint32_t> seen;
    CFrame frame;
    // Frames of other types are read and passed over. The limit of 200 ends the loop when a
    // terminal is never announced while other traffic keeps arriving.
    for (int i = 0; i < 200 && seen.size() < 4; ++i) {
        ASSERT_EQ(reader.Read(frame, 10000), CSocketFrameReader::EResult::Frame);
        xProxyClientAdd_t add;
        if (frame.type == CMD_CLIENT_ADD &&
            ReadRecord(frame.payload.data(), frame.payload.size(), add)) {
            seen.insert(add.auth.serial);
        }
    }
    EXPECT_EQ(seen.size(), 4u);

    // Stopped in the middle of the flood.
    ASSERT_TRUE(WaitFor([&] { return sim.Stats().Counts().fixesAcked > 4000; }, 30000));
    // The simulator is still sending when the signal goes out and is told to stop only after the
    // proxy has exited. Stopping it first would leave no packets in flight and the test would
    // prove nothing about them.
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(), 0) << program.Output();
    stop = true;
    // After the join no more acknowledgements can be counted, so the number read below is final.
    simThread.join();
    ::close(station);
    // A fix may be stored and its ACK lost with the connection, never the reverse.
    const long acked = sim.Stats().Counts().fixesAcked;
    long stored = 0;
    for (uint32_t serial = kFirst; serial < kFirst + 4; ++serial) {
        const long fixes = StoredFixes(m_folder.Path() + "/gps.db", serial);
        // Also catches the -1 of a failed count, which would otherwise just lower the sum by one.
        EXPECT_GT(fixes, 0) << serial;
        stored += fixes;
    }
    EXPECT_GE(stored, acked);
    // Allows one packet without its acknowledgement for each terminal: 4 terminals with 20 fixes a
    // packet make 80. With 4100 fixes acknowledged, 4100 to 4180 stored would pass.
    EXPECT_LE(stored, acked + 4 * options.fixesPerPacket);
}

TEST_F(ProxyProgramTest, SessionDetailIsInTheLogOnlyWithTrace) {
    // Both passes use the fixture's folder and differ only in the extra argument, so a difference
    // in the log comes from --trace.
    for (const bool trace : {false, true}) {
        SCOPED_TRACE(trace ? "--trace" : "default");
        std::vector<std::string> args = Args();
        if (trace) {
            args.push_back("--trace");
        }
        CProgramProcess program(KOVRIN_PROXY_PATH, args);
        int terminalPort = 0;
        int stationPort = 0;
        ASSERT_TRUE(program.ProxyPorts(terminalPort, stationPort)) << program.Output();
        CSimOptions options;
        options.port = static_cast<uint16_t>(terminalPort);
        options.count = 1;
        options.firstSerial = kFirst;
        options.passPhrase = kPass;
        options.progress = false;
        CSimRunner sim(options, CSimReport());
        std::string error;
        ASSERT_TRUE(sim.Resolve(error)) << error;
        std::atomic<bool> stop{false};
        std::thread simThread([&] { sim.Run(stop); });
        // The relay state request is the last the session sends after a
        // login, each through the one send that writes a detail line.
        const bool asked = WaitFor(
            [&] {
                // One local copy serves both the find and the comparison with end(), as iterators
                // may only be compared within the same map.
                const CSimCounts counts = sim.Stats().Counts();
                const auto relays = counts.stationPackets.find(PACKET_ID_RELAYS);
                return counts.fixesAcked > 0 && relays != counts.stationPackets.end();
            },
            30000);
        program.Signal(SIGTERM);
        EXPECT_EQ(program.Wait(), 0);
        stop = true;
        simThread.join();
        // Checked only now because a failed ASSERT returns from the test at once, and destroying a
        // std::thread that is still joinable ends the process. The result of the wait is kept
        // until the proxy has exited and the thread is joined.
        ASSERT_TRUE(asked) << program.Output();
        const std::string output = program.Output();
        EXPECT_NE(output.find("every acknowledged fix is stored"), std::string::npos) << output;
        // Comparing presence with trace tests both directions: the text must be there with the
        // option and must be absent without it. The two checks below work the same way.
        EXPECT_EQ(output.find("CClientDevice::SendPacket: dev 0, dpkt id= 8") != std::string::npos,
                  trace)
            << output;
        EXPECT_EQ(output.find("size= ") != std::string::npos, trace) << output;
        EXPECT_EQ(output.find("Client logged in!") != std::string::npos, trace) << output;
    }
}

// The PostgreSQL counterpart of StoredFixes, over a connection of its own. COUNT(*) gives exactly
// one row, so any other number of rows is taken as a failed query and reported as -1, like a
// failed connection.
long StoredPgFixes(const DbParams& params, uint32_t serial) {
    CPgConnection side;
    if (!side.Connect(params, nullptr)) {
        return -1;
    }
    const CPgResult result = side.Exec("SELECT COUNT(*) FROM gpsfix" + FormatSerial(serial));
    return result.Rows() == 1 ? std::stol(result.Text(0, 0)) : -1;
}

TEST_F(ProxyProgramTest, FixesGoToAPostgresServerAndExportReadsThemBack) {
    ASSERT_TRUE(SharedPgCluster().Running()) << SharedPgCluster().Error();
    // The server is shared between tests, so this one works in a database of its own and its row
    // counts include nothing from elsewhere.
    const DbParams db = SharedPgCluster().NewDatabase();
    ASSERT_FALSE(db.database.empty());
    const std::string conf = m_folder.Path() + "/pg.conf";
    std::ofstream(conf) << "credentials = " << m_folder.Path() << "/terminals\n"
                        << "data-folder = " << m_folder.Path() << "\n"
                        << "terminal-port = 0\nstation-port = 0\n"
                        << "db-host = " << db.host << "\ndb-port = " << db.port << "\n"
                        << "db-name = " << db.database << "\ndb-user = " << db.user << "\n"
                        << "db-password = " << db.password << "\n";
    // The file holds the database password, so it is limited to its owner before the proxy is
    // started with it.
    ASSERT_EQ(::chmod(conf.c_str(), 0600), 0);

    CProgramProcess program(KOVRIN_PROXY_PATH, {"--settings", conf});
    int terminalPort = 0;
    int stationPort = 0;
    ASSERT_TRUE(program.ProxyPorts(terminalPort, stationPort)) << program.Output();
    // The start message has to name the database, host, port and user; further down the complete
    // output is searched to show that the password is not in it.
    EXPECT_NE(program.Output().find("Fix store: PostgreSQL database " + db.database + " on " +
                                    db.host + ":" + db.port + " as " + db.user),
              std::string::npos)
        << program.Output();

    CSimOptions options;
    options.port = static_cast<uint16_t>(terminalPort);
    options.count = 1;
    options.firstSerial = kFirst;
    options.passPhrase = kPass;
    options.flood = true;
    options.fixesPerPacket = 20;
    options.progress = false;
    options.reconnectSeconds = 60;
    CSimRunner sim(options, CSimReport());
    std::string error;
    ASSERT_TRUE(sim.Resolve(error)) << error;
    std::atomic<bool> stop{false};
    std::thread simThread([&] { sim.Run(stop); });
    // Kept in a variable and asserted after the join, so that a timeout still shuts down the proxy
    // and the thread in order.
    const bool acked = WaitFor([&] { return sim.Stats().Counts().fixesAcked > 200; }, 30000);
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(), 0) << program.Output();
    stop = true;
    simThread.join();
    ASSERT_TRUE(acked) << program.Output();
    EXPECT_EQ(program.Output().find(db.password), std::string::npos) << program.Output();
    // The settings name a data folder as well, so this shows that choosing PostgreSQL leaves no
    // SQLite file beside it.
    EXPECT_FALSE(fs::exists(m_folder.Path() + "/gps.db"));
    const long stored = StoredPgFixes(db, kFirst);
    // More than 200 fixes are acknowledged by now, so a count that failed with -1 can't pass.
    EXPECT_GE(stored, sim.Stats().Counts().fixesAcked);

    // The export takes its password from a file only its owner reads.
    const std::string passwordFile = m_folder.Path() + "/pgpass";
    std::ofstream(passwordFile) << db.password << "\n";
    ASSERT_EQ(::chmod(passwordFile.c_str(), 0600), 0);
    const std::string csv = m_folder.Path() + "/track.csv";
    // The range of a hundred years is meant to take in every stored fix whatever time it carries;
    // the line count below depends on none being filtered out.
    CProgramProcess exporter(KOVRIN_EXPORT_PATH,
                             {"--serial", std::to_string(kFirst), "--from", "2000-01-01", "--to",
                              "2100-01-01", "--output", csv, "--db-host", db.host, "--db-port",
                              db.port, "--db-name", db.database, "--db-user", db.user,
                              "--db-password-file", passwordFile});
    ASSERT_EQ(exporter.Wait(), 0) << exporter.Output();
    std::ifstream written(csv);
    long lines = 0;
    for (std::string line; std::getline(written, line);) {
        ++lines;
    }
    EXPECT_EQ(lines, stored + 1); // a header row, then one row a fix

    // A password file others may read is refused before any connection.
    ASSERT_EQ(::chmod(passwordFile.c_str(), 0644), 0);
    CProgramProcess exposed(KOVRIN_EXPORT_PATH,
                            {"--serial", std::to_string(kFirst), "--range", "today", "--output",
                             csv, "--db-host", db.host, "--db-password-file", passwordFile});
    // The refusal ends with status 1, and its message has to tell the user the mode that would be
    // accepted.
    EXPECT_EQ(exposed.Wait(), 1);
    EXPECT_NE(exposed.Output().find("chmod 600"), std::string::npos) << exposed.Output();
}

} // namespace
