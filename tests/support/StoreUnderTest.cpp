/*
 * Builds a fix store of the asked kind plus an independent side connection that sees only what the
 * store has committed. When PostgreSQL cannot be had, the constructor leaves both null and puts
 * the reason in Error(), which a test has to check before it calls Store(). The row readers give
 * texts of the same shape for both kinds, so one expectation serves both. Hold and Release open
 * and end a transaction on the side connection to keep the store's writes waiting.
 */
#include "StoreUnderTest.h"

#include "PgCluster.h"
#include "store/Database.h"
#include "store/FixStatements.h"
#include "store/PgConnection.h"
#include "store/PgDatabase.h"
#include "store/PgStatements.h"

#include <sqlite3.h>

#include <cstdlib>

std::string StoreKindName(EStoreKind kind) {
    return kind == EStoreKind::SQLite ? "SQLite" : "PostgreSQL";
}

// Built at the first call, so a process that runs only SQLite tests never starts a server.
CPgCluster& SharedPgCluster() {
    static CPgCluster cluster;
    return cluster;
}

class CSideConnection {
public:
    virtual ~CSideConnection() = default;
    virtual bool Exec(const std::string& sql) = 0;
    // The first column of every row as integers; empty when the query fails.
    virtual std::vector<int> Column(const std::string& sql) = 0;
    // The same as texts.
    virtual std::vector<std::string> Texts(const std::string& sql) = 0;
};

namespace {

constexpr int kGuardMs = 10000;

class CSqliteSide : public CSideConnection {
public:
    // Uses the relative name gps.db, so the working directory must not change between the making
    // of the store and of this connection. The busy timeout lets a query wait out a write of the
    // store instead of failing at once.
    CSqliteSide() {
        sqlite3_open("gps.db", &m_conn);
        sqlite3_busy_timeout(m_conn, kGuardMs);
    }
    ~CSqliteSide() override { sqlite3_close(m_conn); }
    CSqliteSide(const CSqliteSide&) = delete;
    CSqliteSide& operator=(const CSqliteSide&) = delete;

