// What both fix stores must do alike: the same rows back from the track
// view's query, the same serial list, nothing of a rolled-back write.
// One table of cases, run against gps.db and against a PostgreSQL database.
#include "store/FixRange.h"
#include "store/FixStatements.h"

#include "LogCapture.h"
#include "ScopedWorkDir.h"
#include "StoreUnderTest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

xGpsFix_t Fix(uint32_t time, float lat, float vel = 1) {
    // Longitude and altitude are set off from the latitude by 1 and 2, so a swapped column shows
    // up in the values read back.
    return xGpsFix_t{time, lat, lat + 1, lat + 2, vel, 0};
}

class FixStoreTest : public testing::TestWithParam<EStoreKind> {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no case goes on with a
        // store that could not be set up.
        ASSERT_EQ(m_store.Error(), "") << "the PostgreSQL tests need the server package";
        ASSERT_TRUE(m_store.Store().Open());
    }

    CFixStore& Db() { return m_store.Store(); }

    // Members are constructed in this order and destroyed in reverse, so the work directory and
    // the log capture outlive the store under test.
    CScopedWorkDir m_dir;
    CLogCapture m_log;
    CStoreUnderTest m_store{GetParam()};
};

} // namespace

TEST_P(FixStoreTest, StoredFixesReadBackThroughTheTrackQuery) {
    ASSERT_TRUE(Db().CreateFixTable("gpsfix000001"));
    // Creating a table that already exists has to succeed, and it must leave the table usable.
    ASSERT_TRUE(Db().CreateFixTable("gpsfix000001"));
    std::vector<xGpsFix_t> fixes;
    for (uint32_t i = 1; i <= 500; ++i) {
        fixes.push_back(Fix(i, static_cast<float>(i)));
    }
    // Index i holds id i + 1, so this largest time belongs to id 1, which is outside the newest
    // 300 and is read by its own query further down.
    fixes[0].time = 4294967295u;
    fixes[499].velocity = -1; // standing still is not moving
    // Stored as NULL. A comparison with NULL is not true, so the query's velocity condition drops
    // id 499 just as it drops the negative one of id 500.
    fixes[498].velocity = std::numeric_limits<float>::quiet_NaN();
    fixes[300].latitude = 52.123456f;
    fixes[301].altitude = std::numeric_limits<float>::infinity();
    // 500 fixes make exactly 25 batches of 20, so the fixed count never reads past the vector.
    for (size_t at = 0; at < fixes.size(); at += 20) {
        ASSERT_TRUE(Db().InsertFixes("gpsfix000001", &fixes[at], 20));
    }
    std::vector<GpsFixView> rows;
    int count = 0;
    // The newest 300 ids without the two that are not moving, oldest first.
    ASSERT_EQ(Db().QueryFixes(TrackQueryText("gpsfix000001", 300), &rows, &count), 298);
    EXPECT_EQ(count, 298);
    // The window is the ids above 500 - 300, hence 201 to 500; without 499 and 500 it ends at 498,
    // which leaves 298 rows.
    EXPECT_FLOAT_EQ(rows.front().latitude, 201);
    EXPECT_FLOAT_EQ(rows.back().latitude, 498);
    EXPECT_EQ(rows.front().timeText, "1970-01-01 00:03:21");
    // Row 100 is id 301, so fixes[300] with its changed latitude and an untouched longitude of 301
    // + 1. Row 101 is id 302, whose infinite altitude was stored as NULL and reads back as NaN.
    EXPECT_FLOAT_EQ(rows[100].latitude, 52.123455f);
    EXPECT_FLOAT_EQ(rows[100].longitude, 302);
    EXPECT_FLOAT_EQ(rows[100].velocity, 1);
    EXPECT_TRUE(std::isnan(rows[101].altitude));

    ASSERT_EQ(Db().QueryFixes("SELECT * FROM gpsfix000001 WHERE id = 1", &rows, &count), 1);
    EXPECT_EQ(rows[0].timeText, "2106-02-07 06:28:15");
    // A newer fix moves the window on: 202 to 501 without the two that are
    // not moving.
    const xGpsFix_t newest = Fix(501, 501);
    ASSERT_TRUE(Db().InsertFixes("gpsfix000001", &newest, 1));
    ASSERT_EQ(Db().QueryFixes(TrackQueryText("gpsfix000001", 300), &rows, &count), 298);
    EXPECT_FLOAT_EQ(rows.front().latitude, 202);
    EXPECT_FLOAT_EQ(rows.back().latitude, 501);
    // A missing table finds nothing and leaves a log line.
    m_log.Clear();
    // A missing table gives 0, not the -1 of a store that cannot be reached.
    EXPECT_EQ(Db().QueryFixes(TrackQueryText("gpsfix000002", 300), &rows, &count), 0);
    EXPECT_EQ(m_log.Lines().size(), 1u);
}

