// kovrin_export as a script runs it: exit status, message and file.
#include "store/Database.h"
#include "store/FixStatements.h"

#include "TrackFiles.h"
#include "tests/store/ScopedWorkDir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

// Runs the built program as a child process on a gps.db holding a single fix of terminal 1234. The
// store object that writes it is gone before a test starts the program.
class ExportToolTest : public testing::Test {
protected:
    CScopedWorkDir m_dir;

    void SetUp() override {
        CDatabase db;
        const xGpsFix_t fix{1797292800, 52.5f, 13.25f, 34, 2, 0}; // 2026-12-15 00:00:00
        ASSERT_TRUE(db.Open());
        ASSERT_TRUE(db.CreateFixTable(FixTableName(1234)));
        ASSERT_TRUE(db.InsertFixes(FixTableName(1234), &fix, 1));
    }

    // The arguments are shell text, so a value with a space needs its own quotes. Standard error
    // is joined to the output, so the comparisons cover messages from both streams.
    int Run(const std::string& arguments, std::string* output) {
        return RunCommand(std::string(KOVRIN_EXPORT_PATH) + " " + arguments + " 2>&1", output);
    }
};

} // namespace

TEST_F(ExportToolTest, WritesTheRangeInTheFormatOfTheExtensionOrTheOption) {
    std::string output;
    // The fix lies on the start of this one-second range and is included. No format is given, so
    // .gpx decides; the message shows the full path although a relative one was passed.
    EXPECT_EQ(
        Run("--serial 1234 --from 2026-12-15 --to '2026-12-15 00:00:01' --output day.gpx", &output),
        0)
        << output;
    EXPECT_EQ(output, "1 fixes of terminal 001234 written to " +
                          (m_dir.Path() / "day.gpx").string() + "\n");
    std::vector<ReadPoint> read;
    ASSERT_TRUE(ReadWithGpsbabel("gpx", (m_dir.Path() / "day.gpx").string(), &read));
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].time, "2026-12-15 00:00:00");

    // From another folder, the store named by --db; the format by --format.
    std::filesystem::create_directory("out");
    output.clear();
    // The extension .txt names no format, so --format has to. --db takes the folder that holds
    // gps.db, and the start is given in the form with T and Z.
    EXPECT_EQ(Run("--serial 1234 --from 2026-12-14T00:00:00Z --to 2026-12-16 --format kml "
                  "--db " +
                      m_dir.Path().string() + " --output out/day.txt",
                  &output),
              0)
        << output;
    read.clear();
    ASSERT_TRUE(ReadWithGpsbabel("kml", (m_dir.Path() / "out/day.txt").string(), &read));
    EXPECT_EQ(read.size(), 1u);
}

