// The alarm list and its acknowledgements, alike in gps.db and PostgreSQL:
// newest first with the terminal's alarm before each, acknowledgements kept
// by who and when and seen by a second store object (a restarted station),
// a terminal's alarms of a range page by page.
#include "store/FixStore.h"

#include "LogCapture.h"
#include "ScopedWorkDir.h"
#include "StoreUnderTest.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

constexpr int64_t kArrival = 1797000000LL * 1000000; // 2026-12-11 14:40:00 UTC

InputAlarm Alarm(uint32_t serial, int record, uint16_t inputs, uint16_t week = 2400) {
    InputAlarm alarm;
    alarm.serial = serial;
    alarm.arrivalUs = kArrival + record * 1000000LL;
    alarm.record = record;
    alarm.report.gpsWeek = week;
    alarm.report.timeOfWeekMs = static_cast<uint32_t>(record) * 1000 + 5;
    alarm.report.digInputs = inputs;
    alarm.report.supplyMv = 12000 + static_cast<uint16_t>(record);
    alarm.report.input1 = 7;
    alarm.report.input2 = 2500;
    alarm.report.input4 = 4100;
    return alarm;
}

class AlarmListTest : public testing::TestWithParam<EStoreKind> {
protected:
    void SetUp() override {
        ASSERT_EQ(m_store.Error(), "") << "the PostgreSQL tests need the server package";
        ASSERT_TRUE(Db().Open());
    }

    CFixStore& Db() { return m_store.Store(); }

    void Store(const std::vector<InputAlarm>& alarms) {
        ASSERT_TRUE(Db().BeginWrite());
        int stored = 0;
        ASSERT_TRUE(Db().AppendAlarms(alarms.data(), static_cast<int>(alarms.size()), &stored));
        ASSERT_TRUE(Db().CommitWrite());
        ASSERT_EQ(stored, static_cast<int>(alarms.size()));
    }

    std::vector<StoredAlarm> Newest(CFixStore& db, int rows) {
        std::vector<StoredAlarm> found;
        EXPECT_GE(db.QueryNewestAlarms(rows, &found), 0);
        return found;
    }

    CScopedWorkDir m_dir;
    CLogCapture m_log;
    CStoreUnderTest m_store{GetParam()};
};

} // namespace

TEST_P(AlarmListTest, NewestFirstWithTheTerminalsAlarmBefore) {
    // Before the first alarm there is no table: nothing, and no failure.
    EXPECT_TRUE(Newest(Db(), 10).empty());
    EXPECT_EQ(Db().CountUnacknowledgedAlarms(), 0);

    Store({Alarm(42, 0, 0x1), Alarm(7, 1, 0x0, 0xFFFF), Alarm(42, 2, 0x5)});
    const std::vector<StoredAlarm> rows = Newest(Db(), 10);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].serial, 42u);
    EXPECT_EQ(rows[0].digInputs, 0x5u);
    EXPECT_EQ(rows[0].previousDigInputs, 0x1);
    EXPECT_EQ(rows[0].supplyMv, 12002u);
    EXPECT_EQ(rows[0].input1, 7u);
    EXPECT_EQ(rows[0].input2, 2500u);
    EXPECT_EQ(rows[0].input4, 4100u);
    EXPECT_EQ(rows[0].timeText, "2026-01-04 00:00:02.005");
    EXPECT_FALSE(rows[0].acknowledged);
    // Week 0xFFFF: no time, the arrival instead.
    EXPECT_EQ(rows[1].serial, 7u);
    EXPECT_EQ(rows[1].timeText, "");
    EXPECT_EQ(rows[1].arrivalText.substr(0, 19), "2026-12-11 14:40:01");
    EXPECT_EQ(rows[1].previousDigInputs, -1);
    EXPECT_EQ(rows[2].previousDigInputs, -1);
    EXPECT_GT(rows[0].id, rows[1].id);
    EXPECT_GT(rows[1].id, rows[2].id);
    EXPECT_EQ(Newest(Db(), 2).size(), 2u);
    EXPECT_EQ(Db().CountUnacknowledgedAlarms(), 3);
}