TEST_P(FixStoreTest, ListsTheSerialsThatHaveFixTables) {
    EXPECT_TRUE(Db().ListFixTableSerials().empty());
    std::string sensor;
    // Created out of numeric order, so the sorted list below cannot come from creation order. The
    // sensor name is overwritten on each round and ends as that of the last serial.
    for (uint32_t serial : {1234567u, 42u, 4294967295u}) {
        ASSERT_TRUE(Db().CreateFixTable(FixTableName(serial)));
        ASSERT_TRUE(Db().CreateSensorTable(serial, sensor));
    }
    EXPECT_EQ(sensor, "sens4294967295");
    // Near misses of a fix table name. gpsfix42 lacks the padding that FixTableName gives 42 and
    // would otherwise list that serial twice, and 4294967296 is one more than a u32 holds.
    for (const char* other : {"gpsfix42", "gpsfixabc", "gpsfix", "gpsfix04294967296", "other"}) {
        ASSERT_TRUE(m_store.Exec(std::string("CREATE TABLE ") + other + " (id INTEGER)"));
    }
    EXPECT_EQ(Db().ListFixTableSerials(), (std::vector<uint32_t>{42, 1234567, 4294967295u}));
}

TEST_P(FixStoreTest, ARolledBackWriteStoresNothingAndACommittedOneEverything) {
    const xGpsFix_t fixes[] = {Fix(1, 1), Fix(2, 2), Fix(3, 3)};
    ASSERT_TRUE(Db().BeginWrite());
    // The table is created inside the transaction, so the rollback takes it away too and the
    // second attempt has to create it again.
    ASSERT_TRUE(Db().CreateFixTable("gpsfix000001"));
    int stored = 0;
    ASSERT_TRUE(Db().AppendFixes("gpsfix000001", fixes, 3, &stored));
    EXPECT_EQ(stored, 3);
    Db().RollbackWrite();
    EXPECT_TRUE(m_store.Numbers(1).empty());

    ASSERT_TRUE(Db().BeginWrite());
    ASSERT_TRUE(Db().CreateFixTable("gpsfix000001"));
    ASSERT_TRUE(Db().AppendFixes("gpsfix000001", fixes, 2, &stored));
    ASSERT_TRUE(Db().AppendFixes("gpsfix000001", fixes + 2, 1, &stored));
    // A table that refuses its fixes leaves the others of the transaction.
    EXPECT_FALSE(Db().AppendFixes("gpsfix000009", fixes, 3, &stored));
    // The count is set on failure as well: it was 1 from the call before.
    EXPECT_EQ(stored, 0);
    // The failure concerns one table, not the transaction. PostgreSQL refuses further work in a
    // transaction after a failed statement unless it goes back to a savepoint, so the commit below
    // proves that the failure was contained.
    EXPECT_FALSE(Db().LastWriteFailedForAll());
    ASSERT_TRUE(Db().CommitWrite());
    EXPECT_EQ(m_store.Numbers(1), (std::vector<int>{1, 2, 3}));
}

TEST_P(FixStoreTest, RejectedPacketsAreKeptWholeInTheirTransaction) {
    RejectedPacket broken;
    broken.serial = 4294967295u;
    broken.arrivalUs = 1797292800000125; // 2026-12-15 00:00:00.000125
    broken.type = 6;
    broken.reason = "does not expand (Invalid argument)";
    // Holds a zero byte and bytes above 0x7F, so a payload handled as text would come back cut or
    // changed.
    broken.payload = {0xFF, 0x00, 0x27, 0x3B, 0x80};
    RejectedPacket tail = broken;
    tail.serial = 42;
    tail.arrivalUs = 1797292801999999;
    tail.type = 7;
    tail.reason = "holds 2 byte(s) after its 0 fix(es)";
    tail.payload = {0xEE, 0xEE};
    const std::vector<std::string> both = {
        "4294967295|2026-12-15 00:00:00.000125|6|does not expand (Invalid argument)|ff00273b80",
        "42|2026-12-15 00:00:01.999999|7|holds 2 byte(s) after its 0 fix(es)|eeee"};
    m_log.Clear();

    // Nothing of a rolled-back write, the table included.
    ASSERT_TRUE(Db().BeginWrite());
    ASSERT_TRUE(Db().AppendRejectedPacket(broken));
    Db().RollbackWrite();
    EXPECT_TRUE(m_store.RejectedPackets().empty());

    const xGpsFix_t fix = Fix(1, 1);
    int stored = 0;
    ASSERT_TRUE(Db().BeginWrite());
    ASSERT_TRUE(Db().CreateFixTable("gpsfix000042"));
    ASSERT_TRUE(Db().AppendFixes("gpsfix000042", &fix, 1, &stored));
    ASSERT_TRUE(Db().AppendRejectedPacket(broken));
    ASSERT_TRUE(Db().AppendRejectedPacket(tail));
    // Not yet committed, so the rows must not show here.
    EXPECT_TRUE(m_store.RejectedPackets().empty());
    ASSERT_TRUE(Db().CommitWrite());
    EXPECT_EQ(m_store.RejectedPackets(), both);
    EXPECT_EQ(m_store.Numbers(42), std::vector<int>{1});
    // The table is there already for the next one, and nothing is logged.
    RejectedPacket empty = tail;
    // An empty payload is still a packet to keep; its row ends in an empty last field.
    empty.payload.clear();
    ASSERT_TRUE(Db().BeginWrite());
    ASSERT_TRUE(Db().AppendRejectedPacket(empty));
    ASSERT_TRUE(Db().CommitWrite());
    EXPECT_EQ(m_store.RejectedPackets().size(), 3u);
    EXPECT_EQ(m_store.RejectedPackets()[2],
              "42|2026-12-15 00:00:01.999999|7|holds 2 byte(s) after its 0 fix(es)|");
    EXPECT_TRUE(m_log.Lines().empty());
}