TEST_F(ExportToolTest, ExitStatusTellsWhatHappened) {
    // A null output means that the usage text is expected somewhere in the output; otherwise the
    // whole output must match.
    struct Case {
        const char* arguments;
        int status;
        const char* output;
    };
    // Status 3 means there was nothing in the range, 1 that the store or the password file could
    // not be read, and 2 that the arguments were refused. Help prints the same usage text as a
    // refusal but ends with 0.
    const Case cases[] = {
        {"--serial 1234 --from 2026-12-16 --to 2026-12-17 --output none.csv", 3,
         "kovrin_export: No fixes of terminal 001234 from 2026-12-16 00:00:00 to 2026-12-17 "
         "00:00:00 UTC: no file written\n"},
        {"--serial 1234 --range yesterday --output none.csv --db nowhere", 1,
         "kovrin_export: no fix store at nowhere/gps.db\n"},
        {"--serial 1234 --from 2026-12-16 --output none.csv", 2, nullptr},
        {"--serial 1234 --range tomorrow --output none.csv", 2, nullptr},
        {"--serial 1234 --from 2026-13-01 --to 2026-12-17 --output none.csv", 2, nullptr},
        // Days that do not exist are refused, not taken as the next one.
        {"--serial 1234 --from 2024-02-30 --to 2026-12-17 --output none.csv", 2, nullptr},
        {"--serial 1234 --from 2023-02-29 --to 2026-12-17 --output none.csv", 2, nullptr},
        {"--serial 1234 --from 2026-04-01 --to '2026-04-31 00:00:00' --output none.csv", 2,
         nullptr},
        {"--serial 1234 --from 2026-06-01 --to 2026-06-31T00:00:00Z --output none.csv", 2, nullptr},
        {"--serial 12x --range today --output none.csv", 2, nullptr},
        {"--serial 1234 --range today --output none.txt", 2, nullptr},
        {"--serial 1234 --range today --output none.csv --db-user me", 2, nullptr},
        {"--serial 1234 --range today --output none.csv --db-ssl-only", 2, nullptr},
        {"--serial 1234 --range today --output none.csv --db-host h --db-port 0", 2, nullptr},
        {"--serial 1234 --range today --output none.csv --db-host h --db-password secret", 2,
         nullptr},
        {"--serial 1234 --range today --output none.csv --db-host 127.0.0.1 --db-password-file "
         "nowhere.pass",
         1, "kovrin_export: nowhere.pass: No such file or directory\n"},
        {"--help", 0, nullptr},
    };
    for (const Case& c : cases) {
        std::string output;
        EXPECT_EQ(Run(c.arguments, &output), c.status) << c.arguments << "\n" << output;
        if (c.output != nullptr) {
            EXPECT_EQ(output, c.output) << c.arguments;
        } else {
            EXPECT_NE(output.find("usage: kovrin_export"), std::string::npos) << c.arguments;
        }
    }
    // No case may leave an output file behind, and a wrong --db must not create the folder it
    // names.
    EXPECT_FALSE(std::filesystem::exists("none.csv"));
    EXPECT_FALSE(std::filesystem::exists("nowhere"));
}

