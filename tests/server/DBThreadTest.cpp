// The fix writer over real loopback sessions and a real gps.db in a
// temporary working directory.
#include "server/DBThread.h"

#include "protocol/PacketTypes.h"
#include "protocol/Records.h"
#include "server/ClientDevice.h"
#include "server/ClientDeviceCollection.h"
#include "server/MtServer.h"
#include "server/TerminalCredentials.h"
#include "store/Database.h"
#include "store/FixStatements.h"

#include "LogCapture.h"
#include "TestTerminal.h"
#include "tests/store/ScopedWorkDir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

namespace {

constexpr char kPassPhrase[] = "secret";
constexpr int kGuardMs = 10000; // only guards against hangs

bool WaitUntil(const std::function<bool()>& done, int timeoutMs = kGuardMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Fix number i of a terminal: its latitude tells the arrival order.
xGpsFix_t NumberedFix(int i) {
    return xGpsFix_t{static_cast<uint32_t>(1000 + i), static_cast<float>(i), 20, 100, 5, 1};
}

// A terminal on loopback: logs in, sends fix packets and waits for their ACKs.
class CFixTerminal {
public:
    bool Connect(int port) { return m_terminal.Connect(port); }

    bool Login(uint32_t serial) {
        return m_terminal.SendLogin(serial, kPassPhrase) &&
               m_terminal.ReadAck(kGuardMs) == ACK_CODE_AUTH;
    }

    // Sends fixes first..first+count-1 in packets of perPacket; true when
    // every packet was acknowledged within waitMs.
    bool SendFixes(int first, int count, int perPacket, int waitMs = kGuardMs) {
        for (int at = first; at < first + count; at += perPacket) {
            std::vector<xGpsFix_t> packet;
            for (int i = at; i < std::min(first + count, at + perPacket); ++i) {
                packet.push_back(NumberedFix(i));
            }
            if (!m_terminal.SendFixes(packet) || m_terminal.ReadAck(waitMs) != ACK_CODE_FIX) {
                return false;
            }
        }
        return true;
    }

    void Close() { m_terminal.Close(); }

private:
    CTestTerminal m_terminal;
};

// What gps.db holds, read through a connection of its own.
class CStoredFixes {
public:
    CStoredFixes() {
        sqlite3_open("gps.db", &m_conn);
        sqlite3_busy_timeout(m_conn, kGuardMs);
    }
    ~CStoredFixes() { sqlite3_close(m_conn); }
    CStoredFixes(const CStoredFixes&) = delete;
    CStoredFixes& operator=(const CStoredFixes&) = delete;

    // Latitudes of a terminal's rows in id order (empty when no table).
    std::vector<int> Numbers(uint32_t serial) {
        std::vector<int> numbers;
        sqlite3_stmt* statement = nullptr;
        const std::string query = "SELECT Latitude FROM " + FixTableName(serial) + " ORDER BY id";
        if (sqlite3_prepare_v2(m_conn, query.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
            while (sqlite3_step(statement) == SQLITE_ROW) {
                numbers.push_back(sqlite3_column_int(statement, 0));
            }
        }
        sqlite3_finalize(statement);
        return numbers;
    }
    size_t Count(uint32_t serial) { return Numbers(serial).size(); }
    bool Exec(const std::string& sql) {
        return sqlite3_exec(m_conn, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }

private:
    sqlite3* m_conn = nullptr;
};

std::vector<int> Range(int first, int count) {
    std::vector<int> numbers;
    for (int i = first; i < first + count; ++i) {
        numbers.push_back(i);
    }
    return numbers;
}

class FixWriterTest : public testing::Test {
protected:
    FixWriterTest() : m_credentials((m_dir.Path() / "terminals").string()) {
        m_timing.loginPauseMs = 10;
        m_timing.acceptWaitMs = 100;
        // Passes come from WakeFixWriter, a full queue or Stop, never from the clock.
        m_timing.fixWriter.passPeriodMs = 60000;
        m_timing.fixWriter.openRetryPauseMs = 10;
    }

    ~FixWriterTest() override {
        if (m_server != nullptr) {
            m_server->Stop();
        }
    }

    // Starts the server; the writer's first pass has run when it returns.
    void StartServer() {
        for (uint32_t serial : {42u, 43u, 44u, 1234567u}) {
            ASSERT_TRUE(m_credentials.Add(serial, kPassPhrase));
        }
        m_server = std::make_unique<CMtServer>(m_registry, m_credentials, nullptr, m_timing);
        ASSERT_TRUE(m_server->SetDb(&m_db));
        ASSERT_EQ(m_server->Start(0), 0);
        m_port = m_server->WaitForListening(kGuardMs);
        ASSERT_GT(m_port, 0);
        ASSERT_TRUE(WaitUntil([this] { return m_trace.Contains("CMtServer::DBThreadFunc"); }));
        ASSERT_TRUE(WaitUntil([this] { return m_db.IsOpen(); }));
    }

    void Connect(CFixTerminal& terminal, uint32_t serial) {
        ASSERT_TRUE(terminal.Connect(m_port));
        ASSERT_TRUE(terminal.Login(serial));
    }

    // Asks for a pass and waits until it has looked at `sessions` sessions.
    void RunPass(int sessions = 1) {
        const int before = m_trace.Count("CDBThread::Entry: len=");
        m_server->WakeFixWriter();
        ASSERT_TRUE(WaitUntil(
            [&] { return m_trace.Count("CDBThread::Entry: len=") >= before + sessions; }));
    }

    CScopedWorkDir m_dir;
    CTraceCapture m_trace;
    CLogCapture m_log;
    CDatabase m_db;
    CClientDeviceCollection m_registry;
    CTerminalCredentials m_credentials;
    CServerTiming m_timing;
    std::unique_ptr<CMtServer> m_server;
    int m_port = 0;
};

} // namespace

TEST_F(FixWriterTest, FortyFiveQueuedFixesAreWrittenAsTwentyTwentyAndFiveInOnePass) {
    StartServer();
    CFixTerminal terminal;
    Connect(terminal, 42);
    ASSERT_TRUE(terminal.SendFixes(0, 45, 15));
    m_trace.Clear();
    RunPass();
    CStoredFixes stored;
    ASSERT_TRUE(WaitUntil([&] { return stored.Count(42) == 45; }));
    EXPECT_EQ(stored.Numbers(42), Range(0, 45));
    std::vector<std::string> saved;
    for (const auto& line : m_trace.Lines()) {
        if (line.find("fixes saved to DB") != std::string::npos) {
            saved.push_back(line);
        }
    }
    EXPECT_EQ(saved, (std::vector<std::string>{"Device[0] - fixes saved to DB. len1=45, len2=25",
                                               "Device[0] - fixes saved to DB. len1=25, len2=5",
                                               "Device[0] - fixes saved to DB. len1=5, len2=0"}));
    EXPECT_TRUE(m_trace.Contains("Created table gpsfix000042 (0)"));
}

TEST_F(FixWriterTest, NineteenFixesWaitAndTheTwentiethGetsAllWritten) {
    StartServer();
    CFixTerminal terminal;
    Connect(terminal, 42);
    ASSERT_TRUE(terminal.SendFixes(0, 19, 19));
    RunPass();
    EXPECT_TRUE(m_trace.Contains("CDBThread::Entry: len= 19"));
    CStoredFixes stored;
    EXPECT_EQ(stored.Count(42), 0u);
    ASSERT_TRUE(terminal.SendFixes(19, 1, 1));
    RunPass();
    ASSERT_TRUE(WaitUntil([&] { return stored.Count(42) == 20; }));
    EXPECT_EQ(stored.Numbers(42), Range(0, 20));
}

TEST_F(FixWriterTest, ASessionThatSendsFiveAndDisconnectsHasThemWritten) {
    StartServer();
    CFixTerminal terminal;
    // Its table does not exist yet when it ends: the pass creates it from the
    // serial all the same.
    Connect(terminal, 1234567);
    ASSERT_TRUE(terminal.SendFixes(0, 5, 5));
    terminal.Close();
    std::shared_ptr<CClientDevice> device = m_server->GetDevice(0);
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return !device->m_active; }));
    EXPECT_FALSE(device->m_tableCreated);
    RunPass();
    CStoredFixes stored;
    ASSERT_TRUE(WaitUntil([&] { return stored.Count(1234567) == 5; }));
    EXPECT_EQ(stored.Numbers(1234567), Range(0, 5));
    EXPECT_TRUE(m_trace.Contains("Created table gpsfix1234567 (0)"));
}

