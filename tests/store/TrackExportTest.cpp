/*
 * Exports a track from a database filled with five known fixes, reads the file back and compares
 * it with the stored rows. The fixture sets up a fresh working directory and table for each test,
 * and its Export helper writes track.<format> into that directory. Expected points come from a
 * separate SQLite query of gps.db, not from the export's own reading path. The remaining tests
 * look at range limits, at what is left on disk when an export ends without a file, and at how a
 * finished file gets its name, mode and sync.
 */
#include "store/TrackExport.h"
#include "store/Database.h"
#include "store/FixStatements.h"

#include "FileCalls.h"
#include "TrackFiles.h"
#include "tests/store/ScopedWorkDir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

namespace {

constexpr uint32_t kSerial = 42;
// This is 4294967296, one above the largest 32-bit time, so a range ending here still takes in the
// fix at 4294967295.
constexpr int64_t kPastU32 = int64_t{1} << 32;
constexpr uint32_t kMidnight = 1797292800; // 2026-12-15 00:00:00 UTC

// The stored rows that have a position, read straight from the file.
std::vector<ReadPoint> StoredPoints() {
    // A second connection sees only what the fixture's connection has committed, so the rows read
    // here are really in the file. The relative name works because the fixture has changed the
    // working directory.
    sqlite3* conn = nullptr;
    sqlite3_open("gps.db", &conn);
    sqlite3_stmt* statement = nullptr;
    // The table name is that of kSerial padded to six digits and has to change along with it.
    // Sorting by time matters because the fixture inserts its earliest fix last and the tests
    // compare points by position in the list.
    sqlite3_prepare_v2(conn,
                       "SELECT FixTime, Latitude, Longitude, Altitude FROM gpsfix000042 "
                       "WHERE NOT (Latitude = 0 AND Longitude = 0) ORDER BY FixTime",
                       -1, &statement, nullptr);
    std::vector<ReadPoint> points;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        // A NULL altitude comes back as a null pointer and becomes an empty string, the form
        // ReadPoint uses for an absent one. SQLite's text pointers last only until the next step,
        // so the strings are copied into the point here.
        const auto* altitude = sqlite3_column_text(statement, 3);
        points.push_back({reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
                          sqlite3_column_double(statement, 1), sqlite3_column_double(statement, 2),
                          altitude != nullptr ? reinterpret_cast<const char*>(altitude) : ""});
    }
    sqlite3_finalize(statement);
    sqlite3_close(conn);
    return points;
}

// Files in the working directory other than the store's own.
std::vector<std::string> OtherFiles() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
        const std::string name = entry.path().filename().string();
        // Matching the start of the name also leaves out SQLite's companion files, such as
        // gps.db-journal or gps.db-wal.
        if (name.rfind("gps.db", 0) != 0) {
            names.push_back(name);
        }
    }
    return names;
}

class TrackExportTest : public testing::Test {
protected:
    // The order of these two members matters: the directory is entered before the database object
    // exists, and is removed only after that object has been destroyed.
    CScopedWorkDir m_dir;
    CDatabase m_db;

    void SetUp() override {
        // NaN marks a fix whose altitude is not known; the tests expect it to come back as an
        // empty altitude.
        const float unknown = std::numeric_limits<float>::quiet_NaN();
        // Four of the five fixes have a position. They include negative coordinates, a negative
        // altitude, both sides of a midnight and the largest 32-bit time.
        const std::vector<xGpsFix_t> fixes = {
            {kMidnight - 1, 52.123455f, 21.000002f, 100, 5, 0},
            {kMidnight, -33.5f, -70.25f, unknown, 12.5f, 0},
            {kMidnight + 1, 0, 0, 1, 0, 0}, // a receiver without a fix
            {4294967295u, 10.5f, 20.5f, 3, 1, 0},
            // gpsbabel leaves out dates of 1970, so the earliest is later.
            {946684799, 1.5f, 2.5f, -4.25f, 0, 0},
        };
        ASSERT_TRUE(m_db.Open());
        ASSERT_TRUE(m_db.CreateFixTable(FixTableName(kSerial)));
        ASSERT_TRUE(
            m_db.InsertFixes(FixTableName(kSerial), fixes.data(), static_cast<int>(fixes.size())));
    }

