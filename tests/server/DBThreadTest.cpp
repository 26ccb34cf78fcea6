// The fix writer over real loopback sessions and a real gps.db in a
// temporary working directory. A fix packet is acknowledged only once its
// fixes are committed, so the tests read gps.db right after an ACK.
#include "server/DBThread.h"

#include "protocol/PacketTypes.h"
#include "protocol/Records.h"
#include "server/ClientDevice.h"
#include "server/ClientDeviceCollection.h"
#include "server/MtServer.h"
#include "server/ServerEvents.h"
#include "server/TerminalCredentials.h"
#include "store/Database.h"
#include "store/FixStatements.h"
#include "store/PgConnection.h"
#include "store/PgDatabase.h"

#include "LogCapture.h"
#include "PgCluster.h"
#include "ServerOnStore.h"
#include "StoreUnderTest.h"
#include "TestTerminal.h"
#include "Wait.h"
#include "tests/store/ScopedWorkDir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

namespace {

constexpr const char* kPassPhrase = CServerOnStore::kPassPhrase;
constexpr int kGuardMs = kHangGuardMs;

// Fix number i of a terminal: its latitude tells the arrival order.
xGpsFix_t NumberedFix(int i) {
    return xGpsFix_t{static_cast<uint32_t>(1000 + i), static_cast<float>(i), 20, 100, 5, 1};
}

std::vector<xGpsFix_t> NumberedFixes(int first, int count) {
    std::vector<xGpsFix_t> fixes;
    for (int i = first; i < first + count; ++i) {
        fixes.push_back(NumberedFix(i));
    }
    return fixes;
}

// A terminal on loopback: logs in, sends fix packets and reads their ACKs.
class CFixTerminal {
public:
    bool Connect(int port) { return m_terminal.Connect(port); }

    bool Login(uint32_t serial) {
        return m_terminal.SendLogin(serial, kPassPhrase) &&
               m_terminal.ReadAck(kGuardMs) == ACK_CODE_AUTH;
    }

    // Sends fixes first..first+count-1 in packets of perPacket, each after
    // the ACK of the one before; true when every packet was acknowledged
    // within waitMs.
    bool SendFixes(int first, int count, int perPacket, int waitMs = kGuardMs) {
        for (int at = first; at < first + count; at += perPacket) {
            if (!SendPackets(at, std::min(perPacket, first + count - at), perPacket) ||
                m_terminal.ReadAck(waitMs) != ACK_CODE_FIX) {
                return false;
            }
        }
        return true;
    }

    // Sends the packets one after the other without waiting for ACKs.
    bool SendPackets(int first, int count, int perPacket) {
        for (int at = first; at < first + count; at += perPacket) {
            if (!m_terminal.SendFixes(NumberedFixes(at, std::min(perPacket, first + count - at)))) {
                return false;
            }
        }
        return true;
    }

    bool Send(int type, const std::vector<uint8_t>& payload) {
        return m_terminal.Send(type, payload.data(), static_cast<int>(payload.size()));
    }

    // A fix packet too short for one fix.
    bool SendEmptyPacket() {
        const uint8_t bytes[10] = {};
        return m_terminal.Send(PACKET_ID_GPS_FIX, bytes, sizeof bytes);
    }

    bool ReadFixAck() { return m_terminal.ReadAck(kGuardMs) == ACK_CODE_FIX; }

