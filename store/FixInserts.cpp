/*
 * Stores fixes, rejected packets and alarms through one SQLite connection. A caller runs Begin,
 * then the appends, then Commit or Rollback; the appends open no transaction, so without Begin
 * SQLite would commit each row singly. Fix inserts reuse one prepared statement per table, kept in
 * m_statements, while the other two kinds create their table if needed and prepare afresh. Begin
 * and the appends clear m_lastCode first, so it tells of the latest call; m_lastError is not
 * cleared and means something only after a failure.
 */
#include "store/FixInserts.h"

#include "store/FixStatements.h"

#include <sqlite3.h>

#include <cmath>

bool FailsForAll(int code) {
    // The low byte of an extended result code is its primary code: SQLITE_IOERR_WRITE, 778, gives
    // 10, SQLITE_IOERR. Masking lets the cases below cover the extended variants too.
    switch (code & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_FULL:
    case SQLITE_READONLY:
    case SQLITE_IOERR:
    case SQLITE_NOMEM:
    case SQLITE_CANTOPEN:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_PERM:
        return true;
    default:
        return false;
    }
}

// sqlite3_close refuses a connection that still has unfinalized statements, so this object has to
// go before its connection is closed.
CFixInserts::~CFixInserts() {
    for (auto& entry : m_statements) {
        sqlite3_finalize(entry.second);
    }
}

bool CFixInserts::LastFailedForAll() const {
    return m_lastCode != SQLITE_OK && FailsForAll(m_lastCode);
}

void CFixInserts::Fail(int code) {
    m_lastCode = code;
    // SQLite overwrites its message on later calls, so the text is copied at once, before any
    // cleanup that uses the connection again.
    m_lastError = sqlite3_errmsg(m_conn);
}

bool CFixInserts::Begin() {
    m_lastCode = SQLITE_OK;
    // IMMEDIATE takes the write lock now: a file another program holds is
    // refused here, before any row, rather than in the middle.
    const int rc = sqlite3_exec(m_conn, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        Fail(rc);
        return false;
    }
    return true;
}

