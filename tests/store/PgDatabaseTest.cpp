// The PostgreSQL fix store against throwaway clusters: its statement
// parameters, refused logins and unreachable servers, writers of several
// stations creating the same tables at once, and a server restart.
#include "store/PgDatabase.h"

#include "store/FixStatements.h"
#include "store/PgStatements.h"

#include "LogCapture.h"
#include "PgCluster.h"
#include "StoreUnderTest.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>

namespace {

xGpsFix_t Fix(uint32_t time, float lat) {
    return xGpsFix_t{time, lat, lat + 1, lat + 2, 1, 0};
}

// A second connection that reads what the store committed.
std::vector<int> Latitudes(const DbParams& params, const std::string& table) {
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
        ASSERT_TRUE(db.Open()) << c.what;
        const xGpsFix_t fix = Fix(1, 1);
        EXPECT_FALSE(db.BeginWrite()) << c.what;
        EXPECT_TRUE(db.LastWriteFailedForAll()) << c.what;
        EXPECT_NE(db.LastWriteError().find(c.reason), std::string::npos) << db.LastWriteError();
        EXPECT_FALSE(db.InsertFixes("gpsfix000001", &fix, 1)) << c.what;
        std::vector<GpsFixView> rows;
        int count = 0;
        EXPECT_EQ(db.QueryFixes(TrackQueryText("gpsfix000001", 300), &rows, &count), -1);
        const auto lines = m_log.Lines();
        ASSERT_FALSE(lines.empty()) << c.what;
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
                    db.RollbackWrite();
                }
            }
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    EXPECT_EQ(failures, 0);
    EXPECT_FALSE(m_log.Contains("SQL Error"));
    for (uint32_t serial = 1; serial <= kTerminals; ++serial) {
        std::vector<int> latitudes = Latitudes(m_params, FixTableName(serial));
        std::sort(latitudes.begin(), latitudes.end());
        EXPECT_EQ(latitudes, (std::vector<int>{0, 0, 1, 1, 2, 2, 3, 3})) << serial;
    }
}

TEST(PgRestartTest, AStoreWritesAndReadsAgainOnceTheServerIsBack) {
    CLogCapture log;
    CPgCluster cluster;
    ASSERT_TRUE(cluster.Running()) << cluster.Error();
    CPgDatabase db;
    db.SetParams(cluster.Params());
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
    ASSERT_TRUE(db.InsertFixes("gpsfix000001", fixes + 1, 1));
    EXPECT_EQ(db.QueryFixes("SELECT * FROM gpsfix000001 ORDER BY id", &rows, &count), 2);
    EXPECT_EQ(Latitudes(cluster.Params(), "gpsfix000001"), (std::vector<int>{1, 2}));
}
