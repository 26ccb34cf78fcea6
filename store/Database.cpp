/*
 * Stores and queries fixes in an SQLite file, with one connection for writing, one for reading and
 * a third handed to the checkpointer. Open sets them up and marks the store open last. A write
 * runs as BeginWrite, some appends, then CommitWrite or RollbackWrite; CFixInserts does the work,
 * and its result code and text are copied here after each step except a rollback. Queries lock the
 * read connection while they step through the rows and turn each row into a view.
 */
#include "store/Database.h"

#include "protocol/Log.h"
#include "store/Checkpointer.h"
#include "store/FixInserts.h"
#include "store/FixStatements.h"
#include "store/SqliteLock.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>

namespace {

constexpr const char* kFileName = "gps.db";

// SQLite's texts for the log, which may be null.
const char* TextOrEmpty(const char* text) {
    return text != nullptr ? text : "";
}

// Fix tables made before range queries existed get their time index once;
// building it reads the table, which takes a while for millions of rows.
void AddMissingTimeIndexes(sqlite3* conn) {
    // The names are collected first and the indexes made after the query is finalized, so the
    // schema does not change while sqlite_master is still being read.
    std::vector<std::string> tables;
    sqlite3_stmt* prepared = nullptr;
    // A table counts as indexed when an index carries its name plus "_FixTime": gpsfix7 is passed
    // over once gpsfix7_FixTime exists.
    const char* query = "SELECT t.name FROM sqlite_master t WHERE t.type = 'table' "
                        "AND t.name LIKE 'gpsfix%' AND NOT EXISTS (SELECT 1 FROM sqlite_master i "
                        "WHERE i.type = 'index' AND i.name = t.name || '_FixTime');";
    if (sqlite3_prepare_v2(conn, query, -1, &prepared, nullptr) != SQLITE_OK) {
        return;
    }
    while (sqlite3_step(prepared) == SQLITE_ROW) {
        const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(prepared, 0));
        // The name becomes part of the SQL text, since a table name cannot be bound as a
        // parameter. One that fails the check is left without an index.
        if (name != nullptr && IsSafeTableName(name)) {
            tables.emplace_back(name);
        }
    }
    sqlite3_finalize(prepared);
    for (const std::string& table : tables) {
        LogMessage("Indexing the fix times of %s", table.c_str());
        char* error = nullptr;
        // A failure is only logged, so the remaining tables get their turn and the store still
        // opens.
        if (sqlite3_exec(conn, CreateFixTimeIndexText(table).c_str(), nullptr, nullptr, &error) !=
            SQLITE_OK) {
            LogMessage("SQL Error: %s\n", TextOrEmpty(error));
        }
        sqlite3_free(error);
    }
}

// SQLite would read a NULL as 0.0, which could pass for a real altitude or speed; NaN keeps an
// unknown value apart.
float ColumnFloat(sqlite3_stmt* statement, int column) {
    if (sqlite3_column_type(statement, column) == SQLITE_NULL) {
        return std::numeric_limits<float>::quiet_NaN();
    }
    return static_cast<float>(sqlite3_column_double(statement, column));
}

// The text belongs to the statement and lasts only until its next step or its finalize. NULL comes
// back as an empty string.
const char* ColumnText(sqlite3_stmt* statement, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return text != nullptr ? text : "";
}

// A row of a fix table's columns in table order (Distance not read), as
// every fix query here selects them.
GpsFixView RowView(sqlite3_stmt* statement) {
    GpsFixView view;
    // Columns are taken by position, so a query selecting them in another order would fill the
    // wrong fields without any error.
    view.id = sqlite3_column_int64(statement, 0);
    view.timeText = ColumnText(statement, 1);
    view.latitude = ColumnFloat(statement, 2);
    view.longitude = ColumnFloat(statement, 3);
    view.altitude = ColumnFloat(statement, 4);
    view.velocity = ColumnFloat(statement, 5);
    return view;
}

} // namespace

CDatabase::CDatabase() = default;