    // True when a fix ACK has already arrived (other frames are skipped).
    bool FixAckArrived() {
        CTestFrame frame;
        while (m_terminal.Read(frame, 0)) {
            if (frame.type == PACKET_ID_ACK && frame.AckCode() == ACK_CODE_FIX) {
                return true;
            }
        }
        return false;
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

// The fix writer's notices of committed fixes, as the windows get them.
class CStoredNotices : public CServerEvents {
public:
    void OnFixesStored(const std::vector<uint32_t>& serials) override { m_notices.Add(serials); }
    CRecorder<std::vector<uint32_t>> m_notices;
};

class FixWriterTest : public testing::Test {
protected:
    // Starts the server; the writer's first pass has run when it returns.
    void StartServer() { m_host.Start(m_db, &m_events, {42, 43, 44, 1234567}); }

    void Connect(CFixTerminal& terminal, uint32_t serial) {
        ASSERT_TRUE(terminal.Connect(m_port));
        ASSERT_TRUE(terminal.Login(serial));
    }

    CScopedWorkDir m_dir;
    CTraceCapture m_trace;
    CLogCapture m_log;
    CDatabase m_db;
    CStoredNotices m_events;
    CServerOnStore m_host{m_dir.Path()};
    CServerTiming& m_timing = m_host.m_timing;
    CClientDeviceCollection& m_registry = m_host.m_registry;
    CTerminalCredentials& m_credentials = m_host.m_credentials;
    std::unique_ptr<CMtServer>& m_server = m_host.m_server;
    const int& m_port = m_host.m_port;
};

} // namespace

TEST_F(FixWriterTest, FixesOfEveryTerminalAreCommittedInOneTransaction) {
    m_db.SetBusyTimeout(20);
    ASSERT_NO_FATAL_FAILURE(StartServer());
    const uint32_t serials[3] = {42, 43, 44};
    CFixTerminal terminals[3];
    for (int t = 0; t < 3; ++t) {
        Connect(terminals[t], serials[t]);
    }
    // Held back by another program's lock until the writer holds all three.
    CStoredFixes stored;
    ASSERT_TRUE(stored.Exec("BEGIN EXCLUSIVE;"));
    for (int t = 0; t < 3; ++t) {
        ASSERT_TRUE(terminals[t].SendPackets(0, 10 * (t + 1), 10 * (t + 1)));
    }
    ASSERT_TRUE(m_host.WaitWriterHolds(60));
    ASSERT_TRUE(stored.Exec("COMMIT;"));
    for (CFixTerminal& terminal : terminals) {
        ASSERT_TRUE(terminal.ReadFixAck());
    }
    for (int t = 0; t < 3; ++t) {
        EXPECT_EQ(stored.Numbers(serials[t]), Range(0, 10 * (t + 1)));
    }
    // The windows hear of the commit once, with every terminal in it (in the
    // order the writer took them). The notice follows the commit, not the
    // acknowledgements: a terminal may read its ACK before a window hears.
    ASSERT_TRUE(m_events.m_notices.WaitForCount(1));
    std::vector<std::vector<uint32_t>> notices = m_events.m_notices.Items();
    ASSERT_EQ(notices.size(), 1u);
    std::sort(notices[0].begin(), notices[0].end());
    EXPECT_EQ(notices[0], (std::vector<uint32_t>{42, 43, 44}));
}

TEST_F(FixWriterTest, APacketWithoutFixesIsAcknowledgedAfterThoseBeforeIt) {
    m_db.SetBusyTimeout(20);
    ASSERT_NO_FATAL_FAILURE(StartServer());
    CFixTerminal terminal;
    Connect(terminal, 42);
    ASSERT_TRUE(terminal.SendEmptyPacket());
    ASSERT_TRUE(terminal.ReadFixAck());
    CStoredFixes stored;
    ASSERT_TRUE(stored.Exec("BEGIN EXCLUSIVE;"));
    ASSERT_TRUE(terminal.SendPackets(0, 5, 5));
    ASSERT_TRUE(terminal.SendEmptyPacket());
    // Too short for a fix, the packet is kept as a rejected packet: the
    // writer holds the five fixes while the lock holds their commit, and the
    // packet behind them, or the session holds it until they are stored.
    ASSERT_TRUE(WaitUntil([&] {
        const CWriterHolds holds = m_server->FixWriterHolds();
        return holds.fixes == 5 && (holds.rejected == 1 || !m_server->FixWriterHasTakenAll());
    }));
    EXPECT_FALSE(terminal.FixAckArrived());
    ASSERT_TRUE(stored.Exec("COMMIT;"));
    ASSERT_TRUE(terminal.ReadFixAck());
    ASSERT_TRUE(terminal.ReadFixAck());
    EXPECT_EQ(stored.Numbers(42), Range(0, 5));
}

TEST_F(FixWriterTest, FixesATableRefusesAreKeptAndWrittenInOrderLater) {
    CStoredFixes stored;
    ASSERT_TRUE(stored.Exec(CreateFixTableText("gpsfix000042")));
    ASSERT_TRUE(stored.Exec("CREATE TABLE block (x INTEGER); INSERT INTO block VALUES (1);"));
    ASSERT_TRUE(stored.Exec("CREATE TRIGGER refuse BEFORE INSERT ON gpsfix000042 WHEN "
                            "NEW.Latitude >= 7 AND EXISTS (SELECT 1 FROM block) BEGIN "
                            "SELECT RAISE(ABORT, 'blocked'); END;"));
    ASSERT_NO_FATAL_FAILURE(StartServer());
    CFixTerminal terminal;
    Connect(terminal, 42);
    CFixTerminal other;
    Connect(other, 43);
    ASSERT_TRUE(terminal.SendPackets(0, 25, 5));
    ASSERT_TRUE(terminal.ReadFixAck());
    ASSERT_TRUE(WaitUntil([&] { return stored.Count(42) == 7; }));
    EXPECT_EQ(stored.Numbers(42), Range(0, 7));
    EXPECT_TRUE(m_log.Contains("SQL Error: blocked"));
    // The second packet is stored in part: no ACK yet. Other terminals'
    // fixes go on.
    EXPECT_FALSE(terminal.FixAckArrived());
    ASSERT_TRUE(other.SendFixes(0, 5, 5));
    EXPECT_EQ(stored.Numbers(43), Range(0, 5));

    ASSERT_TRUE(stored.Exec("DELETE FROM block;"));
    for (int packet = 2; packet <= 5; ++packet) {
        ASSERT_TRUE(terminal.ReadFixAck()) << packet;
    }
    EXPECT_EQ(stored.Numbers(42), Range(0, 25));
}

TEST_F(FixWriterTest, AnEndedSessionFreesItsSlotAndItsQueuedFixesAreStoredLater) {
    CStoredFixes stored;
    ASSERT_TRUE(stored.Exec(CreateFixTableText("gpsfix000042")));
    ASSERT_TRUE(stored.Exec("CREATE TABLE block (x INTEGER); INSERT INTO block VALUES (1);"));
    ASSERT_TRUE(stored.Exec("CREATE TRIGGER refuse BEFORE INSERT ON gpsfix000042 WHEN "
                            "NEW.Latitude >= 2 AND EXISTS (SELECT 1 FROM block) BEGIN "
                            "SELECT RAISE(ABORT, 'blocked'); END;"));
    // Two slots: a third terminal is served only if the ended session's
    // slot is freed, whichever slot the listener has reserved meanwhile.
    m_host.m_slots = 2;
    ASSERT_NO_FATAL_FAILURE(StartServer());
    CFixTerminal first;
    Connect(first, 42);
    // The writer holds the refused packet; the next one waits in the queue
    // behind it when the session ends.
    ASSERT_TRUE(first.SendPackets(0, 5, 5));
    ASSERT_TRUE(WaitUntil([&] { return m_log.Contains("SQL Error: blocked"); }));
    ASSERT_TRUE(first.SendPackets(5, 5, 5));
    std::shared_ptr<CClientDevice> ended = m_server->GetDevice(0);
    ASSERT_TRUE(WaitUntil([&] { return ended->m_fixQueue.Count() == 5; }));
    first.Close();
    ASSERT_TRUE(WaitUntil([&] { return !ended->m_active; }));
    ended.reset();
    // The listener's sweep after an accept frees the slot while the store
    // still refuses; the writer keeps the fixes. The freed slot serves a
    // terminal: both others are served at once.
    CFixTerminal second;
    ASSERT_NO_FATAL_FAILURE(Connect(second, 43));
    CFixTerminal third;
    ASSERT_NO_FATAL_FAILURE(Connect(third, 44));
    EXPECT_NE(m_server->FindTerminal(43), nullptr);
    EXPECT_NE(m_server->FindTerminal(44), nullptr);
    ASSERT_TRUE(stored.Exec("DELETE FROM block;"));
    ASSERT_TRUE(WaitUntil([&] { return stored.Count(42) == 10; }));
    EXPECT_EQ(stored.Numbers(42), Range(0, 10));
}

TEST_F(FixWriterTest, ALockedFileHoldsBackEveryAcknowledgementAndIsLoggedOnce) {
    m_db.SetBusyTimeout(20);
    ASSERT_NO_FATAL_FAILURE(StartServer());
    CFixTerminal terminals[2];
    Connect(terminals[0], 42);
    Connect(terminals[1], 43);
    CStoredFixes stored;
    ASSERT_TRUE(stored.Exec("BEGIN EXCLUSIVE;"));
    m_log.Clear();
    ASSERT_TRUE(terminals[0].SendPackets(0, 20, 10));
    ASSERT_TRUE(terminals[1].SendPackets(0, 20, 10));
    // Tried again and again, refused each time, said once.
    ASSERT_TRUE(WaitUntil([&] { return m_trace.Count("refused the transaction") >= 3; }));
    EXPECT_FALSE(terminals[0].FixAckArrived());
    EXPECT_FALSE(terminals[1].FixAckArrived());
    EXPECT_EQ(m_log.Count("CDBThread: the fix store refuses writes (database is locked); fixes "
                          "wait unacknowledged"),
              1);
    ASSERT_TRUE(stored.Exec("COMMIT;"));
    for (CFixTerminal& terminal : terminals) {
        ASSERT_TRUE(terminal.ReadFixAck());
        ASSERT_TRUE(terminal.ReadFixAck());
    }
    EXPECT_EQ(stored.Numbers(42), Range(0, 20));
    EXPECT_EQ(stored.Numbers(43), Range(0, 20));
    // Said once the pass that committed is over, which may be after the ACKs.
    EXPECT_TRUE(
        WaitUntil([&] { return m_log.Count("CDBThread: the fix store takes writes again") > 0; }));
    EXPECT_EQ(m_log.Count("CDBThread: the fix store takes writes again"), 1);
    EXPECT_EQ(m_log.Count("refuses writes"), 1);
}

TEST_F(FixWriterTest, StopStoresFixesTheStoreRefusedBefore) {
    m_db.SetBusyTimeout(20);
    // The next regular try would come only after a minute.
    m_timing.fixWriter.openRetryPauseMs = 60000;
    ASSERT_NO_FATAL_FAILURE(StartServer());
    CFixTerminal terminal;
    Connect(terminal, 42);
    CStoredFixes stored;
    ASSERT_TRUE(stored.Exec("BEGIN EXCLUSIVE;"));
    ASSERT_TRUE(terminal.SendPackets(0, 5, 5));
    ASSERT_TRUE(WaitUntil([&] { return m_trace.Contains("refused the transaction"); }));
    ASSERT_TRUE(stored.Exec("COMMIT;"));
    EXPECT_TRUE(m_server->Stop());
    m_server.reset();
    EXPECT_EQ(stored.Numbers(42), Range(0, 5));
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
    // Seven attempts, each one told to the operator.
    EXPECT_EQ(m_log.Count("Can't open database: "), 7);
    EXPECT_FALSE(m_db.IsOpen());
}

TEST_F(FixWriterTest, WithoutAStoreTheWriterEndsAtOnce) {
    CMtServer server(m_registry, m_credentials, nullptr, m_timing);
    CDBThread writer(&server, m_timing.fixWriter);
    ASSERT_TRUE(writer.Start());
    ASSERT_TRUE(WaitUntil([&] { return writer.HasGivenUp(); }));
    EXPECT_FALSE(writer.IsStoring());
}

TEST_F(FixWriterTest, WithTheStoreUnopenableNoFixIsAcknowledged) {
    std::filesystem::create_directory("gps.db");
    ASSERT_NO_FATAL_FAILURE(m_host.Start(m_db, nullptr, {42}, false));
    CFixTerminal terminal;
    Connect(terminal, 42);
    // The terminal keeps its fixes: none is acknowledged into a queue that
    // could never be stored. The session says so once the writer has given up.
    ASSERT_TRUE(terminal.SendPackets(0, 1, 1));
    ASSERT_TRUE(m_log.WaitFor(
        "Device 0: the fix store is unavailable; packet of 1 fix(es) not acknowledged"));
    EXPECT_FALSE(terminal.FixAckArrived());
    EXPECT_TRUE(m_server->GetDevice(0)->m_active);
    EXPECT_EQ(m_server->GetDevice(0)->m_fixQueue.Count(), 0u);
}

namespace {

// The fix store's outages as the status bar would show them.
class CStoreStateEvents : public CServerEvents {
public:
    void OnFixStoreState(bool writable, const std::string& reason) override {
        m_states.Add(writable ? "writable" : "refusing: " + reason);
    }
    std::vector<std::string> States() const { return m_states.Items(); }
    CRecorder<std::string> m_states;
};

// The writer's promises that hold for every store: one table of cases run
// against gps.db and against a PostgreSQL database.
class FixWriterStoresTest : public testing::TestWithParam<EStoreKind> {
protected:
    void SetUp() override { ASSERT_EQ(m_store.Error(), ""); }