sqlite3_stmt* CFixInserts::StatementFor(const std::string& table) {
    const auto found = m_statements.find(table);
    if (found != m_statements.end()) {
        return found->second;
    }
    sqlite3_stmt* statement = nullptr;
    const std::string text = InsertFixText(table);
    // The persistent flag tells SQLite that the statement will be kept and reused for a long time.
    const int rc = sqlite3_prepare_v3(m_conn, text.c_str(), static_cast<int>(text.size()),
                                      SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
    if (rc != SQLITE_OK) {
        Fail(rc);
        sqlite3_finalize(statement);
        return nullptr;
    }
    // Only a successfully prepared statement enters the map, so a table that is missing now is
    // tried again on the next call.
    m_statements.emplace(table, statement);
    return statement;
}

void CFixInserts::Forget(const std::string& table) {
    const auto found = m_statements.find(table);
    if (found != m_statements.end()) {
        sqlite3_finalize(found->second);
        m_statements.erase(found);
    }
}

bool CFixInserts::StepAndReset(sqlite3_stmt* statement) {
    const int rc = sqlite3_step(statement);
    // The reset comes before the result is judged, because a statement must be reset before new
    // values can be bound, after a failure as well. It reports the step's error again, so Fail
    // still reads the right message.
    sqlite3_reset(statement);
    if (rc != SQLITE_DONE) {
        Fail(rc);
        return false;
    }
    return true;
}

bool CFixInserts::InsertOne(sqlite3_stmt* statement, const xGpsFix_t& fix) {
    // The same texts the station has always written into its statements, so
    // SQLite stores the same values (%.8g rounding, text times).
    const std::string time = FixTimeText(fix.time);
    sqlite3_bind_text(statement, 1, time.c_str(), static_cast<int>(time.size()), SQLITE_TRANSIENT);
    const float values[] = {fix.latitude, fix.longitude, fix.altitude, fix.velocity, fix.distance};
    // Parameter 1 is the time, so values[0], the latitude, goes to parameter 2 and values[4], the
    // distance, to parameter 6. The array has to keep the column order of InsertFixText.
    for (int i = 0; i < 5; ++i) {
        if (std::isfinite(values[i])) {
            const std::string text = FixNumberLiteral(values[i]);
            // SQLite has to copy the text, as the string is gone at the end of this block, before
            // the statement runs.
            sqlite3_bind_text(statement, i + 2, text.c_str(), static_cast<int>(text.size()),
                              SQLITE_TRANSIENT);
        } else {
            // FixNumberLiteral would return the word NULL here, which as a bound text would be
            // stored as four letters.
            sqlite3_bind_null(statement, i + 2);
        }
    }
    return StepAndReset(statement);
}

bool CFixInserts::Append(const std::string& table, const xGpsFix_t* fixes, int count, int* stored) {
    *stored = 0;
    m_lastCode = SQLITE_OK;
    sqlite3_stmt* statement = StatementFor(table);
    if (statement == nullptr) {
        return false;
    }
    for (int i = 0; i < count; ++i) {
        // If the third of five fixes fails, *stored is 2 and the last two are not tried.
        if (!InsertOne(statement, fixes[i])) {
            // A table dropped behind the station's back is prepared again
            // once it is made again.
            Forget(table);
            return false;
        }
        ++*stored;
    }
    return true;
}

sqlite3_stmt* CFixInserts::PrepareInsert(const std::string& createText,
                                         const std::string& insertText) {
    // The table must exist before the insert is prepared, since preparing against a missing table
    // fails. sqlite3_exec runs all statements of the text, which the alarm table's several need.
    int rc = sqlite3_exec(m_conn, createText.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        Fail(rc);
        return nullptr;
    }
    sqlite3_stmt* statement = nullptr;
    rc = sqlite3_prepare_v2(m_conn, insertText.c_str(), static_cast<int>(insertText.size()),
                            &statement, nullptr);
    if (rc != SQLITE_OK) {
        Fail(rc);
        sqlite3_finalize(statement);
        return nullptr;
    }
    return statement;
}

bool CFixInserts::AppendRejected(const RejectedPacket& packet) {
    m_lastCode = SQLITE_OK;
    // Rare enough that the table is looked for and the statement prepared
    // each time.
    sqlite3_stmt* statement = PrepareInsert(CreateRejectedTableText(), InsertRejectedText());
    if (statement == nullptr) {
        return false;
    }
    const std::string arrival = ArrivalTimeText(packet.arrivalUs);
    sqlite3_bind_int64(statement, 1, packet.serial);
    sqlite3_bind_text(statement, 2, arrival.c_str(), static_cast<int>(arrival.size()),
                      SQLITE_TRANSIENT);
    sqlite3_bind_int(statement, 3, packet.type);
    sqlite3_bind_text(statement, 4, packet.reason.c_str(), static_cast<int>(packet.reason.size()),
                      SQLITE_TRANSIENT);
    // An empty blob, not NULL, for a packet without payload.
    sqlite3_bind_zeroblob(statement, 5, 0);
    // data() of an empty vector may be null, and binding a null pointer gives NULL, so the empty
    // blob bound above is left in place.
    if (!packet.payload.empty()) {
        sqlite3_bind_blob(statement, 5, packet.payload.data(),
                          static_cast<int>(packet.payload.size()), SQLITE_TRANSIENT);
    }
    const int rc = sqlite3_step(statement);
    if (rc != SQLITE_DONE) {
        Fail(rc);
    }
    sqlite3_finalize(statement);
    return rc == SQLITE_DONE;
}

bool CFixInserts::InsertAlarm(sqlite3_stmt* statement, const InputAlarm& alarm) {
    const xIoAlarm_t& report = alarm.report;
    const std::string arrival = ArrivalTimeText(alarm.arrivalUs);
    // A u32 serial above 2147483647 does not fit the int binding, hence the 64-bit one.
    sqlite3_bind_int64(statement, 1, alarm.serial);
    const std::optional<std::string> time = AlarmTimeText(report);
    if (time) {
        sqlite3_bind_text(statement, 2, time->c_str(), static_cast<int>(time->size()),
                          SQLITE_TRANSIENT);
    } else {
        // Bindings survive a reset, so without this an alarm of unknown time would inherit the
        // time of the alarm before it.
        sqlite3_bind_null(statement, 2);
    }
    sqlite3_bind_int(statement, 3, report.digInputs);
    sqlite3_bind_int(statement, 4, report.input1);
    sqlite3_bind_int(statement, 5, report.input2);
    sqlite3_bind_int(statement, 6, report.input4);
    sqlite3_bind_int(statement, 7, report.supplyMv);
    sqlite3_bind_text(statement, 8, arrival.c_str(), static_cast<int>(arrival.size()),
                      SQLITE_TRANSIENT);
    sqlite3_bind_int(statement, 9, alarm.record);
    return StepAndReset(statement);
}

bool CFixInserts::AppendAlarms(const InputAlarm* alarms, int count, int* stored) {
    *stored = 0;
    m_lastCode = SQLITE_OK;
    // Looked for once per pass that carries alarms; the statement is
    // prepared each time, as alarms come seldom.
    sqlite3_stmt* statement = PrepareInsert(CreateAlarmTableText(), InsertAlarmText());
    if (statement == nullptr) {
        return false;
    }
    bool ok = true;
    for (int i = 0; i < count && ok; ++i) {
        // A duplicate that the insert ignores still ends in SQLITE_DONE, so it counts as stored
        // and the loop goes on.
        ok = InsertAlarm(statement, alarms[i]);
        *stored += ok ? 1 : 0;
    }
    sqlite3_finalize(statement);
    return ok;
}

bool CFixInserts::Commit() {
    // Autocommit is on exactly when no transaction is open, so a nonzero value means there is
    // nothing left to commit.
    if (sqlite3_get_autocommit(m_conn) != 0) {
        // Some failures (a full disk, an I/O error) have rolled the whole
        // transaction back by themselves.
        if (m_lastCode == SQLITE_OK) {
            // Set only when no earlier failure is on record, so the caller otherwise reads the
            // original cause.
            m_lastCode = SQLITE_ABORT;
            m_lastError = "the transaction was rolled back";
        }
        return false;
    }
    const int rc = sqlite3_exec(m_conn, "COMMIT;", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        Fail(rc);
        // A COMMIT refused as busy leaves the transaction open; ending it here keeps the promise
        // that nothing is stored. Rollback leaves the recorded code and message alone.
        Rollback();
        return false;
    }
    m_lastCode = SQLITE_OK;
    return true;
}

void CFixInserts::Rollback() {
    // ROLLBACK outside a transaction is an error, so the test makes a call after SQLite's own
    // rollback do nothing.
    if (sqlite3_get_autocommit(m_conn) == 0) {
        sqlite3_exec(m_conn, "ROLLBACK;", nullptr, nullptr, nullptr);
    }
}
