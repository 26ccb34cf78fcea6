/*
 * Runs the SQLite fix store against a real gps.db in the test's working directory and checks its
 * return values, its stored rows and the exact lines it logs. Most tests open the store with one
 * table and an emptied log, then write and query through it. A plain sqlite3 connection beside it
 * reads the same file, so a test can tell committed rows from pending ones, and it also plays
 * another program that holds the write lock or refuses a row. The later tests cover write-ahead
 * logging: queries beside an open transaction, and the copying of the log into gps.db.
 */
#include "store/Database.h"
#include "store/FixStatements.h"

#include "LogCapture.h"
#include "ScopedWorkDir.h"
#include "Wait.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <thread>

namespace {

// One number marks a whole row: Fix(2, 2) has latitude 2, longitude 3, altitude 4, velocity 1 and
// distance 0, so a swapped column shows up in a comparison.
xGpsFix_t Fix(uint32_t time, float lat, float vel = 1) {
    return xGpsFix_t{time, lat, lat + 1, lat + 2, vel, 0};
}

// A second connection to gps.db: sees only what the store has committed.
class CSideConnection {
public:
    // The relative name is resolved in the current directory, so this must be constructed while
    // the test's working directory is in force.
    CSideConnection() { sqlite3_open("gps.db", &m_conn); }
    ~CSideConnection() { sqlite3_close(m_conn); }
    CSideConnection(const CSideConnection&) = delete;
    CSideConnection& operator=(const CSideConnection&) = delete;