    void StartServer() { m_host.Start(m_store.Store(), &m_events, {42, 43, 44, 1234567}); }

    void Connect(CFixTerminal& terminal, uint32_t serial) {
        ASSERT_TRUE(terminal.Connect(m_host.m_port));
        ASSERT_TRUE(terminal.Login(serial));
    }

    CScopedWorkDir m_dir;
    CTraceCapture m_trace;
    CLogCapture m_log;
    CStoreUnderTest m_store{GetParam()};
    CStoreStateEvents m_events;
    CServerOnStore m_host{m_dir.Path()};
    std::unique_ptr<CMtServer>& m_server = m_host.m_server;
};

} // namespace

TEST_P(FixWriterStoresTest, NineteenFixesAreStoredAndAcknowledgedWithoutWaitingForMore) {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    CFixTerminal terminal;
    Connect(terminal, 42);
    // No pass comes from the clock in these tests: the arrival wakes the writer.
    ASSERT_TRUE(terminal.SendFixes(0, 19, 19));
    EXPECT_EQ(m_store.Numbers(42), Range(0, 19));
    ASSERT_TRUE(terminal.SendFixes(19, 1, 1));
    EXPECT_EQ(m_store.Numbers(42), Range(0, 20));
}

TEST_P(FixWriterStoresTest, AFixPacketIsAcknowledgedOnlyOnceItsFixesAreCommitted) {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    CFixTerminal terminal;
    Connect(terminal, 42);
    ASSERT_TRUE(terminal.SendFixes(0, 5, 5));
    ASSERT_TRUE(m_store.Hold());
    ASSERT_TRUE(terminal.SendPackets(5, 5, 5));
    ASSERT_TRUE(m_host.WaitWriterHolds(5));
    EXPECT_FALSE(terminal.FixAckArrived());
    ASSERT_TRUE(m_store.Release());
    ASSERT_TRUE(terminal.ReadFixAck());
    EXPECT_EQ(m_store.Numbers(42), Range(0, 10));
}

TEST_P(FixWriterStoresTest, FixesOfASessionThatEndsBeforeTheirCommitAreStillWritten) {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    ASSERT_TRUE(m_store.Hold());
    CFixTerminal terminal;
    // Its table does not exist yet when it ends: the writer makes it from
    // the serial all the same.
    Connect(terminal, 1234567);
    ASSERT_TRUE(terminal.SendPackets(0, 5, 5));
    ASSERT_TRUE(m_host.WaitWriterHolds(5));
    terminal.Close();
    std::shared_ptr<CClientDevice> device = m_server->GetDevice(0);
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return !device->m_active; }));
    ASSERT_TRUE(m_store.Release());
    ASSERT_TRUE(WaitUntil([&] { return m_store.Count(1234567) == 5; }));
    EXPECT_EQ(m_store.Numbers(1234567), Range(0, 5));
}