TEST_F(FixWriterTest, AnEndedSessionKeepsItsSlotUntilItsFixesAreStored) {
    StartServer();
    CFixTerminal first;
    Connect(first, 42);
    ASSERT_TRUE(first.SendFixes(0, 5, 5));
    first.Close();
    ASSERT_TRUE(WaitUntil([&] { return !m_server->GetDevice(0)->m_active; }));
    // The next connection's sweep finds the ended session with fixes still
    // queued: it keeps the slot and asks the writer for a pass.
    CFixTerminal second;
    Connect(second, 43);
    CStoredFixes stored;
    ASSERT_TRUE(WaitUntil([&] { return stored.Count(42) == 5; }));
    EXPECT_EQ(stored.Numbers(42), Range(0, 5));
    EXPECT_NE(m_server->GetDevice(1), nullptr);
    // Stored, the session goes at the sweep after the next accept.
    EXPECT_FALSE(m_trace.Contains("Deleted device 0"));
    CFixTerminal third;
    Connect(third, 44);
    EXPECT_TRUE(WaitUntil([&] { return m_trace.Contains("Deleted device 0"); }));
}

TEST_F(FixWriterTest, TwoHundredFiftyFixesBetweenTwoPassesAreAllStored) {
    StartServer();
    CFixTerminal terminal;
    Connect(terminal, 42);
    // The queue holds 200: the session asks for an early pass and the
    // terminal waits for its ACK until there is room.
    ASSERT_TRUE(terminal.SendFixes(0, 250, 10));
    RunPass();
    CStoredFixes stored;
    ASSERT_TRUE(WaitUntil([&] { return stored.Count(42) == 250; }));
    EXPECT_EQ(stored.Numbers(42), Range(0, 250));
}