    // Runs several statements in one call and stops at the first that fails. A BEGIN without its
    // COMMIT stays open on this connection, which is how tests hold a lock across calls to the
    // store.
    bool Exec(const std::string& sql) {
        return sqlite3_exec(m_conn, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    // The first column of the first row as text ("" when none or NULL).
    std::string Scalar(const std::string& sql) {
        sqlite3_stmt* statement = nullptr;
        std::string result;
        // A NULL column comes back as a null pointer, from which no std::string may be built. The
        // text is copied here because finalizing the statement frees it; after a failed prepare
        // the statement is still null, which finalize accepts.
        if (sqlite3_prepare_v2(m_conn, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0)) {
            result = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        }
        sqlite3_finalize(statement);
        return result;
    }

private:
    sqlite3* m_conn = nullptr;
};

// Members are destroyed in reverse order, so m_dir, declared first, is in place before the store
// is constructed and outlives it.
class DatabaseTest : public testing::Test {
protected:
    CScopedWorkDir m_dir;
    CLogCapture m_log;
    CDatabase m_db;

    // Clears the log last, so that a test comparing all logged lines sees only those of its own
    // calls.
    void OpenWithTable(const std::string& table) {
        ASSERT_TRUE(m_db.Open());
        ASSERT_TRUE(m_db.CreateFixTable(table));
        m_log.Clear();
    }
};

} // namespace

TEST_F(DatabaseTest, OpenCreatesGpsDbInTheWorkingDirectory) {
    EXPECT_FALSE(m_db.IsOpen());
    ASSERT_TRUE(m_db.Open());
    EXPECT_TRUE(m_db.IsOpen());
    EXPECT_TRUE(std::filesystem::exists(m_dir.Path() / "gps.db"));
    EXPECT_TRUE(m_log.Lines().empty());
}

TEST_F(DatabaseTest, OpenOnAnOpenStoreKeepsItsConnection) {
    ASSERT_TRUE(m_db.Open());
    // The file goes away under the open connection: a reopen would start a
    // new, empty file, the kept connection still sees its table.
    ASSERT_TRUE(m_db.CreateFixTable("gpsfix000001"));
    std::filesystem::rename("gps.db", "moved.db");
    EXPECT_TRUE(m_db.Open());
    // A second Open that went back to the path would have created gps.db again.
    EXPECT_FALSE(std::filesystem::exists("gps.db"));
    EXPECT_EQ(m_db.ListFixTableSerials(), std::vector<uint32_t>{1});
}

TEST_F(DatabaseTest, UnopenableFilesAreReported) {
    {
        // A directory under that name cannot be opened as a database file. It has to go before the
        // next block can create a plain file there.
        std::filesystem::create_directory("gps.db");
        EXPECT_FALSE(m_db.Open());
        EXPECT_FALSE(m_db.IsOpen());
        std::filesystem::remove("gps.db");
    }
    {
        std::ofstream("gps.db") << "this is not a database, not even close to one, really";
        // sqlite3_open does not read the header and would accept this file; the failure shows that
        // Open reads from the database before it reports success.
        EXPECT_FALSE(m_db.Open());
        EXPECT_FALSE(m_db.IsOpen());
    }
    const auto lines = m_log.Lines();
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& line : lines) {
        // rfind with position 0 matches only at the start, so this is a prefix test.
        EXPECT_EQ(line.rfind("Can't open database: ", 0), 0u) << line;
    }
    EXPECT_EQ(lines[1], "Can't open database: file is not a database\n");
}

TEST_F(DatabaseTest, CreateFixTableAndAlreadyExists) {
    ASSERT_TRUE(m_db.Open());
    EXPECT_TRUE(m_db.CreateFixTable("gpsfix000042"));
    EXPECT_TRUE(m_log.Lines().empty());
    // An existing table counts as success, although SQLite's message is logged: a caller may ask
    // for the table without looking for it first.
    EXPECT_TRUE(m_db.CreateFixTable("gpsfix000042"));
    EXPECT_EQ(m_log.Lines(),
              std::vector<std::string>{"SQL Error: table gpsfix000042 already exists\n"});
    CSideConnection side;
    EXPECT_EQ(side.Scalar("SELECT group_concat(name || ' ' || type, ', ') FROM "
                          "pragma_table_info('gpsfix000042')"),
              "id INTEGER, FixTime TIMESTAMP, Latitude DOUBLE PRECISION, Longitude DOUBLE "
              "PRECISION, Altitude DOUBLE PRECISION, Velocity REAL, Distance REAL");
}

TEST_F(DatabaseTest, CreateSensorTableNamesItAfterTheSerial) {
    std::string name = "unchanged";
    // A refused call leaves the caller's name as it was; it is set only once the store is open,
    // here to the serial padded to six digits.
    EXPECT_FALSE(m_db.CreateSensorTable(42, name));
    EXPECT_EQ(name, "unchanged");
    ASSERT_TRUE(m_db.Open());
    EXPECT_TRUE(m_db.CreateSensorTable(42, name));
    EXPECT_EQ(name, "sens000042");
    EXPECT_TRUE(m_db.CreateSensorTable(42, name));
    EXPECT_TRUE(m_log.Contains("already exists"));
    CSideConnection side;
    // SQLite keeps the declared type as it was written, and the comparison is with that text. Any
    // type name containing INT gets integer affinity, INTERGER too.
    EXPECT_EQ(side.Scalar("SELECT group_concat(type, ',') FROM pragma_table_info('sens000042')"),
              "INTEGER,INTERGER,REAL,REAL,REAL,INTEGER");
}

// Five calls on the closed store give four lines, as an insert of no rows is refused without one.
// The empty table name has its own message even then, so it is checked before the connection. On
// the open store a missing result vector gives -1, also silently.
TEST_F(DatabaseTest, RefusedCallsAndTheirMessages) {
    const xGpsFix_t fix = Fix(1, 1);
    std::vector<GpsFixView> rows;
    int count = 0;
    // Not open.
    EXPECT_FALSE(m_db.CreateFixTable(""));
    EXPECT_FALSE(m_db.CreateFixTable("gpsfix000001"));
    EXPECT_FALSE(m_db.InsertFixes("gpsfix000001", &fix, 1));
    EXPECT_FALSE(m_db.InsertFixes("gpsfix000001", &fix, 0));
    EXPECT_EQ(m_db.QueryFixes("SELECT * FROM gpsfix000001", &rows, &count), -1);
    EXPECT_EQ(m_log.Lines(), (std::vector<std::string>{
                                 "Error: NULL table name\n", "Err: Conn not opened\n",
                                 "Err: Conn not opened\n", "Err: DB connections is not opened\n"}));
    // Open.
    OpenWithTable("gpsfix000001");
    EXPECT_FALSE(m_db.CreateFixTable(""));
    EXPECT_FALSE(m_db.InsertFixes("gpsfix000001", &fix, 0));
    EXPECT_EQ(m_db.QueryFixes("SELECT * FROM gpsfix000001", nullptr, &count), -1);
    EXPECT_EQ(m_log.Lines(), std::vector<std::string>{"Error: NULL table name\n"});
}

TEST_F(DatabaseTest, InsertedFixesReadBackAsStored) {
    OpenWithTable("gpsfix000042");
    // The first latitude is no exact float: the nearest one prints as 52.123455. The second time
    // is the largest uint32_t, which as unsigned seconds since 1970 falls in 2106; read as signed
    // it would be the second before 1970.
    const xGpsFix_t fixes[] = {{0, 52.123456f, 21.5f, 105, 0, 7},
                               {4294967295u, -33.25f, 151.125f, -10, 12.5f, 0}};
    ASSERT_TRUE(m_db.InsertFixes("gpsfix000042", fixes, 2));
    CSideConnection side;
    EXPECT_EQ(side.Scalar("SELECT group_concat(id || '|' || FixTime || '|' || Latitude || '|' || "
                          "Longitude || '|' || Altitude || '|' || Velocity || '|' || Distance, "
                          "' / ') FROM gpsfix000042"),
              "1|1970-01-01 00:00:00|52.123455|21.5|105.0|0.0|7.0 / "
              "2|2106-02-07 06:28:15|-33.25|151.125|-10.0|12.5|0.0");

    std::vector<GpsFixView> rows;
    // A value no query returns, so the check below proves that count was written.
    int count = -5;
    m_log.Clear();
    ASSERT_EQ(m_db.QueryFixes("SELECT * FROM gpsfix000042 ORDER BY id", &rows, &count), 2);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(rows[0].timeText, "1970-01-01 00:00:00");
    EXPECT_FLOAT_EQ(rows[0].latitude, 52.123455f);
    EXPECT_FLOAT_EQ(rows[0].longitude, 21.5f);
    EXPECT_FLOAT_EQ(rows[0].altitude, 105);
    EXPECT_FLOAT_EQ(rows[0].velocity, 0);
    EXPECT_EQ(rows[1].timeText, "2106-02-07 06:28:15");
    EXPECT_FLOAT_EQ(rows[1].velocity, 12.5f);
    const auto lines = m_log.Lines();
    // One line for each of the two rows, one that is compared only by its beginning, and the
    // total: four.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "01, Time: 1970-01-01 00:00:00, Lat: 52.123455, Lon: 21.500000, Alt: "
                        "105.000000");
    EXPECT_EQ(lines[1], "02, Time: 2106-02-07 06:28:15, Lat: -33.250000, Lon: 151.125000, Alt: "
                        "-10.000000");
    EXPECT_EQ(lines[2].rfind("CDatabase: pFix= ", 0), 0u);
    EXPECT_EQ(lines[3], "2 records returned");
}