TEST_P(FixWriterStoresTest, PipelinedPacketsAreAcknowledgedInOrderOnceStoredWhole) {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    CFixTerminal terminal;
    Connect(terminal, 42);
    // More than the queue holds: the session waits for room, the terminal
    // for its ACKs, and the k-th ACK comes once k packets are stored.
    ASSERT_TRUE(terminal.SendPackets(0, 250, 10));
    for (size_t packet = 1; packet <= 25; ++packet) {
        ASSERT_TRUE(terminal.ReadFixAck()) << packet;
        ASSERT_GE(m_store.Count(42), packet * 10) << packet;
    }
    EXPECT_EQ(m_store.Numbers(42), Range(0, 250));
}

TEST_P(FixWriterStoresTest, APacketTheStationCannotUseIsKeptAndAcknowledgedOnceStored) {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    CFixTerminal terminal;
    Connect(terminal, 42);
    // A compressed block that does not expand: acknowledged once stored.
    ASSERT_TRUE(m_store.Hold());
    ASSERT_TRUE(terminal.Send(PACKET_ID_GPS_FIX_LZF, {0xFF, 0xFF, 0xFF, 0xFF, 0x00}));
    ASSERT_TRUE(m_host.WaitWriterHolds(0, 1));
    EXPECT_FALSE(terminal.FixAckArrived());
    ASSERT_TRUE(m_store.Release());
    ASSERT_TRUE(terminal.ReadFixAck());
    ASSERT_TRUE(terminal.SendFixes(0, 3, 3));
    EXPECT_EQ(m_store.Numbers(42), Range(0, 3));
    std::vector<std::string> rejected = m_store.RejectedPackets();
    ASSERT_EQ(rejected.size(), 1u);
    EXPECT_EQ(rejected[0].rfind("42|", 0), 0u) << rejected[0];
    EXPECT_NE(rejected[0].find("|6|does not expand ("), std::string::npos) << rejected[0];
    EXPECT_EQ(rejected[0].substr(rejected[0].size() - 11), "|ffffffff00");

    // Two fixes and three bytes more: the fixes stored, the packet kept whole.
    std::vector<uint8_t> tail(2 * sizeof(xGpsFix_t) + 3, 0xAB);
    const std::vector<xGpsFix_t> two = NumberedFixes(3, 2);
    std::memcpy(tail.data(), two.data(), 2 * sizeof(xGpsFix_t));
    ASSERT_TRUE(terminal.Send(PACKET_ID_GPS_FIX, tail));
    ASSERT_TRUE(terminal.ReadFixAck());
    EXPECT_EQ(m_store.Numbers(42), Range(0, 5));
    rejected = m_store.RejectedPackets();
    ASSERT_EQ(rejected.size(), 2u);
    EXPECT_NE(rejected[1].find("|7|holds 3 byte(s) after its 2 fix(es)|"), std::string::npos)
        << rejected[1];
    EXPECT_EQ(rejected[1].substr(rejected[1].size() - 6), "ababab");
    EXPECT_EQ(m_log.Count("kept as a rejected packet"), 2);

    // More than a session holds at once, sent without waiting: each one
    // acknowledged in turn and none lost.
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(terminal.Send(PACKET_ID_GPS_FIX_LZF, {0xFF, static_cast<uint8_t>(i)}));
    }
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(terminal.ReadFixAck()) << i;
    }
    rejected = m_store.RejectedPackets();
    ASSERT_EQ(rejected.size(), 22u);
    EXPECT_EQ(rejected[21].substr(rejected[21].size() - 5), "|ff13");
}