TEST_F(FixWriterTest, FixesTheStoreRefusesAreKeptAndWrittenInOrderLater) {
    CStoredFixes stored;
    ASSERT_TRUE(stored.Exec(CreateFixTableText("gpsfix000042")));
    ASSERT_TRUE(stored.Exec("CREATE TABLE block (x INTEGER); INSERT INTO block VALUES (1);"));
    ASSERT_TRUE(stored.Exec("CREATE TRIGGER refuse BEFORE INSERT ON gpsfix000042 WHEN "
                            "NEW.Latitude >= 7 AND EXISTS (SELECT 1 FROM block) BEGIN "
                            "SELECT RAISE(ABORT, 'blocked'); END;"));
    StartServer();
    CFixTerminal terminal;
    Connect(terminal, 42);
    ASSERT_TRUE(terminal.SendFixes(0, 25, 5));
    RunPass();
    ASSERT_TRUE(WaitUntil([&] { return m_log.Contains("SQL Error: blocked"); }));
    EXPECT_EQ(stored.Numbers(42), Range(0, 7));

    ASSERT_TRUE(stored.Exec("DELETE FROM block;"));
    terminal.Close();
    ASSERT_TRUE(WaitUntil([&] { return !m_server->GetDevice(0)->m_active; }));
    ASSERT_TRUE(WaitUntil([&] {
        m_server->WakeFixWriter();
        return stored.Count(42) == 25;
    }));
    EXPECT_EQ(stored.Numbers(42), Range(0, 25));
}

TEST_F(FixWriterTest, ATableDroppedBehindTheStationsBackIsMadeAgain) {
    StartServer();
    CFixTerminal terminal;
    Connect(terminal, 42);
    ASSERT_TRUE(terminal.SendFixes(0, 20, 10));
    RunPass();
    CStoredFixes stored;
    ASSERT_TRUE(WaitUntil([&] { return stored.Count(42) == 20; }));
    ASSERT_TRUE(stored.Exec("DROP TABLE gpsfix000042;"));
    ASSERT_TRUE(terminal.SendFixes(20, 20, 10));
    // Refused (no such table) and kept, the table made again, the kept
    // fixes written: a few passes.
    ASSERT_TRUE(WaitUntil([&] {
        m_server->WakeFixWriter();
        return stored.Count(42) == 20;
    }));
    EXPECT_TRUE(m_log.Contains("SQL Error: no such table: gpsfix000042"));
    EXPECT_EQ(stored.Numbers(42), Range(20, 20));
}

TEST_F(FixWriterTest, ALockedFileEndsThePassAtItsFirstRefusal) {
    m_db.SetBusyTimeout(20);
    StartServer();
    CFixTerminal terminals[2];
    Connect(terminals[0], 42);
    Connect(terminals[1], 43);
    RunPass(2); // creates both tables
    ASSERT_TRUE(terminals[0].SendFixes(0, 20, 10));
    ASSERT_TRUE(terminals[1].SendFixes(0, 20, 10));
    CStoredFixes stored;
    ASSERT_TRUE(stored.Exec("BEGIN EXCLUSIVE;"));
    m_log.Clear();
    m_server->WakeFixWriter();
    ASSERT_TRUE(WaitUntil([&] { return m_log.Contains("SQL Error: database is locked"); }));
    // The pass has ended without trying the second terminal.
    {
        std::lock_guard<std::mutex> passDone(m_server->m_mutex);
        EXPECT_EQ(m_server->m_devices[0]->m_fixQueue.Count(), 0u); // kept by the writer
        EXPECT_EQ(m_server->m_devices[1]->m_fixQueue.Count(), 20u);
    }
    EXPECT_EQ(m_log.Count("SQL Error"), 1);
    ASSERT_TRUE(stored.Exec("COMMIT;"));
    ASSERT_TRUE(WaitUntil([&] {
        m_server->WakeFixWriter();
        return stored.Count(42) == 20 && stored.Count(43) == 20;
    }));
    EXPECT_EQ(stored.Numbers(42), Range(0, 20));
    EXPECT_EQ(stored.Numbers(43), Range(0, 20));
}