TEST_F(DatabaseTest, NonFiniteFieldsAreStoredAsNullWithTheWholeBatch) {
    OpenWithTable("gpsfix000001");
    // The middle fix gets the bad values, so the count of 3 shows that the rows on both sides of
    // it are stored as well.
    xGpsFix_t fixes[3] = {Fix(1, 1), Fix(2, 2), Fix(3, 3)};
    fixes[1].latitude = std::numeric_limits<float>::quiet_NaN();
    // SQLite turns a bound NaN into NULL by itself but would keep an infinity as a REAL, so the
    // NULL in Velocity has to come from the store.
    fixes[1].velocity = -std::numeric_limits<float>::infinity();
    ASSERT_TRUE(m_db.InsertFixes("gpsfix000001", fixes, 3));
    CSideConnection side;
    EXPECT_EQ(side.Scalar("SELECT count(*) FROM gpsfix000001"), "3");
    EXPECT_EQ(side.Scalar("SELECT typeof(Latitude) || typeof(Velocity) || Longitude FROM "
                          "gpsfix000001 WHERE id = 2"),
              "nullnull3.0");

    std::vector<GpsFixView> rows;
    int count = 0;
    ASSERT_EQ(m_db.QueryFixes("SELECT * FROM gpsfix000001 WHERE id = 2", &rows, &count), 1);
    // NULL reads back as NaN, also where an infinity went in: the two cannot be told apart after
    // storing.
    EXPECT_TRUE(std::isnan(rows[0].latitude));
    EXPECT_TRUE(std::isnan(rows[0].velocity));
    EXPECT_FLOAT_EQ(rows[0].longitude, 3);
}