TEST_P(FixWriterStoresTest, ATableDroppedBehindTheStationsBackIsMadeAgain) {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    CFixTerminal terminal;
    Connect(terminal, 42);
    ASSERT_TRUE(terminal.SendFixes(0, 20, 10));
    EXPECT_EQ(m_store.Count(42), 20u);
    ASSERT_TRUE(m_store.Exec("DROP TABLE gpsfix000042"));
    // Refused (no such table) and kept, the table made again, the kept
    // fixes written and acknowledged.
    ASSERT_TRUE(terminal.SendFixes(20, 20, 10));
    EXPECT_TRUE(m_log.Contains("SQL Error: "));
    EXPECT_TRUE(m_log.Contains("gpsfix000042"));
    EXPECT_EQ(m_store.Numbers(42), Range(20, 20));
}

TEST_P(FixWriterStoresTest, FixesQueuedAtStopAreAllStored) {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    CFixTerminal terminals[3];
    const uint32_t serials[3] = {42, 43, 44};
    for (int t = 0; t < 3; ++t) {
        Connect(terminals[t], serials[t]);
        ASSERT_TRUE(terminals[t].SendFixes(0, 7 + t * 20, 9));
    }
    EXPECT_TRUE(m_server->Stop());
    m_server.reset();
    for (int t = 0; t < 3; ++t) {
        EXPECT_EQ(m_store.Numbers(serials[t]), Range(0, 7 + t * 20)) << serials[t];
    }
}