    ExportResult Export(EExportFormat format, const FixTimeRange& range,
                        const ExportProgress& progress = nullptr) {
        ExportRequest request;
        request.serial = kSerial;
        request.range = range;
        request.format = format;
        // The tests build this same path themselves to find the file, so the name has to stay in
        // step with theirs.
        request.path = (m_dir.Path() / "track.").string() + ExportFormatName(format);
        return ExportTrack(m_db, request, progress);
    }
};

} // namespace

TEST_F(TrackExportTest, EachFormatReadsBackAsTheStoredRows) {
    const std::vector<ReadPoint> stored = StoredPoints();
    ASSERT_EQ(stored.size(), 4u);
    // 4294967295 seconds is this date; a time squeezed into a signed 32-bit value would show a
    // different one and sort elsewhere.
    ASSERT_EQ(stored.back().time, "2106-02-07 06:28:15");
    for (EExportFormat format : {EExportFormat::Kml, EExportFormat::Gpx, EExportFormat::Csv}) {
        SCOPED_TRACE(ExportFormatName(format));
        const ExportResult result = Export(format, {0, kPastU32});
        ASSERT_EQ(result.status, ExportResult::EStatus::Written) << result.message;
        // All five rows lie in the range: four are written and the one at latitude 0, longitude 0
        // is counted as skipped.
        EXPECT_EQ(result.written, 4);
        EXPECT_EQ(result.skipped, 1);
        const std::string path = (m_dir.Path() / "track.").string() + ExportFormatName(format);
        std::vector<ReadPoint> read;
        ASSERT_TRUE(format == EExportFormat::Csv
                        ? ReadExportCsv(path, &read)
                        : ReadWithGpsbabel(ExportFormatName(format), path, &read));
        ASSERT_EQ(read.size(), stored.size());
        for (size_t i = 0; i < stored.size(); ++i) {
            EXPECT_EQ(read[i].time, stored[i].time) << i;
            EXPECT_NEAR(read[i].latitude, stored[i].latitude, 1e-6) << i;
            EXPECT_NEAR(read[i].longitude, stored[i].longitude, 1e-6) << i;
            if (format != EExportFormat::Kml) {
                // KML needs an altitude in every coordinate; the others
                // leave an unknown one out.
                EXPECT_EQ(read[i].altitude.empty(), stored[i].altitude.empty()) << i;
            }
            // Rounding to one decimal moves a value by at most 0.05, so -4.25 may read as -4.2 or
            // -4.3; the extra 0.001 absorbs floating-point error.
            if (!stored[i].altitude.empty()) {
                // gpsbabel shows one decimal.
                EXPECT_NEAR(std::stod(read[i].altitude), std::stod(stored[i].altitude), 0.051) << i;
            }
        }
        std::filesystem::remove(path);
    }
}

TEST_F(TrackExportTest, ARangeAroundMidnightTakesOnlyItsFixes) {
    // The fixes one second before midnight and at midnight are expected; the one at kMidnight + 1
    // has no position and could not appear in either case.
    const ExportResult result = Export(EExportFormat::Csv, {kMidnight - 1, kMidnight + 1});
    ASSERT_EQ(result.status, ExportResult::EStatus::Written);
    std::vector<ReadPoint> read;
    ASSERT_TRUE(ReadExportCsv((m_dir.Path() / "track.csv").string(), &read));
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].time, "2026-12-14 23:59:59");
    EXPECT_EQ(read[1].time, "2026-12-15 00:00:00");
    EXPECT_EQ(read[1].altitude, "");
}