    bool Exec(const std::string& sql) override {
        return sqlite3_exec(m_conn, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    std::vector<int> Column(const std::string& sql) override {
        std::vector<int> values;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(m_conn, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
            while (sqlite3_step(statement) == SQLITE_ROW) {
                values.push_back(sqlite3_column_int(statement, 0));
            }
        }
        // A failed prepare leaves the statement null, which finalize ignores, so a missing table
        // just yields an empty list.
        sqlite3_finalize(statement);
        return values;
    }
    std::vector<std::string> Texts(const std::string& sql) override {
        std::vector<std::string> values;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(m_conn, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
            while (sqlite3_step(statement) == SQLITE_ROW) {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
                // SQLite returns a null pointer for a NULL column, and a string cannot be built
                // from that.
                values.emplace_back(text != nullptr ? text : "");
            }
        }
        sqlite3_finalize(statement);
        return values;
    }

private:
    sqlite3* m_conn = nullptr;
};

class CPgSide : public CSideConnection {
public:
    explicit CPgSide(const DbParams& params) { m_conn.Connect(params, nullptr); }

    bool Exec(const std::string& sql) override { return m_conn.Exec(sql).Ok(); }
    std::vector<int> Column(const std::string& sql) override {
        std::vector<int> values;
        const CPgResult result = m_conn.Exec(sql);
        for (int row = 0; row < result.Rows(); ++row) {
            values.push_back(std::atoi(result.Text(row, 0).c_str()));
        }
        return values;
    }
    std::vector<std::string> Texts(const std::string& sql) override {
        std::vector<std::string> values;
        const CPgResult result = m_conn.Exec(sql);
        for (int row = 0; row < result.Rows(); ++row) {
            values.push_back(result.Text(row, 0));
        }
        return values;
    }

private:
    CPgConnection m_conn;
};

} // namespace

// The early returns for PostgreSQL leave m_store and m_side null. m_params has to be filled before
// NewStore, which reads it.
CStoreUnderTest::CStoreUnderTest(EStoreKind kind) : m_kind(kind) {
    if (kind == EStoreKind::SQLite) {
        auto store = std::make_unique<CDatabase>();
        // A held file refuses the writer soon, so it tries again.
        store->SetBusyTimeout(20);
        m_store = std::move(store);
        m_side = std::make_unique<CSqliteSide>();
        return;
    }
    CPgCluster& cluster = SharedPgCluster();
    if (!cluster.Running()) {
        m_error = cluster.Error();
        return;
    }
    m_params = cluster.NewDatabase();
    if (m_params.database.empty()) {
        m_error = "createdb failed";
        return;
    }
    m_store = NewStore();
    m_side = std::make_unique<CPgSide>(m_params);
}

// Defined here because the header only declares CSideConnection, and unique_ptr needs the full
// type to delete it. Members go in reverse order, so the side connection closes, and drops a
// transaction still held, before the store is destroyed.
CStoreUnderTest::~CStoreUnderTest() = default;

// A SQLite store made here keeps CDatabase's own busy timeout; the constructor shortens it only
// for the main store.
std::unique_ptr<CFixStore> CStoreUnderTest::NewStore() const {
    if (m_kind == EStoreKind::SQLite) {
        return std::make_unique<CDatabase>();
    }
    auto store = std::make_unique<CPgDatabase>();
    store->SetParams(m_params);
    // The window's 100 ms for a connection is for an operator, who clicks
    // again; a loaded test machine may need longer.
    store->SetReadConnectWait(kGuardMs);
    return store;
}

bool CStoreUnderTest::Exec(const std::string& sql) {
    return m_side != nullptr && m_side->Exec(sql);
}

std::vector<int> CStoreUnderTest::Numbers(uint32_t serial) {
    if (m_side == nullptr) {
        return {};
    }
    return m_side->Column("SELECT Latitude FROM " + FixTableName(serial) + " ORDER BY id");
}

std::vector<std::string> CStoreUnderTest::RejectedPackets() {
    if (m_side == nullptr) {
        return {};
    }
    // SQLite's hex() writes capitals, hence lower(); PostgreSQL's encode() already gives small
    // letters.
    if (m_kind == EStoreKind::SQLite) {
        return m_side->Texts("SELECT Serial || '|' || ArrivalTime || '|' || PacketType || '|' || "
                             "Reason || '|' || lower(hex(Payload)) FROM rejected_packets "
                             "ORDER BY id");
    }
    return m_side->Texts("SELECT Serial || '|' || to_char(ArrivalTime, "
                         "'YYYY-MM-DD HH24:MI:SS.US') || '|' || PacketType || '|' || Reason || "
                         "'|' || encode(Payload, 'hex') FROM rejected_packets ORDER BY id");
}

std::vector<std::string> CStoreUnderTest::Alarms() {
    if (m_side == nullptr) {
        return {};
    }
    // Continues an expression and ends with an open ||, so a column must stand on each side of it.
    // Joining with NULL gives NULL for the whole row, which is why AlarmTime goes through
    // coalesce.
    const std::string columns = "|| '|' || DigInputs || '|' || Input1 || '|' || Input2 || '|' || "
                                "Input4 || '|' || SupplyMv || '|' || Record || '|' || ";
    if (m_kind == EStoreKind::SQLite) {
        return m_side->Texts("SELECT Serial || '|' || coalesce(AlarmTime, 'NULL') " + columns +
                             "ArrivalTime FROM io_alarms ORDER BY id");
    }
    return m_side->Texts(
        "SELECT Serial || '|' || coalesce(to_char(AlarmTime, 'YYYY-MM-DD HH24:MI:SS.MS'), "
        "'NULL') " +
        columns + "to_char(ArrivalTime, 'YYYY-MM-DD HH24:MI:SS.US') FROM io_alarms ORDER BY id");
}

bool CStoreUnderTest::Hold() {
    if (m_kind == EStoreKind::SQLite) {
        return Exec("BEGIN EXCLUSIVE;");
    }
    // Every commit of the PostgreSQL store records itself in this table.
    return Exec("BEGIN") && Exec(kPgCreateLockText) && Exec(kPgCreateCommitsText) &&
           Exec("COMMIT") && Exec("BEGIN") &&
           Exec("LOCK TABLE fixstore_commits IN ACCESS EXCLUSIVE MODE");
}

// COMMIT ends the transaction of either kind. On SQLite it returns false when none is open.
bool CStoreUnderTest::Release() {
    return Exec("COMMIT");
}