INSTANTIATE_TEST_SUITE_P(BothStores, FixWriterStoresTest,
                         testing::Values(EStoreKind::SQLite, EStoreKind::PostgreSQL),
                         [](const testing::TestParamInfo<EStoreKind>& info) {
                             return StoreKindName(info.param);
                         });

namespace {

// The writer on a PostgreSQL cluster of its own, which the tests stop,
// start and log in to with a wrong password.
class FixWriterPgTest : public testing::Test {
protected:
    void StartServer(const DbParams& params) {
        ASSERT_TRUE(m_cluster.Running()) << m_cluster.Error();
        m_db.SetParams(params);
        m_host.Start(m_db, &m_events, {42, 43, 44, 45}, false);
    }

    void Connect(CFixTerminal& terminal, uint32_t serial) {
        ASSERT_TRUE(terminal.Connect(m_port));
        ASSERT_TRUE(terminal.Login(serial));
    }

    std::vector<int> Numbers(uint32_t serial) {
        CPgConnection side;
        std::vector<int> numbers;
        if (side.Connect(m_cluster.Params(), nullptr)) {
            const CPgResult result =
                side.Exec("SELECT Latitude FROM " + FixTableName(serial) + " ORDER BY id");
            for (int row = 0; row < result.Rows(); ++row) {
                numbers.push_back(std::stoi(result.Text(row, 0)));
            }
        }
        return numbers;
    }