TEST_F(TrackExportTest, NoFileUnlessTheExportCompletes) {
    // An empty range: a clear message and no file.
    ExportResult result = Export(EExportFormat::Kml, {kMidnight + 10, kMidnight + 20});
    EXPECT_EQ(result.status, ExportResult::EStatus::Empty);
    EXPECT_EQ(result.message, "No fixes of terminal 000042 from 2026-12-15 00:00:10 to "
                              "2026-12-15 00:00:20 UTC: no file written");
    // Only fixes without a position count as empty too.
    EXPECT_EQ(Export(EExportFormat::Gpx, {kMidnight + 1, kMidnight + 2}).status,
              ExportResult::EStatus::Empty);
    // Cancelled after the first page.
    result = Export(EExportFormat::Kml, {0, kPastU32}, [](int percent) {
        // Returning false from the progress callback is what cancels the export.
        EXPECT_GE(percent, 0);
        EXPECT_LE(percent, 100);
        return false;
    });
    EXPECT_EQ(result.status, ExportResult::EStatus::Cancelled);
    // Neither a partial track nor a temporary file may remain after the three attempts above.
    EXPECT_TRUE(OtherFiles().empty());

    ExportRequest request;
    request.serial = kSerial;
    request.range = {0, kPastU32};
    request.path = (m_dir.Path() / "no-such-folder" / "track.kml").string();
    result = ExportTrack(m_db, request);
    EXPECT_EQ(result.status, ExportResult::EStatus::Failed);
    // Only the start of the message is compared, as the reason after the colon is left open.
    EXPECT_EQ(result.message.rfind("Cannot write " + request.path + ": ", 0), 0u) << result.message;
    // A folder created by the export would be listed here too, so this also shows that the missing
    // one was not made.
    EXPECT_TRUE(OtherFiles().empty());
}

TEST_F(TrackExportTest, AnExistingFileIsReplacedWhole) {
    const std::string path = (m_dir.Path() / "track.csv").string();
    // The old content is far longer than four exported rows, so any of it left at the end would
    // make the strict CSV reader fail.
    std::ofstream(path) << std::string(100000, 'x');
    ASSERT_EQ(Export(EExportFormat::Csv, {0, kPastU32}).status, ExportResult::EStatus::Written);
    std::vector<ReadPoint> read;
    ASSERT_TRUE(ReadExportCsv(path, &read));
    EXPECT_EQ(read.size(), 4u);
    EXPECT_EQ(OtherFiles(), std::vector<std::string>{"track.csv"});
    // A temporary file made with mode 0600 and renamed without widening its mode would fail here.
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::others_read,
              std::filesystem::perms::others_read);
}

// The mode mask is the whole process's: changing it, even for a moment,
// would give files another thread creates meanwhile the wrong mode. The
// new name is on disk only once its folder is synced after the rename.
TEST_F(TrackExportTest, AnExportLeavesTheModeMaskAloneAndSyncsItsFolder) {
    const std::string path = (m_dir.Path() / "track.csv").string();
    CFileCalls calls;
    ASSERT_EQ(Export(EExportFormat::Csv, {0, kPastU32}).status, ExportResult::EStatus::Written);
    EXPECT_EQ(calls.UmaskCalls(), 0);
    const std::vector<std::string> synced = calls.Synced();
    // The checks below index the last two entries, so there must be at least two.
    ASSERT_GE(synced.size(), 2u);
    EXPECT_EQ(synced.back(), std::filesystem::canonical(m_dir.Path()).string());
    // The file has to be synced before its folder. The dot after track.csv shows that it was
    // synced under a longer, temporary name, before it took the final one.
    EXPECT_NE(synced[synced.size() - 2].find("track.csv."), std::string::npos)
        << synced[synced.size() - 2];
    EXPECT_EQ(OtherFiles(), std::vector<std::string>{"track.csv"});
}
