// Input alarms of logged-in terminals over real loopback sessions, stored by
// the fix writer in gps.db and in a PostgreSQL database alike. Alarms draw
// no answer, so the tests wait for the rows, or for the ACK of a fix packet
// sent after them, which the writer commits with them.
#include "protocol/PacketTypes.h"
#include "protocol/Records.h"
#include "store/FixStatements.h"

#include "LogCapture.h"
#include "ServerOnStore.h"
#include "StoreUnderTest.h"
#include "TestTerminal.h"
#include "Wait.h"
#include "tests/store/ScopedWorkDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr const char* kPassPhrase = CServerOnStore::kPassPhrase;
constexpr uint32_t kSerial = 42;

xIoAlarm_t Alarm(uint16_t week, uint32_t timeOfWeekMs, uint16_t inputs, uint16_t supplyMv) {
    xIoAlarm_t alarm{};
    alarm.timeOfWeekMs = timeOfWeekMs;
    alarm.digInputs = inputs;
    alarm.input4 = 4000;
    alarm.supplyMv = supplyMv;
    alarm.input2 = 2000;
    alarm.gpsWeek = week;
    alarm.input1 = 100;
    return alarm;
}

std::vector<uint8_t> Payload(const std::vector<xIoAlarm_t>& alarms,
                             const std::vector<uint8_t>& tail = {}) {
    std::vector<uint8_t> bytes(alarms.size() * sizeof(xIoAlarm_t));
    if (!alarms.empty()) {
        std::memcpy(bytes.data(), alarms.data(), bytes.size());
    }
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
}

int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A row of CStoreUnderTest::Alarms without its arrival time.
std::string WithoutArrival(const std::string& row) {
    return row.substr(0, row.rfind('|'));
}

std::vector<std::string> WithoutArrival(const std::vector<std::string>& rows) {
    std::vector<std::string> stripped;
    for (const std::string& row : rows) {
        stripped.push_back(WithoutArrival(row));
    }
    return stripped;
}

class AlarmStoreTest : public testing::TestWithParam<EStoreKind> {
protected:
    void SetUp() override {
        ASSERT_EQ(m_store.Error(), "");
        ASSERT_NO_FATAL_FAILURE(m_host.Start(m_store.Store(), nullptr, {kSerial}));
        ASSERT_TRUE(m_terminal.Connect(m_host.m_port));
    }

    void Login() {
        ASSERT_TRUE(m_terminal.SendLogin(kSerial, kPassPhrase));
        ASSERT_EQ(m_terminal.ReadAck(kHangGuardMs), static_cast<long>(ACK_CODE_AUTH));
    }

    bool SendAlarms(const std::vector<uint8_t>& payload) {
        return m_terminal.Send(PACKET_ID_IO_ALARM, payload.data(),
                               static_cast<int>(payload.size()));
    }

    // Sends one fix and waits for its ACK: everything the session queued
    // before it is committed then.
    bool SendFixAndReadAck(uint32_t time) {
        return m_terminal.SendFixes({MakeFix(time)}) &&
               m_terminal.ReadAck(kHangGuardMs) == static_cast<long>(ACK_CODE_FIX);
    }

    CScopedWorkDir m_dir;
    CTraceCapture m_trace;
    CLogCapture m_log;
    CStoreUnderTest m_store{GetParam()};
    CServerOnStore m_host{m_dir.Path()};
    CTestTerminal m_terminal;
};

} // namespace