    CScopedWorkDir m_dir;
    CTraceCapture m_trace;
    CLogCapture m_log;
    CPgCluster m_cluster;
    CPgDatabase m_db;
    CStoreStateEvents m_events;
    CServerOnStore m_host{m_dir.Path()};
    CServerTiming& m_timing = m_host.m_timing;
    CClientDeviceCollection& m_registry = m_host.m_registry;
    CTerminalCredentials& m_credentials = m_host.m_credentials;
    std::unique_ptr<CMtServer>& m_server = m_host.m_server;
    const int& m_port = m_host.m_port;
};

} // namespace

TEST_F(FixWriterPgTest, ARestartedDatabaseLosesNoAcknowledgedFixAndStoresNoneTwice) {
    ASSERT_NO_FATAL_FAILURE(StartServer(m_cluster.Params()));
    const uint32_t serials[] = {42, 43, 44, 45};
    std::atomic<int> acked[4] = {};
    std::atomic<bool> stop{false};
    std::vector<std::thread> flood;
    for (int t = 0; t < 4; ++t) {
        flood.emplace_back([&, t] {
            CFixTerminal terminal;
            if (!terminal.Connect(m_port) || !terminal.Login(serials[t])) {
                return;
            }
            // Each packet after the ACK of the one before, as terminals do.
            for (int next = 0; !stop; next += 5) {
                if (!terminal.SendFixes(next, 5, 5, 60000)) {
                    return;
                }
                acked[t] = next + 5;
            }
        });
    }
    const auto allPast = [&](int count) {
        return WaitUntil(
            [&] {
                return std::all_of(std::begin(acked), std::end(acked),
                                   [&](const std::atomic<int>& n) { return n >= count; });
            },
            60000);
    };
    ASSERT_TRUE(allPast(100));
    ASSERT_TRUE(m_cluster.Stop());
    int ackedBeforeRestart[4];
    ASSERT_TRUE(WaitUntil([&] { return m_trace.Count("refused the transaction") >= 3; }));
    for (int t = 0; t < 4; ++t) {
        ackedBeforeRestart[t] = acked[t];
    }
    ASSERT_TRUE(m_cluster.Start());
    ASSERT_TRUE(allPast(ackedBeforeRestart[0] + 200));
    stop = true;
    for (std::thread& thread : flood) {
        thread.join();
    }
    ASSERT_TRUE(m_server->Stop());
    for (int t = 0; t < 4; ++t) {
        const std::vector<int> stored = Numbers(serials[t]);
        // Every acknowledged fix once, in order; the last packet, sent but
        // not acknowledged when the flood stopped, may be stored too.
        ASSERT_GE(stored.size(), static_cast<size_t>(acked[t])) << serials[t];
        EXPECT_EQ(stored, Range(0, static_cast<int>(stored.size()))) << serials[t];
    }
    EXPECT_EQ(m_log.Count("CDBThread: the fix store refuses writes"), 1);
    EXPECT_EQ(m_log.Count("CDBThread: the fix store takes writes again"), 1);
    const std::vector<std::string> states = m_events.States();
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0].rfind("refusing: ", 0), 0u);
    EXPECT_EQ(states[1], "writable");
}