TEST_P(AlarmListTest, AcknowledgementsAreKeptWithWhoAndWhenAcrossARestart) {
    Store({Alarm(42, 0, 0x1), Alarm(42, 1, 0x0), Alarm(42, 2, 0x1)});
    std::vector<StoredAlarm> rows = Newest(Db(), 10);
    ASSERT_EQ(rows.size(), 3u);
    ASSERT_TRUE(Db().AcknowledgeAlarms(rows[1].id, rows[1].id, "operator", kArrival));
    // Once is enough: a second acknowledgement changes nothing.
    ASSERT_TRUE(Db().AcknowledgeAlarms(rows[1].id, rows[1].id, "someone else", kArrival + 1));
    EXPECT_EQ(Db().CountUnacknowledgedAlarms(), 2);

    // Another store object on the same database, as after a restart.
    std::unique_ptr<CFixStore> restarted = m_store.NewStore();
    ASSERT_TRUE(restarted->Open());
    rows = Newest(*restarted, 10);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_FALSE(rows[0].acknowledged);
    EXPECT_TRUE(rows[1].acknowledged);
    EXPECT_EQ(rows[1].ackedBy, "operator");
    EXPECT_EQ(rows[1].ackedAtText.substr(0, 19), "2026-12-11 14:40:00");
    EXPECT_EQ(restarted->CountUnacknowledgedAlarms(), 2);

    // "All" up to the newest seen leaves one stored after it.
    const int64_t newestSeen = rows[0].id;
    Store({Alarm(42, 3, 0x0)});
    ASSERT_TRUE(restarted->AcknowledgeAlarms(0, newestSeen, "operator", kArrival + 2));
    EXPECT_EQ(Db().CountUnacknowledgedAlarms(), 1);
    rows = Newest(Db(), 10);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_FALSE(rows[0].acknowledged);
    EXPECT_EQ(rows[2].ackedBy, "operator");
}

TEST_P(AlarmListTest, ATerminalsAlarmsOfARangeComePageByPage) {
    std::vector<InputAlarm> alarms;
    for (int record = 0; record < 5; ++record) {
        alarms.push_back(Alarm(42, record, 0x1));
        alarms.push_back(Alarm(7, record, 0x2));
    }
    alarms.push_back(Alarm(42, 5, 0x1, 0xFFFF)); // by its arrival, 14:40:05
    Store(alarms);
    // GPS week 2400 starts 2026-01-04; record r is at 00:00:r of that day.
    const int64_t weekStart = 2400LL * 604800 + 315964800;
    std::vector<StoredAlarm> page;
    ASSERT_EQ(Db().QueryAlarmRange(42, {weekStart + 1, weekStart + 4}, 0, 2, &page), 2);
    EXPECT_EQ(page[0].timeText, "2026-01-04 00:00:01.005");
    EXPECT_EQ(page[1].timeText, "2026-01-04 00:00:02.005");
    ASSERT_EQ(Db().QueryAlarmRange(42, {weekStart + 1, weekStart + 4}, page[1].id, 2, &page), 1);
    EXPECT_EQ(page[0].timeText, "2026-01-04 00:00:03.005");
    EXPECT_EQ(Db().QueryAlarmRange(42, {weekStart + 1, weekStart + 4}, page[0].id, 2, &page), 0);
    // Without a time of its own an alarm counts by its arrival.
    ASSERT_EQ(Db().QueryAlarmRange(42, {kArrival / 1000000, kArrival / 1000000 + 10}, 0, 10, &page),
              1);
    EXPECT_EQ(page[0].timeText, "");
    EXPECT_EQ(Db().QueryAlarmRange(8, {0, weekStart + 10}, 0, 10, &page), 0);
}

INSTANTIATE_TEST_SUITE_P(BothStores, AlarmListTest,
                         testing::Values(EStoreKind::SQLite, EStoreKind::PostgreSQL),
                         [](const testing::TestParamInfo<EStoreKind>& info) {
                             return StoreKindName(info.param);
                         });