TEST_F(FixWriterTest, FixesQueuedAtStopAreAllStored) {
    StartServer();
    CFixTerminal terminals[3];
    const uint32_t serials[3] = {42, 43, 44};
    for (int t = 0; t < 3; ++t) {
        Connect(terminals[t], serials[t]);
        ASSERT_TRUE(terminals[t].SendFixes(0, 7 + t * 20, 9));
    }
    EXPECT_TRUE(m_server->Stop());
    m_server.reset();
    CStoredFixes stored;
    for (int t = 0; t < 3; ++t) {
        EXPECT_EQ(stored.Numbers(serials[t]), Range(0, 7 + t * 20)) << serials[t];
    }
}

TEST_F(FixWriterTest, StoresFromTheStoresOpeningToItsLastPass) {
    CMtServer server(m_registry, m_credentials, nullptr, m_timing);
    ASSERT_TRUE(server.SetDb(&m_db));
    CDBThread writer(&server, m_timing.fixWriter);
    EXPECT_FALSE(writer.IsStoring());
    ASSERT_TRUE(writer.Start());
    ASSERT_TRUE(WaitUntil([&] { return writer.IsStoring(); }));
    EXPECT_TRUE(m_db.IsOpen());
    writer.StopAndFlush();
    EXPECT_FALSE(writer.IsStoring());
    EXPECT_FALSE(writer.HasGivenUp());
}

TEST_F(FixWriterTest, AnUnopenableStoreEndsTheWriterAfterItsSeventhAttempt) {
    std::filesystem::create_directory("gps.db");
    CMtServer server(m_registry, m_credentials, nullptr, m_timing);
    ASSERT_TRUE(server.SetDb(&m_db));
    CDBThread writer(&server, m_timing.fixWriter);
    ASSERT_TRUE(writer.Start());
    ASSERT_TRUE(WaitUntil([&] { return writer.HasGivenUp(); }));
    EXPECT_FALSE(writer.IsStoring());
    writer.StopAndFlush();
    EXPECT_EQ(m_trace.Count("CMtServer::DBThreadFunc: could notestabilish connection to DB\n"), 7);
    EXPECT_EQ(m_log.Count("Can't open database: "), 7);
    EXPECT_FALSE(m_db.IsOpen());
}

TEST_F(FixWriterTest, WithoutAStoreTheWriterEndsAtOnce) {
    CMtServer server(m_registry, m_credentials, nullptr, m_timing);
    CDBThread writer(&server, m_timing.fixWriter);
    ASSERT_TRUE(writer.Start());
    ASSERT_TRUE(WaitUntil([&] { return writer.HasGivenUp(); }));
    EXPECT_TRUE(
        m_trace.Contains("CMtServer::DBThreadFunc: DB not attached (call SetDb() first)\n"));
}

TEST_F(FixWriterTest, WithTheStoreUnopenableNoFixIsAcknowledged) {
    std::filesystem::create_directory("gps.db");
    for (uint32_t serial : {42u}) {
        ASSERT_TRUE(m_credentials.Add(serial, kPassPhrase));
    }
    m_server = std::make_unique<CMtServer>(m_registry, m_credentials, nullptr, m_timing);
    ASSERT_TRUE(m_server->SetDb(&m_db));
    m_server->Start(0);
    m_port = m_server->WaitForListening(kGuardMs);
    ASSERT_GT(m_port, 0);
    CFixTerminal terminal;
    Connect(terminal, 42);
    // The terminal keeps its fixes: none is acknowledged into a queue that
    // could never be stored.
    EXPECT_FALSE(terminal.SendFixes(0, 1, 1, 1000));
    EXPECT_TRUE(m_server->GetDevice(0)->m_active);
    EXPECT_EQ(m_server->GetDevice(0)->m_fixQueue.Count(), 0u);
}