TEST_F(FixWriterPgTest, AWrongPasswordHoldsBackEveryAcknowledgementAndSaysWhyOnce) {
    DbParams wrong = m_cluster.Params();
    wrong.password = "wrong";
    ASSERT_NO_FATAL_FAILURE(StartServer(wrong));
    CFixTerminal terminal;
    Connect(terminal, 42);
    ASSERT_TRUE(terminal.SendPackets(0, 5, 5));
    ASSERT_TRUE(WaitUntil([&] { return m_trace.Count("refused the transaction") >= 3; }));
    EXPECT_FALSE(terminal.FixAckArrived());
    // The station goes on serving: another terminal logs in meanwhile.
    CFixTerminal other;
    Connect(other, 43);
    const std::string reason = "password authentication failed for user \"kovrin\"";
    EXPECT_EQ(m_log.Count("CDBThread: the fix store refuses writes ("), 1);
    EXPECT_TRUE(m_log.Contains(reason));
    ASSERT_TRUE(m_events.m_states.WaitForCount(1));
    ASSERT_EQ(m_events.States().size(), 1u);
    EXPECT_NE(m_events.States()[0].find(reason), std::string::npos);

    // The operator mends the password: the kept fixes go in and are acknowledged.
    m_db.SetParams(m_cluster.Params());
    ASSERT_TRUE(terminal.ReadFixAck());
    EXPECT_EQ(Numbers(42), Range(0, 5));
    EXPECT_TRUE(m_events.m_states.WaitForCount(2));
}

// Another client holds a terminal's table locked: the writer's statement
// gives up after the lock or statement timeout, the pass fails with one log
// line and nothing acknowledged, and once the lock goes every fix is
// stored once and acknowledged.
TEST_F(FixWriterPgTest, ALockedFixTableTimesOutWithALogLineAndLosesNoFix) {
    ASSERT_TRUE(m_cluster.Running()) << m_cluster.Error();
    const struct {
        uint32_t serial;
        int lockTimeoutMs;
        int statementTimeoutMs;
        const char* reason;
    } cases[] = {
        {42, 200, 0, "canceling statement due to lock timeout"},
        {43, 0, 200, "canceling statement due to statement timeout"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        ASSERT_TRUE(m_credentials.Add(c.serial, kPassPhrase));
        DbParams params = m_cluster.Params();
        params.lockTimeoutMs = c.lockTimeoutMs;
        params.statementTimeoutMs = c.statementTimeoutMs;
        CPgDatabase db;
        db.SetParams(params);
        CMtServer server(m_registry, m_credentials, nullptr, m_timing);
        ASSERT_TRUE(server.SetDb(&db));
        ASSERT_EQ(server.Start(0), 0);
        const int port = server.WaitForListening(kGuardMs);
        ASSERT_GT(port, 0);
        CFixTerminal terminal;
        ASSERT_TRUE(terminal.Connect(port));
        ASSERT_TRUE(terminal.Login(c.serial));
        ASSERT_TRUE(terminal.SendFixes(0, 5, 5));

        CPgConnection locker;
        ASSERT_TRUE(locker.Connect(m_cluster.Params(), nullptr));
        ASSERT_TRUE(locker.Exec("BEGIN").Ok());
        ASSERT_TRUE(
            locker.Exec("LOCK TABLE " + FixTableName(c.serial) + " IN ACCESS EXCLUSIVE MODE").Ok());
        const int refusals = m_log.Count("CDBThread: the fix store refuses writes (");
        const int tries = m_trace.Count("refused the transaction");
        ASSERT_TRUE(terminal.SendPackets(5, 5, 5));
        const bool gaveUp =
            WaitUntil([&] { return m_trace.Count("refused the transaction") >= tries + 3; });
        const bool ackedWhileLocked = terminal.FixAckArrived();
        // Let go before any assertion ends the test, or the server's stop would wait.
        const bool released = locker.Exec("ROLLBACK").Ok();
        ASSERT_TRUE(gaveUp) << "the writer still waits for the lock";
        ASSERT_TRUE(released);
        EXPECT_FALSE(ackedWhileLocked);
        EXPECT_EQ(m_log.Count("CDBThread: the fix store refuses writes ("), refusals + 1);
        EXPECT_TRUE(m_log.Contains(c.reason));
        ASSERT_TRUE(terminal.ReadFixAck());
        EXPECT_EQ(Numbers(c.serial), Range(0, 10));
        EXPECT_TRUE(server.Stop());
    }
    EXPECT_EQ(m_log.Count("CDBThread: the fix store takes writes again"), 2);
}
