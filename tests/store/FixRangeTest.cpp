/*
 * Checks reading stored fixes by time range against a real gps.db. Store fills the table of serial
 * 7 through m_db, and Times reads a range back as "time#id" strings, so one comparison covers the
 * rows, their order and their ids. Ids count arrivals from 1, so "#3" is the third fix stored.
 * SideScalar looks into the same file over a second connection, for the indexes and the query
 * plan.
 */
#include "store/FixRange.h"
#include "store/Database.h"
#include "store/FixStatements.h"

#include "ScopedWorkDir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

namespace {

constexpr uint32_t kSerial = 7;
// One second past the largest u32 time. As an exclusive end it still takes in 4294967295.
constexpr int64_t kPastU32 = int64_t{1} << 32;

xGpsFix_t Fix(uint32_t time, float lat) {
    return xGpsFix_t{time, lat, 20, 100, 5, 0};
}

// One column of every row of the query, joined.
std::string SideScalar(const std::string& sql, int column = 0) {
    sqlite3* conn = nullptr;
    sqlite3_open("gps.db", &conn);
    sqlite3_stmt* statement = nullptr;
    std::string result;
    if (sqlite3_prepare_v2(conn, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            // group_concat over no rows gives one row holding NULL; skipping it makes "no index"
            // come out as an empty string. A query that fails to prepare gives the same.
            if (sqlite3_column_text(statement, column) != nullptr) {
                result += reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
            }
        }
    }
    // Finalizing comes first because sqlite3_close refuses a connection that still has statements.
    // After a failed prepare the pointer is null, which finalize accepts.
    sqlite3_finalize(statement);
    sqlite3_close(conn);
    return result;
}

class FixRangeTest : public testing::Test {
protected:
    // Declared before m_db, so it is constructed before the store and destroyed after it.
    CScopedWorkDir m_dir;
    CDatabase m_db;

    void Store(const std::vector<xGpsFix_t>& fixes) {
        ASSERT_TRUE(m_db.Open());
        ASSERT_TRUE(m_db.CreateFixTable(FixTableName(kSerial)));
        ASSERT_TRUE(
            m_db.InsertFixes(FixTableName(kSerial), fixes.data(), static_cast<int>(fixes.size())));
    }

    std::vector<std::string> Times(const FixTimeRange& range, int pageRows) {
        std::vector<std::string> times;
        const int64_t read = ReadFixRange(
            m_db, kSerial, range,
            [&](const std::vector<GpsFixView>& page) {
                for (const GpsFixView& fix : page) {
                    times.push_back(fix.timeText + "#" + std::to_string(fix.id));
                }
                return true;
            },
            pageRows);
        EXPECT_EQ(read, static_cast<int64_t>(times.size()));
        return times;
    }
};

} // namespace

TEST(FixRangeBounds, ClampToWhatAU32FixTimeCanBe) {
    EXPECT_EQ(RangeBoundText(-5), "1970-01-01 00:00:00");
    EXPECT_EQ(RangeBoundText(86399), "1970-01-01 23:59:59");
    EXPECT_EQ(RangeBoundText(86400), "1970-01-02 00:00:00");
    EXPECT_EQ(RangeBoundText(4294967295), "2106-02-07 06:28:15");
    // The upper clamp is 2^32 and not 2^32 - 1: a range end is exclusive, and clamping it lower
    // would lose the last second.
    EXPECT_EQ(RangeBoundText(kPastU32), "2106-02-07 06:28:16");
    EXPECT_EQ(RangeBoundText(kPastU32 * 16), "2106-02-07 06:28:16");
}

TEST_F(FixRangeTest, HalfOpenRangeInTimeOrderThenArrivalOrder) {
    // Midnight 2026-12-15 UTC is 1797292800. Arrival order differs from time
    // order, and two fixes share a time.
    const uint32_t midnight = 1797292800;
    // The ids follow this order: 1 is a second past midnight, 2 and 4 share the second before it,
    // 3 is midnight, and 5 lies exactly on the end of the day's range, so it is left out.
    Store({Fix(midnight + 1, 1), Fix(midnight - 1, 2), Fix(midnight, 3), Fix(midnight - 1, 4),
           Fix(midnight + 86400, 5)});
    const std::vector<std::string> day = {"2026-12-15 00:00:00#3", "2026-12-15 00:00:01#1"};
    const std::vector<std::string> aroundMidnight = {
        "2026-12-14 23:59:59#2", "2026-12-14 23:59:59#4", "2026-12-15 00:00:00#3",
        "2026-12-15 00:00:01#1"};
    // With one row a page, ids 2 and 4 fall on different pages although their times are equal.
    // Going on from the time alone would skip or repeat one of them, so the next page has to start
    // from time and id together.
    for (int pageRows : {1, 2, 3, 100}) {
        EXPECT_EQ(Times({midnight, midnight + 86400}, pageRows), day) << pageRows;
        EXPECT_EQ(Times({midnight - 1, midnight + 2}, pageRows), aroundMidnight) << pageRows;
    }
    EXPECT_TRUE(Times({midnight + 2, midnight + 2}, 10).empty());
}