// The export reads beside a running station: it changes nothing in gps.db,
// not even the time index a station of today would add to an older table.
TEST_F(ExportToolTest, ReadsTheStoreWithoutChangingIt) {
    // Opens read-only so that the check itself cannot alter the database. The count stays -1 if
    // the query fails, which then does not pass for a table without an index.
    const auto indexes = [] {
        sqlite3* conn = nullptr;
        sqlite3_open_v2("gps.db", &conn, SQLITE_OPEN_READONLY, nullptr);
        int count = -1;
        sqlite3_exec(
            conn, "SELECT count(*) FROM sqlite_master WHERE type = 'index';",
            [](void* out, int, char** values, char**) {
                *static_cast<int*>(out) = std::atoi(values[0]);
                return 0;
            },
            &count, nullptr);
        sqlite3_close(conn);
        return count;
    };
    {
        sqlite3* conn = nullptr;
        ASSERT_EQ(sqlite3_open("gps.db", &conn), SQLITE_OK);
        // SetUp created the table together with this index. Dropping it gives a table that lacks
        // one, so an index added by the export would raise the count from 0 to 1.
        ASSERT_EQ(sqlite3_exec(conn, "DROP INDEX gpsfix001234_FixTime;", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(conn);
    }
    ASSERT_EQ(indexes(), 0);
    std::string output;
    EXPECT_EQ(Run("--serial 1234 --from 2026-12-15 --to 2026-12-16 --output day.csv", &output), 0)
        << output;
    EXPECT_EQ(indexes(), 0) << output;
}

TEST_F(ExportToolTest, EveryMessageStartsWithTheProgramsName) {
    // The store's own log line as well: a gps.db that is no database.
    std::filesystem::create_directory("other");
    std::ofstream("other/gps.db") << "not a database\n";
    std::string output;
    EXPECT_EQ(Run("--serial 1234 --range today --db other --output none.csv", &output), 1);
    // The first line comes from the store's log and the second from the program itself; both carry
    // the prefix.
    EXPECT_EQ(output, "kovrin_export: Can't open database: file is not a database\n"
                      "kovrin_export: cannot open other/gps.db\n");
}

TEST_F(ExportToolTest, WritesATerminalsAlarmsOfTheRangeAsCsv) {
    {
        CDatabase db;
        ASSERT_TRUE(db.Open());
        std::vector<InputAlarm> alarms(3);
        for (int i = 0; i < 3; ++i) {
            // The middle alarm belongs to terminal 7 and must not appear, so three stored alarms
            // export as two.
            alarms[i].serial = i == 1 ? 7 : 1234;
            // Arrivals are one microsecond apart, so the third ends in .000002 and shows that the
            // full precision is written.
            alarms[i].arrivalUs = 1797292800LL * 1000000 + i; // 2026-12-15 00:00:00
            alarms[i].record = i;
            // Week 2450 begins at 2450 * 604800 + 315964800 = 1797724800, five days after the
            // arrival; 1500 ms into it is 00:00:01.500.
            alarms[i].report.gpsWeek = 2450; // 2026-12-20
            alarms[i].report.timeOfWeekMs = 1500;
            alarms[i].report.digInputs = static_cast<uint16_t>(i + 1);
            alarms[i].report.supplyMv = 12345;
            alarms[i].report.input2 = 2500;
        }
        // Without a week the alarm has no time of its own: its time column stays empty and its
        // arrival decides whether it is in the range.
        alarms[2].report.gpsWeek = kUnknownGpsWeek;
        int stored = 0;
        ASSERT_TRUE(db.BeginWrite());
        ASSERT_TRUE(db.AppendAlarms(alarms.data(), 3, &stored));
        ASSERT_TRUE(db.CommitWrite());
        // Acknowledges only id 1, the first alarm, 7200 s after its arrival, hence 02:00. The
        // comma in the name forces quotes around that CSV field.
        ASSERT_TRUE(db.AcknowledgeAlarms(1, 1, "ops, night", 1797300000LL * 1000000));
    }
    std::string output;
    // One by its own time, one without a time by its arrival.
    EXPECT_EQ(
        Run("--serial 1234 --alarms --from 2026-12-14 --to 2026-12-21 --output a.csv", &output), 0)
        << output;
    EXPECT_EQ(output,
              "2 alarms of terminal 001234 written to " + (m_dir.Path() / "a.csv").string() + "\n");
    std::ifstream file("a.csv");
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    // Lines end in CRLF. Inputs go from 0x1 to 0x3 between this terminal's alarms, so only input 2
    // is listed as changed in the second row. Millivolts become volts: 12345 is 12.345.
    EXPECT_EQ(text,
              "time_utc,arrival_utc,terminal,digital_inputs,inputs_changed,input1,input2_v,"
              "input4_v,supply_v,acknowledged_by,acknowledged_utc\r\n"
              "2026-12-20T00:00:01.500Z,2026-12-15T00:00:00.000000Z,001234,0x1,1 on,0,2.500,0.000,"
              "12.345,\"ops, night\",2026-12-15T02:00:00.000000Z\r\n"
              ",2026-12-15T00:00:00.000002Z,001234,0x3,2 on,0,2.500,0.000,12.345,,\r\n");

    // The first alarm arrived on the 15th but counts by its own time, the 20th; the other counts
    // by its arrival on the 15th. Neither is in this range, so the status is 3 and no file
    // appears.
    EXPECT_EQ(
        Run("--serial 1234 --alarms --from 2026-12-16 --to 2026-12-17 --output b.csv", &output), 3);
    EXPECT_FALSE(std::filesystem::exists("b.csv"));
    // KML is a format for fixes; together with --alarms it is refused as a wrong argument.
    EXPECT_EQ(Run("--serial 1234 --alarms --format kml --range today --output c.kml", &output), 2);
}