TEST_F(DatabaseTest, RowsBeforeAFailingStatementAreCommitted) {
    OpenWithTable("gpsfix000001");
    {
        CSideConnection side;
        // RAISE(ABORT) undoes only the statement that fired the trigger and leaves the transaction
        // open, so the rows inserted before it are still there to commit.
        ASSERT_TRUE(side.Exec("CREATE TRIGGER refuse BEFORE INSERT ON gpsfix000001 "
                              "WHEN NEW.Latitude = 99 BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    }
    const xGpsFix_t fixes[] = {Fix(1, 1), Fix(2, 2), Fix(3, 99), Fix(4, 4)};
    int stored = -1;
    // Latitudes 1 and 2 go in, 99 is refused and 4 is not stored after it, so stored is 2. The
    // caller can resume from that number.
    EXPECT_FALSE(m_db.InsertFixes("gpsfix000001", fixes, 4, &stored));
    EXPECT_EQ(stored, 2);
    // The fault lies with one row, not with the database, so other writes may still succeed;
    // compare the locked file in the next test.
    EXPECT_FALSE(m_db.LastWriteFailedForAll());
    EXPECT_EQ(m_log.Lines(), std::vector<std::string>{"SQL Error: refused\n"});
    // Another connection sees them, so they were committed, and the store
    // is left without an open transaction.
    CSideConnection side;
    EXPECT_EQ(side.Scalar("SELECT group_concat(Latitude) FROM gpsfix000001"), "1.0,2.0");
    // This insert would be refused if the store still held the write lock. With it and the retried
    // fourth fix the table has 2 + 1 + 1 = 4 rows.
    EXPECT_TRUE(side.Exec("INSERT INTO gpsfix000001 (Latitude) VALUES (5)"));
    EXPECT_TRUE(m_db.InsertFixes("gpsfix000001", fixes + 3, 1, &stored));
    EXPECT_EQ(stored, 1);
    EXPECT_EQ(side.Scalar("SELECT count(*) FROM gpsfix000001"), "4");
}

TEST_F(DatabaseTest, AFileLockedByAnotherProgramRefusesEveryWrite) {
    // Wait 20 ms for a lock instead of holding up the test; both writes below run into it.
    m_db.SetBusyTimeout(20);
    OpenWithTable("gpsfix000001");
    CSideConnection side;
    // Takes the write lock at once, before anything is written, and holds it until the COMMIT
    // below.
    ASSERT_TRUE(side.Exec("BEGIN EXCLUSIVE;"));
    const xGpsFix_t fix = Fix(1, 1);
    int stored = -1;
    EXPECT_FALSE(m_db.InsertFixes("gpsfix000001", &fix, 1, &stored));
    EXPECT_EQ(stored, 0);
    // No write can get through while the lock is held, whatever the row or table. The flag
    // describes the last write only: it is false again after the insert that succeeds below.
    EXPECT_TRUE(m_db.LastWriteFailedForAll());
    EXPECT_FALSE(m_db.CreateFixTable("gpsfix000002"));
    EXPECT_TRUE(m_db.LastWriteFailedForAll());
    EXPECT_EQ(m_log.Count("SQL Error: database is locked"), 2);
    ASSERT_TRUE(side.Exec("COMMIT;"));
    EXPECT_TRUE(m_db.InsertFixes("gpsfix000001", &fix, 1, &stored));
    EXPECT_EQ(stored, 1);
    EXPECT_FALSE(m_db.LastWriteFailedForAll());
}

TEST_F(DatabaseTest, QueryOnAMissingTableIsRejected) {
    ASSERT_TRUE(m_db.Open());
    std::vector<GpsFixView> rows;
    int count = 0;
    // SQLite looks up table names when it compiles a statement, so the prepare fails. The result
    // is 0, as for a track without rows, and not the -1 of a store that is not open; only the log
    // tells the difference.
    EXPECT_EQ(m_db.QueryFixes(TrackQueryText("gpsfix000777", 300), &rows, &count), 0);
    const auto lines = m_log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("sqlite3_prepare failed: ", 0), 0u) << lines[0];
}

TEST_F(DatabaseTest, QueryThatMatchesNothingReturnsZeroRows) {
    OpenWithTable("gpsfix000001");
    // Starts with three rows to show that an empty result clears what the caller's vector held.
    std::vector<GpsFixView> rows(3);
    int count = -1;
    EXPECT_EQ(m_db.QueryFixes("SELECT * FROM gpsfix000001", &rows, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(rows.empty());
    EXPECT_TRUE(m_log.Contains("0 records returned"));
}

TEST_F(DatabaseTest, ThePartsTrackQueryLeavesOutTheNewestRow) {
    OpenWithTable("gpsfix000001");
    const xGpsFix_t fixes[] = {Fix(1, 1), Fix(2, 2), Fix(3, 3)};
    ASSERT_TRUE(m_db.InsertFixes("gpsfix000001", fixes, 3));
    // With ids 1 to 3 the bounds are id > -297 and id < 3, which leaves rows 1 and 2. The speed
    // limit is 0/1.852 = 0, and Fix gives velocity 1, so it drops nothing.
    const std::string query =
        "SELECT * FROM gpsfix000001 WHERE id > ((SELECT MAX(id) FROM gpsfix000001) - 300) AND id "
        "< ((SELECT MAX(id) FROM gpsfix000001) - 0) AND Velocity >= (0/1.852) ORDER BY ID";
    std::vector<GpsFixView> rows;
    int count = 0;
    ASSERT_EQ(m_db.QueryFixes(query, &rows, &count), 2);
    EXPECT_FLOAT_EQ(rows[0].latitude, 1);
    EXPECT_FLOAT_EQ(rows[1].latitude, 2);
}

TEST_F(DatabaseTest, ExistingFilesStayReadableAndWritable) {
    {
        CSideConnection side;
        ASSERT_TRUE(side.Exec(CreateFixTableText("gpsfix000005")));
        ASSERT_TRUE(
            side.Exec("INSERT INTO gpsfix000005( FixTime, Latitude, Longitude, Altitude, "
                      "Velocity, Distance ) VALUES ( '2020-01-02 03:04:05', 1, 2, 3, 4, 5)"));
    }
    ASSERT_TRUE(m_db.Open());
    // Creating the table again must leave its row alone: the query below finds the old row and the
    // new one.
    EXPECT_TRUE(m_db.CreateFixTable("gpsfix000005"));
    const xGpsFix_t fix = Fix(7, 7);
    ASSERT_TRUE(m_db.InsertFixes("gpsfix000005", &fix, 1));
    std::vector<GpsFixView> rows;
    int count = 0;
    ASSERT_EQ(m_db.QueryFixes("SELECT * FROM gpsfix000005", &rows, &count), 2);
    EXPECT_EQ(rows[0].timeText, "2020-01-02 03:04:05");
    EXPECT_FLOAT_EQ(rows[1].latitude, 7);
}

TEST_F(DatabaseTest, QueriesAndInsertsFromTwoThreads) {
    OpenWithTable("gpsfix000001");
    // Both threads use the same store object, so this exercises its own guarding of shared state
    // as well as SQLite's locks.
    std::thread writer([this] {
        std::vector<xGpsFix_t> batch(20, Fix(1, 1));
        for (int i = 0; i < 50; ++i) {
            EXPECT_TRUE(m_db.InsertFixes("gpsfix000001", batch.data(), 20));
        }
    });
    std::vector<GpsFixView> rows;
    int count = 0;
    for (int i = 0; i < 20; ++i) {
        // The number of rows depends on whether a batch has been committed yet, so only a failure,
        // which is negative, counts.
        EXPECT_GE(m_db.QueryFixes("SELECT * FROM gpsfix000001 LIMIT 5", &rows, &count), 0);
    }
    writer.join();
    CSideConnection side;
    // 50 batches of 20 fixes. The writer is joined before this, so none is still on its way.
    EXPECT_EQ(side.Scalar("SELECT count(*) FROM gpsfix000001"), "1000");
}

TEST_F(DatabaseTest, GpsDbIsKeptInWalMode) {
    ASSERT_TRUE(m_db.Open());
    CSideConnection side;
    // WAL mode is recorded in the database file, so a connection that never asked for it reports
    // it too.
    EXPECT_EQ(side.Scalar("PRAGMA journal_mode"), "wal");
}

TEST_F(DatabaseTest, QueriesSeeOnlyWhatTheWriterHasCommitted) {
    OpenWithTable("gpsfix000001");
    const xGpsFix_t fixes[] = {Fix(1, 1), Fix(2, 2), Fix(3, 3), Fix(4, 4), Fix(5, 5)};
    ASSERT_TRUE(m_db.InsertFixes("gpsfix000001", fixes, 2));
    // The new table and the three rows share one transaction until CommitWrite. A SQLite
    // connection sees its own uncommitted changes, so the queries below can only miss them by
    // running on another connection than the writer's.
    ASSERT_TRUE(m_db.BeginWrite());
    ASSERT_TRUE(m_db.CreateFixTable("gpsfix000002"));
    int stored = 0;
    ASSERT_TRUE(m_db.AppendFixes("gpsfix000001", fixes + 2, 3, &stored));
    EXPECT_EQ(stored, 3);
    // The open transaction is the writer's alone: the track view neither
    // sees its rows nor waits for it.
    std::vector<GpsFixView> rows;
    int count = 0;
    EXPECT_EQ(m_db.QueryFixes("SELECT * FROM gpsfix000001", &rows, &count), 2);
    EXPECT_EQ(m_db.ListFixTableSerials(), std::vector<uint32_t>{1});
    ASSERT_TRUE(m_db.CommitWrite());
    EXPECT_EQ(m_db.QueryFixes("SELECT * FROM gpsfix000001", &rows, &count), 5);
    EXPECT_EQ(m_db.ListFixTableSerials(), (std::vector<uint32_t>{1, 2}));
}

TEST_F(DatabaseTest, QueriesDoNotWaitForAnotherProgramsWrite) {
    m_db.SetBusyTimeout(20);
    OpenWithTable("gpsfix000001");
    const xGpsFix_t fixes[] = {Fix(1, 1), Fix(2, 2)};
    ASSERT_TRUE(m_db.InsertFixes("gpsfix000001", fixes, 2));
    CSideConnection side;
    // The transaction stays open with a third row in it. In WAL mode readers work from the last
    // commit, so the query gives 2 rows at once, without a lock message.
    ASSERT_TRUE(side.Exec("BEGIN EXCLUSIVE; INSERT INTO gpsfix000001 (Latitude) VALUES (9);"));
    std::vector<GpsFixView> rows;
    int count = 0;
    EXPECT_EQ(m_db.QueryFixes("SELECT * FROM gpsfix000001", &rows, &count), 2);
    EXPECT_FALSE(m_log.Contains("locked"));
    ASSERT_TRUE(side.Exec("COMMIT;"));
}

TEST_F(DatabaseTest, StoredValuesAreThoseTheLiteralStatementsGave) {
    OpenWithTable("gpsfix000001");
    CSideConnection side;
    ASSERT_TRUE(side.Exec(CreateFixTableText("literal")));
    // Random bit patterns cover every kind of float; the literals are what
    // the station used to write into its statements.
    std::mt19937 random(11);
    std::uniform_int_distribution<uint32_t> bits;
    const auto randomFloat = [&] {
        // Copies the bits; a cast would convert the number instead. All exponent bits are set in
        // about one pattern in 256, so NaNs and infinities turn up among the 2000 values.
        const uint32_t raw = bits(random);
        float value;
        std::memcpy(&value, &raw, sizeof value);
        return value;
    };
    std::vector<xGpsFix_t> fixes;
    std::string literals = "BEGIN;";
    for (int i = 0; i < 1000; ++i) {
        const xGpsFix_t fix{
            bits(random), randomFloat(), randomFloat(), 105, 0, static_cast<float>(i) * 0.1f};
        fixes.push_back(fix);
        literals += "INSERT INTO literal (FixTime, Latitude, Longitude, Altitude, Velocity, "
                    "Distance) VALUES ('" +
                    FixTimeText(fix.time) + "'";
        for (float value :
             {fix.latitude, fix.longitude, fix.altitude, fix.velocity, fix.distance}) {
            literals += ", " + FixNumberLiteral(value);
        }
        literals += ");";
    }
    ASSERT_TRUE(side.Exec(literals + "COMMIT;"));
    ASSERT_TRUE(m_db.InsertFixes("gpsfix000001", fixes.data(), static_cast<int>(fixes.size())));
    // Both tables number their rows from 1 in the same order, so id pairs each fix with its
    // literal. This count also proves that the 0 below does not come from an empty join.
    EXPECT_EQ(side.Scalar("SELECT count(*) FROM gpsfix000001 a JOIN literal b USING (id)"), "1000");
    // IS NOT treats two NULLs as equal and NULL against a number as different; != would give NULL
    // for both and hide a mismatch.
    EXPECT_EQ(side.Scalar("SELECT count(*) FROM gpsfix000001 a JOIN literal b USING (id) WHERE "
                          "a.FixTime IS NOT b.FixTime OR typeof(a.FixTime) != typeof(b.FixTime) "
                          "OR a.Latitude IS NOT b.Latitude OR a.Longitude IS NOT b.Longitude "
                          "OR typeof(a.Altitude) != typeof(b.Altitude) OR a.Altitude IS NOT "
                          "b.Altitude OR a.Velocity IS NOT b.Velocity OR a.Distance IS NOT "
                          "b.Distance"),
              "0");
}

TEST_F(DatabaseTest, TheLogIsCopiedIntoTheFileOnceItHoldsAThousandPages) {
    OpenWithTable("gpsfix000001");
    std::vector<xGpsFix_t> fixes;
    for (uint32_t i = 0; i < 60000; ++i) {
        fixes.push_back(Fix(i, static_cast<float>(i)));
    }
    // Two commits of some 600 pages each; until a checkpoint the pages are
    // only in gps.db-wal.
    ASSERT_TRUE(m_db.InsertFixes("gpsfix000001", fixes.data(), static_cast<int>(fixes.size())));
    ASSERT_TRUE(m_db.InsertFixes("gpsfix000001", fixes.data(), static_cast<int>(fixes.size())));
    // The second commit takes the log past 1000 pages, as 600 + 600 = 1200. The copying need not
    // be over when InsertFixes returns, so the size is polled until it reaches 1000 pages of 4096
    // bytes.
    EXPECT_TRUE(WaitUntil([] { return std::filesystem::file_size("gps.db") >= 1000u * 4096; }))
        << std::filesystem::file_size("gps.db");
}