// The order matters. The inserts work on m_conn and go before it closes. The commit hook holds a
// plain pointer to the checkpointer, so it is removed before that object goes. The checkpointer's
// destructor then joins its thread and closes its own connection.
CDatabase::~CDatabase() {
    m_inserts.reset();
    if (m_conn != nullptr) {
        sqlite3_wal_hook(m_conn, nullptr, nullptr);
    }
    m_checkpointer.reset();
    // Closing a null connection does nothing, which covers a store that never opened or opened for
    // queries only.
    sqlite3_close(m_readConn);
    sqlite3_close(m_conn);
}

// Has to come before Open, which picks its connections by queriesOnly. AcknowledgeAlarms looks at
// the flag again later.
bool CDatabase::SetParams(const DbParams& params) {
    m_params = params;
    return true;
}

// Returns a connection the caller must close, or null after logging the reason.
sqlite3* CDatabase::OpenConnection(int flags) {
    sqlite3* conn = nullptr;
    int rc = sqlite3_open_v2(kFileName, &conn, flags, nullptr);
    if (rc == SQLITE_OK) {
        // Another program reading gps.db may hold its lock for a moment;
        // wait for it rather than fail a batch of fixes.
        sqlite3_busy_timeout(conn, m_busyTimeoutMs);
        // A file that is not a database opens without complaint; reading the
        // schema tells it apart before anything relies on it.
        rc = sqlite3_exec(conn, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK) {
        // The message belongs to the connection, so it is copied before the close. SQLite can hand
        // back a connection even when opening failed, and that one needs closing too; with none at
        // all, the text comes from the result code.
        const std::string error =
            TextOrEmpty(conn != nullptr ? sqlite3_errmsg(conn) : sqlite3_errstr(rc));
        sqlite3_close(conn);
        LogMessage("Can't open database: %s\n", error.c_str());
        return nullptr;
    }
    return conn;
}

bool CDatabase::Open() {
    // Two threads may get here together: the second waits, then finds the store open. A failed
    // attempt leaves m_open false, so Open can be called again.
    std::lock_guard<std::mutex> lock(m_openMutex);
    if (m_open) {
        return true;
    }
    if (m_params.queriesOnly) {
        // Beside a running station: no journal mode, index or checkpoint
        // of ours may change its file.
        m_readConn = OpenConnection(SQLITE_OPEN_READONLY);
        // m_conn stays null on this path, which is how the create methods, InsertFixes and
        // BeginWrite know to refuse.
        m_open = m_readConn != nullptr;
        return m_open;
    }
    sqlite3* conn = OpenConnection(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (conn == nullptr) {
        return false;
    }
    // WAL: readers and the writer do not wait for each other, and a crash
    // leaves only whole commits behind. FULL syncs the log at every commit,
    // so what a commit stored survives a power cut too.
    std::string mode;
    sqlite3_exec(
        conn, "PRAGMA journal_mode=WAL;",
        [](void* out, int, char** values, char**) {
            *static_cast<std::string*>(out) = values[0] != nullptr ? values[0] : "";
            return 0;
        },
        &mode, nullptr);
    if (mode != "wal") {
        LogMessage("gps.db stays in journal mode \"%s\": queries may wait for the fix writer",
                   mode.c_str());
    }
    sqlite3_exec(conn, "PRAGMA synchronous=FULL;", nullptr, nullptr, nullptr);
    // A read-only connection cannot create the file, so this one comes after the writer's.
    m_readConn = OpenConnection(SQLITE_OPEN_READONLY);
    sqlite3* checkpoints = OpenConnection(SQLITE_OPEN_READWRITE);
    // If either is missing, all three are closed and m_readConn is null again, so a later Open
    // starts from the beginning.
    if (m_readConn == nullptr || checkpoints == nullptr) {
        sqlite3_close(checkpoints);
        sqlite3_close(m_readConn);
        m_readConn = nullptr;
        sqlite3_close(conn);
        return false;
    }
    AddMissingTimeIndexes(conn);
    // The checkpointer owns this connection from here on and closes it in its destructor.
    m_checkpointer = std::make_unique<CCheckpointer>(checkpoints);
    m_checkpointer->Watch(conn);
    m_inserts = std::make_unique<CFixInserts>(conn);
    // m_conn and m_open are tested elsewhere without the mutex, so they are set only after the
    // objects behind them exist.
    m_conn = conn;
    m_open = true;
    return true;
}

bool CDatabase::CreateFixTable(const std::string& name) {
    if (name.empty()) {
        LogMessage("Error: NULL table name\n");
        return false;
    }
    if (m_conn == nullptr) {
        LogMessage("Err: Conn not opened\n");
        return false;
    }
    if (!IsSafeTableName(name)) {
        LogMessage("Error: invalid table name\n");
        return false;
    }
    // RunCreate counts a table that already exists as success, so an older table still gets as far
    // as its index. If the table cannot be made, the index is not tried.
    return RunCreate(CreateFixTableText(name)) && RunCreate(CreateFixTimeIndexText(name));
}

bool CDatabase::CreateSensorTable(uint32_t serial, std::string& name) {
    if (m_conn == nullptr) {
        LogMessage("Err: Conn not opened\n");
        return false;
    }
    // Filled in before the create runs, so the caller has the name even when that fails. Without a
    // writer connection it is left untouched.
    name = SensorTableName(serial);
    return RunCreate(CreateSensorTableText(name));
}

bool CDatabase::RunCreate(const std::string& statement) {
    char* error = nullptr;
    m_writeCode = sqlite3_exec(m_conn, statement.c_str(), nullptr, nullptr, &error);
    m_writeError = error != nullptr ? error : "";
    sqlite3_free(error);
    if (m_writeCode == SQLITE_OK) {
        return true;
    }
    LogMessage("SQL Error: %s\n", m_writeError.c_str());
    // SQLite reports an existing table with its general error code, so only the message tells it
    // apart. The call then succeeds, although m_writeCode and m_writeError keep the error.
    return m_writeError.find("already exists") != std::string::npos;
}

// Judges the latest write step only, so ask before another step replaces the code.
bool CDatabase::LastWriteFailedForAll() const {
    return m_writeCode != SQLITE_OK && FailsForAll(m_writeCode);
}

// Runs a whole transaction of its own. If the third of five fixes fails for a reason of its own,
// the first two are committed and the result is false with *stored at 2. A failure of the whole
// file rolls everything back and leaves *stored at 0.
bool CDatabase::InsertFixes(const std::string& table, const xGpsFix_t* fixes, int count,
                            int* stored) {
    if (stored != nullptr) {
        *stored = 0;
    }
    // Cleared first, so a call refused for its arguments does not show an earlier write's failure
    // in LastWriteFailedForAll.
    m_writeCode = SQLITE_OK;
    if (count <= 0 || fixes == nullptr) {
        return false;
    }
    if (m_conn == nullptr) {
        LogMessage("Err: Conn not opened\n");
        return false;
    }
    if (table.empty()) {
        LogMessage("Error: NULL table name\n");
        return false;
    }
    if (!IsSafeTableName(table)) {
        LogMessage("Error: invalid table name\n");
        return false;
    }
    if (!BeginWrite()) {
        LogMessage("SQL Error: %s\n", m_writeError.c_str());
        return false;
    }
    // Up to the first failure, whose rows before it are committed.
    int inserted = 0;
    const bool appended = AppendFixes(table, fixes, count, &inserted);
    // CommitWrite replaces m_writeCode with its own result. The append's code is put back after
    // the commit, so the caller can still see why a row was refused.
    const int appendCode = m_writeCode;
    if (!appended) {
        LogMessage("SQL Error: %s\n", m_writeError.c_str());
        if (LastWriteFailedForAll()) {
            RollbackWrite();
            return false;
        }
    }
    if (!CommitWrite()) {
        LogMessage("SQL Error: %s\n", m_writeError.c_str());
        return false;
    }
    m_writeCode = appendCode;
    // Reported only now, because until the commit succeeds none of the rows are certain to stay.
    if (stored != nullptr) {
        *stored = inserted;
    }
    return appended;
}

bool CDatabase::BeginWrite() {
    // m_inserts exists only together with m_conn. The append, commit and rollback steps use it
    // without this test, so they need a BeginWrite that returned true.
    if (m_conn == nullptr) {
        return false;
    }
    const bool ok = m_inserts->Begin();
    m_writeCode = m_inserts->LastCode();
    m_writeError = m_inserts->LastError();
    return ok;
}

bool CDatabase::AppendFixes(const std::string& table, const xGpsFix_t* fixes, int count,
                            int* stored) {
    const bool ok = m_inserts->Append(table, fixes, count, stored);
    m_writeCode = m_inserts->LastCode();
    m_writeError = m_inserts->LastError();
    return ok;
}

bool CDatabase::AppendRejectedPacket(const RejectedPacket& packet) {
    const bool ok = m_inserts->AppendRejected(packet);
    m_writeCode = m_inserts->LastCode();
    m_writeError = m_inserts->LastError();
    return ok;
}

bool CDatabase::AppendAlarms(const InputAlarm* alarms, int count, int* stored) {
    const bool ok = m_inserts->AppendAlarms(alarms, count, stored);
    m_writeCode = m_inserts->LastCode();
    m_writeError = m_inserts->LastError();
    return ok;
}

bool CDatabase::CommitWrite() {
    const bool ok = m_inserts->Commit();
    m_writeCode = m_inserts->LastCode();
    m_writeError = m_inserts->LastError();
    return ok;
}

// Leaves m_writeCode and m_writeError alone, so the failure that led to the rollback can still be
// read.
void CDatabase::RollbackWrite() {
    m_inserts->Rollback();
}

// *rows is replaced only at the end: a closed store (-1) or a statement that does not prepare (0)
// leaves it and *count as they were. An error while stepping is logged, and the rows read up to
// then are returned.
int CDatabase::QueryFixes(const std::string& statement, std::vector<GpsFixView>* rows, int* count) {
    if (rows == nullptr) {
        return -1;
    }
    if (!m_open) {
        LogMessage("Err: DB connections is not opened\n");
        return -1;
    }
    // Held beyond the loop because the error code read afterwards belongs to the connection, and
    // another query on it could replace it.
    CConnectionLock lock(m_readConn);
    sqlite3_stmt* prepared = nullptr;
    const char* tail = nullptr;
    // _v2 prepares again when the writer has changed the schema since.
    if (sqlite3_prepare_v2(m_readConn, statement.c_str(), static_cast<int>(statement.size()),
                           &prepared, &tail) != SQLITE_OK) {
        LogMessage("sqlite3_prepare failed: %s", TextOrEmpty(tail));
        return 0;
    }
    std::vector<GpsFixView> found;
    // An empty text prepares to no statement at all: no rows.
    while (prepared != nullptr && sqlite3_step(prepared) == SQLITE_ROW) {
        LogMessage("%.2d, Time: %s, Lat: %f, Lon: %f, Alt: %f", sqlite3_column_int(prepared, 0),
                   TextOrEmpty(ColumnText(prepared, 1)), sqlite3_column_double(prepared, 2),
                   sqlite3_column_double(prepared, 3), sqlite3_column_double(prepared, 4));
        found.push_back(RowView(prepared));
    }
    // Finalized before the error check: a finished step leaves SQLITE_DONE on the connection,
    // which is not SQLITE_OK either.
    sqlite3_finalize(prepared);
    if (sqlite3_errcode(m_readConn) != SQLITE_OK) {
        LogMessage("Error: %s\n", TextOrEmpty(sqlite3_errmsg(m_readConn)));
    }
    found.shrink_to_fit();
    const int n = static_cast<int>(found.size());
    LogMessage("CDatabase: pFix= %p", static_cast<const void*>(found.data()));
    LogMessage("%d records returned", n);
    *rows = std::move(found);
    if (count != nullptr) {
        *count = n;
    }
    return n;
}

int CDatabase::QueryFixRange(uint32_t serial, const FixTimeRange& range, const GpsFixView* after,
                             int maxRows, std::vector<GpsFixView>* rows) {
    const FixPageStart start = RangePageStart(range, after);
    const std::string to = RangeBoundText(range.to);
    // A serial number without a table gives 0 and empty rows, not a failure.
    return ReadInto(
        FixTableName(serial), FixRangePageText(FixTableName(serial)),
        [&](sqlite3_stmt* statement) {
            sqlite3_bind_text(statement, 1, start.time.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(statement, 2, start.id);
            sqlite3_bind_text(statement, 3, to.c_str(), -1, SQLITE_TRANSIENT);
            // SQLite takes a negative LIMIT to mean no limit, so a negative count becomes 0.
            sqlite3_bind_int(statement, 4, std::max(maxRows, 0));
        },
        RowView, rows);
}

int CDatabase::QueryNewestFixes(uint32_t serial, int maxRows, std::vector<GpsFixView>* rows) {
    const std::string table = FixTableName(serial);
    return ReadInto(
        table, TrackQueryText(table, maxRows), [](sqlite3_stmt*) {}, RowView, rows);
}

// Does not test m_open itself; ReadInto does that before calling. bind runs once, ahead of the
// first step, and take must use up the row before the next one replaces it.
int CDatabase::ReadEach(const std::string& what, const std::string& statement,
                        const std::function<void(sqlite3_stmt*)>& bind,
                        const std::function<void(sqlite3_stmt*)>& take) {
    CConnectionLock lock(m_readConn);
    sqlite3_stmt* prepared = nullptr;
    if (sqlite3_prepare_v2(m_readConn, statement.c_str(), static_cast<int>(statement.size()),
                           &prepared, nullptr) != SQLITE_OK) {
        const std::string error = sqlite3_errmsg(m_readConn);
        // A missing table has no error code of its own, so the message decides. After a failed
        // prepare there is no statement to finalize.
        if (error.find("no such table") != std::string::npos) {
            return 0;
        }
        LogMessage("Query of %s failed: %s", what.c_str(), error.c_str());
        return -1;
    }
    bind(prepared);
    int rc = SQLITE_ROW;
    int count = 0;
    while ((rc = sqlite3_step(prepared)) == SQLITE_ROW) {
        take(prepared);
        ++count;
    }
    sqlite3_finalize(prepared);
    if (rc != SQLITE_DONE) {
        // A page cut short would look like the end of the range.
        LogMessage("Query of %s failed: %s", what.c_str(), TextOrEmpty(sqlite3_errmsg(m_readConn)));
        return -1;
    }
    return count;
}

// An empty list can also mean that the store is not open or the query could not be prepared.
std::vector<uint32_t> CDatabase::ListFixTableSerials() {
    std::vector<uint32_t> serials;
    if (!m_open) {
        return serials;
    }
    CConnectionLock lock(m_readConn);
    sqlite3_stmt* prepared = nullptr;
    const char* query = "SELECT name FROM sqlite_master WHERE type = 'table' "
                        "AND name LIKE 'gpsfix%';";
    if (sqlite3_prepare_v2(m_readConn, query, -1, &prepared, nullptr) != SQLITE_OK) {
        return serials;
    }
    while (sqlite3_step(prepared) == SQLITE_ROW) {
        // The pattern also matches names that merely begin with gpsfix; those that yield no serial
        // number are skipped.
        if (const std::optional<uint32_t> serial = FixTableSerial(ColumnText(prepared, 0))) {
            serials.push_back(*serial);
        }
    }
    sqlite3_finalize(prepared);
    // Numeric order, so 9 comes before 10.
    std::sort(serials.begin(), serials.end());
    return serials;
}