TEST_P(FixStoreTest, TableNamesThatAreNotPlainNeverReachSql) {
    ASSERT_TRUE(Db().CreateFixTable("gpsfix000001"));
    const xGpsFix_t fix = Fix(1, 1);
    m_log.Clear();
    for (const char* name : {"gpsfix000001; DROP TABLE gpsfix000001", "a b", "x'--", "x(a);--"}) {
        EXPECT_FALSE(Db().CreateFixTable(name)) << name;
        EXPECT_FALSE(Db().InsertFixes(name, &fix, 1)) << name;
    }
    // Each refusal told to the operator.
    EXPECT_EQ(m_log.Count("Error: invalid table name"), 8);
    // The table is still listed, so the DROP inside the first name did not run.
    EXPECT_EQ(Db().ListFixTableSerials(), std::vector<uint32_t>{1});
    EXPECT_TRUE(Db().InsertFixes("gpsfix000001", &fix, 1));
    EXPECT_EQ(m_store.Numbers(1), std::vector<int>{1});
}

TEST_P(FixStoreTest, RangesComeInTimeThenArrivalOrderPageByPage) {
    // Midnight 2026-12-15 UTC is 1797292800; arrival order differs from time
    // order, and two fixes share a time.
    const uint32_t midnight = 1797292800;
    const std::vector<xGpsFix_t> fixes = {Fix(midnight + 1, 1), Fix(midnight - 1, 2),
                                          Fix(midnight, 3),     Fix(midnight - 1, 4),
                                          Fix(4294967295u, 5),  Fix(0, 6)};
    ASSERT_TRUE(Db().CreateFixTable("gpsfix000007"));
    ASSERT_TRUE(Db().InsertFixes("gpsfix000007", fixes.data(), static_cast<int>(fixes.size())));
    const auto times = [&](const FixTimeRange& range, int pageRows) {
        std::vector<std::string> read;
        const int64_t count = ReadFixRange(
            Db(), 7, range,
            [&](const std::vector<GpsFixView>& page) {
                for (const GpsFixView& fix : page) {
                    read.push_back(fix.timeText + "#" + std::to_string(fix.id));
                }
                return true;
            },
            pageRows);
        EXPECT_EQ(count, static_cast<int64_t>(read.size()));
        return read;
    };
    const std::vector<std::string> aroundMidnight = {
        "2026-12-14 23:59:59#2", "2026-12-14 23:59:59#4", "2026-12-15 00:00:00#3",
        "2026-12-15 00:00:01#1"};
    // One row a page puts ids 2 and 4, which share a time, on different pages; neither may be lost
    // or repeated there.
    for (int pageRows : {1, 3, 100}) {
        EXPECT_EQ(times({midnight - 1, midnight + 2}, pageRows), aroundMidnight) << pageRows;
    }
    const int64_t pastU32 = int64_t{1} << 32;
    EXPECT_EQ(times({4294967295, pastU32}, 10), std::vector<std::string>{"2106-02-07 06:28:15#5"});
    EXPECT_EQ(times({-100, 1}, 10), std::vector<std::string>{"1970-01-01 00:00:00#6"});
    EXPECT_TRUE(times({midnight + 2, midnight + 2}, 10).empty());

    std::vector<GpsFixView> rows(3);
    EXPECT_EQ(Db().QueryFixRange(8, {0, pastU32}, nullptr, 10, &rows), 0);
    EXPECT_TRUE(rows.empty());
    // The track view's rows with their ids, without a log line per row.
    m_log.Clear();
    // Newest goes by id, not by time: ids 4, 5 and 6 come back in that order, although 6 has the
    // earliest time of all.
    ASSERT_EQ(Db().QueryNewestFixes(7, 3, &rows), 3);
    EXPECT_EQ(rows[0].id, 4);
    EXPECT_EQ(rows[2].id, 6);
    EXPECT_EQ(rows[2].timeText, "1970-01-01 00:00:00");
    EXPECT_TRUE(m_log.Lines().empty());
}

INSTANTIATE_TEST_SUITE_P(BothStores, FixStoreTest,
                         testing::Values(EStoreKind::SQLite, EStoreKind::PostgreSQL),
                         [](const testing::TestParamInfo<EStoreKind>& info) {
                             // Puts the store's name into the test's name, so a failure shows
                             // which store it came from.
                             return StoreKindName(info.param);
                         });
