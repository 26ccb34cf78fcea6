#include "store/Database.h"

#include "store/FixStatements.h"

#include <sqlite3.h>
#include <wx/log.h>

#include <algorithm>
#include <limits>

namespace {

constexpr const char* kFileName = "gps.db";

wxString Utf8(const char* text) {
    return wxString::FromUTF8(text != nullptr ? text : "");
}

// Failures of the file as a whole, as opposed to one table's or statement's.
bool FailsForAll(int code) {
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

// Holds the connection's own mutex, so a batch's transaction and a query's
// row loop are not interleaved with the other thread's calls.
class CConnectionLock {
public:
    explicit CConnectionLock(sqlite3* conn) : m_mutex(sqlite3_db_mutex(conn)) {
        sqlite3_mutex_enter(m_mutex);
    }
    ~CConnectionLock() { sqlite3_mutex_leave(m_mutex); }
    CConnectionLock(const CConnectionLock&) = delete;
    CConnectionLock& operator=(const CConnectionLock&) = delete;

private:
    sqlite3_mutex* m_mutex;
};

float ColumnFloat(sqlite3_stmt* statement, int column) {
    if (sqlite3_column_type(statement, column) == SQLITE_NULL) {
        return std::numeric_limits<float>::quiet_NaN();
    }
    return static_cast<float>(sqlite3_column_double(statement, column));
}

const char* ColumnText(sqlite3_stmt* statement, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return text != nullptr ? text : "";
}

} // namespace

CDatabase::~CDatabase() {
    if (m_conn != nullptr) {
        sqlite3_close(m_conn);
    }
}

bool CDatabase::SetParams(const DbParams& params) {
    m_params = params;
    return true;
}

bool CDatabase::Open() {
    std::lock_guard<std::mutex> lock(m_openMutex);
    if (m_conn != nullptr) {
        return true;
    }
    sqlite3* conn = nullptr;
    int rc = sqlite3_open(kFileName, &conn);
    if (rc == SQLITE_OK) {
        // Another program reading gps.db may hold its lock for a moment;
        // wait for it rather than fail a batch of fixes.
        sqlite3_busy_timeout(conn, m_busyTimeoutMs);
        // A file that is not a database opens without complaint; reading the
        // schema tells it apart before anything relies on it.
        rc = sqlite3_exec(conn, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK) {
        const wxString error = Utf8(conn != nullptr ? sqlite3_errmsg(conn) : sqlite3_errstr(rc));
        sqlite3_close(conn);
        wxLogMessage("Can't open database: %s\n", error);
        return false;
    }
    m_conn = conn;
    return true;
}

bool CDatabase::CreateFixTable(const std::string& name) {
    if (name.empty()) {
        wxLogMessage("Error: NULL table name\n");
        return false;
    }
    if (m_conn == nullptr) {
        wxLogMessage("Err: Conn not opened\n");
        return false;
    }
    if (!IsSafeTableName(name)) {
        wxLogMessage("Error: invalid table name\n");
        return false;
    }
    return RunCreate(CreateFixTableText(name));
}

bool CDatabase::CreateSensorTable(uint32_t serial, std::string& name) {
    if (m_conn == nullptr) {
        wxLogMessage("Err: Conn not opened\n");
        return false;
    }
    name = SensorTableName(serial);
    return RunCreate(CreateSensorTableText(name));
}

bool CDatabase::RunCreate(const std::string& statement) {
    char* error = nullptr;
    const int rc = sqlite3_exec(m_conn, statement.c_str(), nullptr, nullptr, &error);
    m_lastWriteFailedForAll = rc != SQLITE_OK && FailsForAll(rc);
    if (rc == SQLITE_OK) {
        return true;
    }
    const std::string text = error != nullptr ? error : "";
    sqlite3_free(error);
    wxLogMessage("SQL Error: %s\n", Utf8(text.c_str()));
    return text.find("already exists") != std::string::npos;
}

bool CDatabase::InsertFixes(const std::string& table, const xGpsFix_t* fixes, int count,
                            int* stored) {
    if (stored != nullptr) {
        *stored = 0;
    }
    m_lastWriteFailedForAll = false;
    if (count <= 0 || fixes == nullptr) {
        return false;
    }
    if (m_conn == nullptr) {
        wxLogMessage("Err: Conn not opened\n");
        return false;
    }
    if (table.empty()) {
        wxLogMessage("Error: NULL table name\n");
        return false;
    }
    if (!IsSafeTableName(table)) {
        wxLogMessage("Error: invalid table name\n");
        return false;
    }
    return RunTransaction(InsertFixesText(table, fixes, count), stored);
}

bool CDatabase::RunTransaction(const std::string& statements, int* stored) {
    CConnectionLock lock(m_conn);
    const bool began = sqlite3_exec(m_conn, "BEGIN;", nullptr, nullptr, nullptr) == SQLITE_OK;
    // Statement by statement, as sqlite3_exec would run the text, counting
    // those that ran: up to the first failure, whose rows are committed.
    int ran = 0;
    bool ok = true;
    for (const char* next = statements.c_str(); *next != '\0';) {
        sqlite3_stmt* statement = nullptr;
        const char* tail = nullptr;
        int rc = sqlite3_prepare_v2(m_conn, next, -1, &statement, &tail);
        if (rc == SQLITE_OK && statement == nullptr) {
            break; // only white space left
        }
        if (rc == SQLITE_OK) {
            rc = sqlite3_step(statement);
        }
        if (rc != SQLITE_OK && rc != SQLITE_DONE) {
            m_lastWriteFailedForAll = FailsForAll(rc);
            wxLogMessage("SQL Error: %s\n", Utf8(sqlite3_errmsg(m_conn)));
            sqlite3_finalize(statement);
            ok = false;
            break;
        }
        sqlite3_finalize(statement);
        ++ran;
        next = tail;
    }
    bool committed = true;
    if (began && sqlite3_get_autocommit(m_conn) == 0) {
        char* error = nullptr;
        const int rc = sqlite3_exec(m_conn, "COMMIT;", nullptr, nullptr, &error);
        if (rc != SQLITE_OK) {
            m_lastWriteFailedForAll = FailsForAll(rc);
            wxLogMessage("SQL Error: %s\n", Utf8(error));
            sqlite3_exec(m_conn, "ROLLBACK;", nullptr, nullptr, nullptr);
            committed = false;
        }
        sqlite3_free(error);
    } else if (began) {
        // Some failures (a full disk, an I/O error) roll the whole
        // transaction back by themselves.
        committed = false;
        m_lastWriteFailedForAll = true;
    }
    if (stored != nullptr) {
        *stored = committed ? ran : 0;
    }
    return ok && committed;
}

int CDatabase::QueryFixes(const std::string& statement, std::vector<GpsFixView>* rows, int* count) {
    if (rows == nullptr) {
        return -1;
    }
    if (m_conn == nullptr) {
        wxLogMessage("Err: DB connections is not opened\n");
        return -1;
    }
    CConnectionLock lock(m_conn);
    sqlite3_stmt* prepared = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare(m_conn, statement.c_str(), static_cast<int>(statement.size()), &prepared,
                        &tail) != SQLITE_OK) {
        wxLogMessage("sqlite3_prepare failed: %s", Utf8(tail));
        return 0;
    }
    std::vector<GpsFixView> found;
    // An empty text prepares to no statement at all: no rows.
    while (prepared != nullptr && sqlite3_step(prepared) == SQLITE_ROW) {
        wxLogMessage("%.2d, Time: %s, Lat: %f, Lon: %f, Alt: %f", sqlite3_column_int(prepared, 0),
                     Utf8(ColumnText(prepared, 1)), sqlite3_column_double(prepared, 2),
                     sqlite3_column_double(prepared, 3), sqlite3_column_double(prepared, 4));
        GpsFixView view;
        view.latitude = ColumnFloat(prepared, 2);
        view.longitude = ColumnFloat(prepared, 3);
        view.altitude = ColumnFloat(prepared, 4);
        view.velocity = ColumnFloat(prepared, 5);
        view.timeText = ColumnText(prepared, 1);
        found.push_back(std::move(view));
    }
    sqlite3_finalize(prepared);
    if (sqlite3_errcode(m_conn) != SQLITE_OK) {
        wxLogMessage("Error: %s\n", Utf8(sqlite3_errmsg(m_conn)));
    }
    found.shrink_to_fit();
    const int n = static_cast<int>(found.size());
    wxLogMessage("CDatabase: pFix= %p", static_cast<const void*>(found.data()));
    wxLogMessage("%d records returned", n);
    *rows = std::move(found);
    if (count != nullptr) {
        *count = n;
    }
    return n;
}

std::vector<uint32_t> CDatabase::ListFixTableSerials() {
    std::vector<uint32_t> serials;
    if (m_conn == nullptr) {
        return serials;
    }
    CConnectionLock lock(m_conn);
    sqlite3_stmt* prepared = nullptr;
    const char* query = "SELECT name FROM sqlite_master WHERE type = 'table' "
                        "AND name LIKE 'gpsfix%';";
    if (sqlite3_prepare_v2(m_conn, query, -1, &prepared, nullptr) != SQLITE_OK) {
        return serials;
    }
    while (sqlite3_step(prepared) == SQLITE_ROW) {
        const std::string name = ColumnText(prepared, 0);
        const std::string digits = name.substr(6);
        if (digits.empty() || digits.size() > 10 ||
            !std::all_of(digits.begin(), digits.end(),
                         [](char c) { return c >= '0' && c <= '9'; })) {
            continue;
        }
        const unsigned long long value = std::stoull(digits);
        // Only names the station itself builds: gpsfix0042 or gpsfix04294967295 are not.
        if (value <= std::numeric_limits<uint32_t>::max() &&
            FixTableName(static_cast<uint32_t>(value)) == name) {
            serials.push_back(static_cast<uint32_t>(value));
        }
    }
    sqlite3_finalize(prepared);
    std::sort(serials.begin(), serials.end());
    return serials;
}
