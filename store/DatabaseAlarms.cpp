// The alarm list and its acknowledgements in gps.db.
#include "protocol/Log.h"
#include "store/AlarmStatements.h"
#include "store/Database.h"
#include "store/FixStatements.h"
#include "store/SqliteLock.h"

#include <memory>

namespace {

// Keeps NULL apart from an empty text, unlike an empty-string fallback. SQLite converts number
// columns to text here as well.
const char* Cell(sqlite3_stmt* statement, int column) {
    if (sqlite3_column_type(statement, column) == SQLITE_NULL) {
        return nullptr;
    }
    return reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
}

StoredAlarm AlarmFrom(sqlite3_stmt* row) {
    // The cells point into the statement's current row, so the alarm has to be built before
    // ReadEach takes its next step.
    AlarmCell cells[kAlarmColumnCount];
    for (int column = 0; column < kAlarmColumnCount; ++column) {
        cells[column] = Cell(row, column);
    }
    return StoredAlarmFrom(cells);
}

// No table: no alarm has come yet.
const char* const kAlarms = "the alarms";

} // namespace

int CDatabase::QueryNewestAlarms(int maxRows, std::vector<StoredAlarm>* rows) {
    return ReadInto(
        kAlarms, NewestAlarmsText(maxRows), [](sqlite3_stmt*) {}, AlarmFrom, rows);
}

int CDatabase::QueryAlarmRange(uint32_t serial, const FixTimeRange& range, int64_t afterId,
                               int maxRows, std::vector<StoredAlarm>* rows) {
    // The range is in seconds while ArrivalTimeText takes microseconds, as whenUs below shows: 10
    // becomes 10000000.
    const std::string from = ArrivalTimeText(range.from * 1000000);
    const std::string to = ArrivalTimeText(range.to * 1000000);
    return ReadInto(
        kAlarms, AlarmRangeText(),
        [&](sqlite3_stmt* statement) {
            // The positions follow the placeholders in AlarmRangeText, so the two have to change
            // together.
            sqlite3_bind_int64(statement, 1, serial);
            sqlite3_bind_int64(statement, 2, afterId);
            sqlite3_bind_text(statement, 3, from.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(statement, 4, to.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(statement, 5, maxRows > 0 ? maxRows : 0);
        },
        AlarmFrom, rows);
}

// Returns -1 when the store is not open or the read fails, so a caller can tell "unknown" from a
// real 0. A table that does not exist yet counts as 0.
int64_t CDatabase::CountUnacknowledgedAlarms() {
    if (!m_open) {
        return -1;
    }
    CConnectionLock lock(m_readConn);
    sqlite3_stmt* prepared = nullptr;
    const std::string text = UnacknowledgedCountText();
    if (sqlite3_prepare_v2(m_readConn, text.c_str(), -1, &prepared, nullptr) != SQLITE_OK) {
        const bool none =
            std::string(sqlite3_errmsg(m_readConn)).find("no such table") != std::string::npos;
        return none ? 0 : -1;
    }
    const int64_t count =
        sqlite3_step(prepared) == SQLITE_ROW ? sqlite3_column_int64(prepared, 0) : -1;
    sqlite3_finalize(prepared);
    return count;
}

// True means the statement ran to its end, not that it changed a row: an id range matching nothing
// succeeds too.
bool CDatabase::AcknowledgeAlarms(int64_t firstId, int64_t lastId, const std::string& who,
                                  int64_t whenUs) {
    if (!m_open || m_params.queriesOnly) {
        return false;
    }
    // A connection of its own: the writer's may be inside its transaction,
    // which an acknowledgement must neither join nor wait for to begin.
    // SQLite takes turns with the writer (the busy timeout).
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> conn(OpenConnection(SQLITE_OPEN_READWRITE),
                                                     sqlite3_close);
    if (!conn) {
        return false;
    }
    char* error = nullptr;
    // An acknowledgement can come before any alarm has made the table, and the statement below
    // would not prepare without it.
    if (sqlite3_exec(conn.get(), CreateAlarmTableText().c_str(), nullptr, nullptr, &error) !=
        SQLITE_OK) {
        LogMessage("Acknowledging alarms failed: %s", error != nullptr ? error : "");
        sqlite3_free(error);
        return false;
    }
    sqlite3_stmt* prepared = nullptr;
    const std::string text = AcknowledgeAlarmsText();
    if (sqlite3_prepare_v2(conn.get(), text.c_str(), -1, &prepared, nullptr) != SQLITE_OK) {
        LogMessage("Acknowledging alarms failed: %s", sqlite3_errmsg(conn.get()));
        return false;
    }
    const std::string when = ArrivalTimeText(whenUs);
    sqlite3_bind_text(prepared, 1, who.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(prepared, 2, when.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(prepared, 3, firstId);
    sqlite3_bind_int64(prepared, 4, lastId);
    // No transaction was begun on this connection, so the change is committed by the time the step
    // reports SQLITE_DONE.
    const int rc = sqlite3_step(prepared);
    // Needed before every return from here on, because sqlite3_close refuses a connection that
    // still has a statement.
    sqlite3_finalize(prepared);
    if (rc != SQLITE_DONE) {
        // The message still describes the failed step, since finalizing a statement passes its
        // error on to the connection.
        LogMessage("Acknowledging alarms failed: %s", sqlite3_errmsg(conn.get()));
        return false;
    }
    return true;
}