TEST_F(FixRangeTest, TheLastU32SecondIsInsideARangeEndingPastIt) {
    Store({Fix(4294967295u, 1), Fix(0, 2)});
    EXPECT_EQ(Times({4294967295, kPastU32}, 10), std::vector<std::string>{"2106-02-07 06:28:15#1"});
    EXPECT_EQ(Times({-100, kPastU32 * 2}, 10),
              (std::vector<std::string>{"1970-01-01 00:00:00#2", "2106-02-07 06:28:15#1"}));
    EXPECT_TRUE(Times({0, 0}, 10).size() == 0);
}

TEST_F(FixRangeTest, PagesCarryTheRowsValuesAndAReceiverCanStop) {
    std::vector<xGpsFix_t> fixes;
    for (uint32_t i = 0; i < 10; ++i) {
        fixes.push_back(Fix(1000 + i, 50.0f + static_cast<float>(i) / 8));
    }
    Store(fixes);
    std::vector<GpsFixView> rows;
    ASSERT_EQ(m_db.QueryFixRange(kSerial, {1002, 1004}, nullptr, 10, &rows), 2);
    EXPECT_EQ(rows[0].id, 3);
    // 1002 seconds is 16 minutes 42. It belongs to i = 2, hence id 3; the next row has i = 3 and
    // latitude 50 + 3/8 = 50.375.
    EXPECT_EQ(rows[0].timeText, "1970-01-01 00:16:42");
    EXPECT_FLOAT_EQ(rows[1].latitude, 50.375f);
    EXPECT_FLOAT_EQ(rows[1].longitude, 20);
    EXPECT_FLOAT_EQ(rows[1].altitude, 100);
    EXPECT_FLOAT_EQ(rows[1].velocity, 5);

    int pages = 0;
    // The receiver returns false on its second page. That page still counts, so 2 pages of 3 rows
    // make 6 of the 10 stored.
    const int64_t read = ReadFixRange(
        m_db, kSerial, {0, 5000}, [&](const std::vector<GpsFixView>&) { return ++pages < 2; }, 3);
    EXPECT_EQ(pages, 2);
    EXPECT_EQ(read, 6);
}

TEST_F(FixRangeTest, ATerminalWithoutATableHasNoFixesAndAClosedStoreFails) {
    // Starts with three rows so that the last check shows the query emptied the vector rather than
    // left it alone.
    std::vector<GpsFixView> rows(3);
    EXPECT_EQ(m_db.QueryFixRange(kSerial, {0, kPastU32}, nullptr, 10, &rows), -1);
    EXPECT_EQ(ReadFixRange(m_db, kSerial, {0, kPastU32}, [](const auto&) { return true; }), -1);
    ASSERT_TRUE(m_db.Open());
    EXPECT_EQ(m_db.QueryFixRange(kSerial, {0, kPastU32}, nullptr, 10, &rows), 0);
    EXPECT_TRUE(rows.empty());
}

TEST_F(FixRangeTest, RangeQueriesFollowTheTimeIndexAddedOnceToOlderTables) {
    {
        // A table as an older station made it: no index on the times.
        sqlite3* conn = nullptr;
        sqlite3_open("gps.db", &conn);
        sqlite3_exec(conn, CreateFixTableText(FixTableName(kSerial)).c_str(), nullptr, nullptr,
                     nullptr);
        sqlite3_close(conn);
    }
    const std::string indexes = "SELECT group_concat(name) FROM sqlite_master WHERE type = 'index'";
    EXPECT_EQ(SideScalar(indexes), "");
    ASSERT_TRUE(m_db.Open());
    // Only the table of serial 8 is asked for here, yet the older table 7 has its index as well by
    // the next check.
    ASSERT_TRUE(m_db.CreateFixTable(FixTableName(8)));
    EXPECT_EQ(SideScalar(indexes), "gpsfix000007_FixTime,gpsfix000008_FixTime");
    // Column 3 of EXPLAIN QUERY PLAN holds the readable step. A TEMP B-TREE there would mean
    // SQLite sorts the rows itself instead of taking them in index order.
    const std::string plan =
        SideScalar("EXPLAIN QUERY PLAN " + FixRangePageText(FixTableName(kSerial)), 3);
    EXPECT_NE(plan.find("USING INDEX gpsfix000007_FixTime"), std::string::npos) << plan;
    EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
}

TEST_F(FixRangeTest, NewestFixesAreTheTrackViewsRowsWithIds) {
    Store({Fix(10, 1), Fix(20, 2), Fix(30, 3)});
    std::vector<GpsFixView> quiet;
    std::vector<GpsFixView> logged;
    ASSERT_EQ(m_db.QueryNewestFixes(kSerial, 2, &quiet), 2);
    ASSERT_EQ(m_db.QueryFixes(TrackQueryText(FixTableName(kSerial), 2), &logged, nullptr), 2);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(quiet[i].id, logged[i].id);
        EXPECT_EQ(quiet[i].timeText, logged[i].timeText);
    }
    // The newest two of three, oldest first: ids 2 and 3.
    EXPECT_EQ(quiet[1].id, 3);
}