TEST_P(AlarmStoreTest, EveryWholeRecordIsStoredWithItsColumns) {
    Login();
    struct Case {
        const char* name;
        std::vector<uint8_t> payload;
        std::vector<std::string> rows; // without the arrival time
        const char* logged;            // the log line of bytes not stored, or null
    };
    const std::vector<Case> cases = {
        {"two records",
         Payload({Alarm(2000, 3723456, 0xA, 12345), Alarm(2001, 999, 0x1, 11000)}),
         {"42|2018-05-06 01:02:03.456|10|100|2000|4000|12345|0",
          "42|2018-05-13 00:00:00.999|1|100|2000|4000|11000|1"},
         nullptr},
        {"unknown week",
         Payload({Alarm(kUnknownGpsWeek, 3723456, 0x8, 9000)}),
         {"42|NULL|8|100|2000|4000|9000|0"},
         nullptr},
        {"ragged",
         Payload({Alarm(2000, 0, 0x2, 12000)}, {0xDE, 0xAD, 0xBE}),
         {"42|2018-05-06 00:00:00.000|2|100|2000|4000|12000|0"},
         "Device 0: input alarm packet of 19 bytes holds 3 byte(s) after its 1 alarm(s), not "
         "stored: deadbe"},
        {"only a stub", {0x01, 0x02}, {}, "holds 2 byte(s) after its 0 alarm(s), not stored: 0102"},
    };
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        const int64_t before = NowUs();
        ASSERT_TRUE(SendAlarms(c.payload)) << c.name;
        ASSERT_TRUE(SendFixAndReadAck(1000)) << c.name;
        const int64_t after = NowUs();
        expected.insert(expected.end(), c.rows.begin(), c.rows.end());
        const std::vector<std::string> rows = m_store.Alarms();
        ASSERT_EQ(WithoutArrival(rows), expected) << c.name;
        for (size_t i = expected.size() - c.rows.size(); i < rows.size(); ++i) {
            const std::string arrival = rows[i].substr(rows[i].rfind('|') + 1);
            EXPECT_GE(arrival, ArrivalTimeText(before)) << c.name;
            EXPECT_LE(arrival, ArrivalTimeText(after)) << c.name;
        }
        if (c.logged != nullptr) {
            EXPECT_EQ(m_log.Count(c.logged), 1) << c.name;
        }
    }
    // The trace reads as it always has.
    EXPECT_TRUE(m_trace.Contains("[0] 2018-05-06 01:02:03.456, DigInp: 0xA INP4: 4000 V supply: "
                                 "12.345 V, INP2: 2000, INP1: 100"));
    EXPECT_TRUE(m_trace.Contains("[0] .456, DigInp: 0x8"));
}

TEST_P(AlarmStoreTest, AlarmsBeforeTheLoginAreNotStored) {
    ASSERT_TRUE(SendAlarms(Payload({Alarm(2000, 0, 0x1, 12000)})));
    Login();
    ASSERT_TRUE(SendAlarms(Payload({Alarm(2000, 0, 0x2, 12000)})));
    ASSERT_TRUE(SendFixAndReadAck(1000));
    EXPECT_EQ(WithoutArrival(m_store.Alarms()),
              std::vector<std::string>{"42|2018-05-06 00:00:00.000|2|100|2000|4000|12000|0"});
    EXPECT_EQ(m_trace.Count("IO Alarm packet received but not authorized yet!\n"), 1);
}

TEST_P(AlarmStoreTest, AlarmsAndFixesOfOnePassCommitTogether) {
    Login();
    ASSERT_TRUE(m_store.Hold());
    ASSERT_TRUE(SendAlarms(Payload({Alarm(2000, 0, 0x1, 12000), Alarm(2000, 1, 0x3, 12000)})));
    ASSERT_TRUE(m_terminal.SendFixes({MakeFix(1000)}));
    // Taken, and held back with the store: the writer keeps what a refused
    // pass held and writes it with what it takes next.
    ASSERT_TRUE(m_host.WaitWriterHolds(1, 0, 2));
    EXPECT_TRUE(m_store.Alarms().empty());
    EXPECT_EQ(m_store.Count(kSerial), 0u);
    EXPECT_EQ(m_terminal.ReadAck(0), -1);
    ASSERT_TRUE(m_store.Release());
    ASSERT_EQ(m_terminal.ReadAck(kHangGuardMs), static_cast<long>(ACK_CODE_FIX));
    EXPECT_EQ(WithoutArrival(m_store.Alarms()),
              (std::vector<std::string>{"42|2018-05-06 00:00:00.000|1|100|2000|4000|12000|0",
                                        "42|2018-05-06 00:00:00.001|3|100|2000|4000|12000|1"}));
    EXPECT_EQ(m_store.Count(kSerial), 1u);
    // One commit: the writer's account of its transactions names both in
    // it, and no other (nothing outside tells one commit from two).
    EXPECT_EQ(m_trace.Count("CDBThread: 1 fix(es) of 1 terminal(s) committed"), 1);
    EXPECT_EQ(m_trace.Count("CDBThread: 2 input alarm(s) stored"), 1);
    EXPECT_EQ(m_trace.Count("committed"), 1);
}

INSTANTIATE_TEST_SUITE_P(BothStores, AlarmStoreTest,
                         testing::Values(EStoreKind::SQLite, EStoreKind::PostgreSQL),
                         [](const testing::TestParamInfo<EStoreKind>& info) {
                             return StoreKindName(info.param);
                         });
