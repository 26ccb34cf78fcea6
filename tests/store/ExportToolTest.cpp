// kovrin_export as a script runs it: exit status, message and file.
#include "store/Database.h"
#include "store/FixStatements.h"

#include "TrackFiles.h"
#include "tests/store/ScopedWorkDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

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

    int Run(const std::string& arguments, std::string* output) {
        return RunCommand(std::string(KOVRIN_EXPORT_PATH) + " " + arguments + " 2>&1", output);
    }
};

} // namespace

TEST_F(ExportToolTest, WritesTheRangeInTheFormatOfTheExtensionOrTheOption) {
    std::string output;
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
    struct Case {
        const char* arguments;
        int status;
        const char* output;
    };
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
    EXPECT_FALSE(std::filesystem::exists("none.csv"));
    EXPECT_FALSE(std::filesystem::exists("nowhere"));
}

TEST_F(ExportToolTest, EveryMessageStartsWithTheProgramsName) {
    // The store's own log line as well: a gps.db that is no database.
    std::filesystem::create_directory("other");
    std::ofstream("other/gps.db") << "not a database\n";
    std::string output;
    EXPECT_EQ(Run("--serial 1234 --range today --db other --output none.csv", &output), 1);
    EXPECT_EQ(output, "kovrin_export: Can't open database: file is not a database\n"
                      "kovrin_export: cannot open other/gps.db\n");
}
