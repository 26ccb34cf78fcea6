// The fix store: "gps.db" in the working directory, one fix table and one
// sensor table per terminal serial number. The file is in WAL mode with
// full syncs, so a commit survives a crash or power cut once it returns.
// The fix writer thread writes through one connection; the views read
// through a second, read-only one, so a query never waits for the writer's
// transaction. Writes are for one thread at a time.
#pragma once

#include "protocol/Records.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CCheckpointer;
class CFixInserts;

struct sqlite3;

// Connection settings kept for a database server; the SQLite store ignores them.
struct DbParams {
    std::string host;
    std::string port;
    std::string database;
    std::string user;
    std::string password;
    std::string spare;
};

// One fix row as the views show it. A NULL column reads as NaN (empty text
// for the time), so a view can leave the cell empty.
struct GpsFixView {
    float latitude = 0;
    float longitude = 0;
    float altitude = 0;
    float velocity = 0;
    std::string timeText;
};

class CDatabase {
public:
    CDatabase();
    ~CDatabase();
    CDatabase(const CDatabase&) = delete;
    CDatabase& operator=(const CDatabase&) = delete;

    bool IsOpen() const { return m_conn != nullptr; }
    bool SetParams(const DbParams& params);
    // Opens "gps.db", creating it when absent. An open store keeps its
    // connection and returns true.
    bool Open();
    // True when the table was created or already existed.
    bool CreateFixTable(const std::string& name);
    // Creates "sens" + serial; the name goes to `name` once the store is open.
    bool CreateSensorTable(uint32_t serial, std::string& name);
    // Inserts the fixes in one transaction; true when every statement ran.
    // When one fails, the rows before it stay stored; *stored receives how
    // many of the fixes, from the first, are now in the table.
    bool InsertFixes(const std::string& table, const xGpsFix_t* fixes, int count,
                     int* stored = nullptr);

    // One transaction for the fixes of many tables (the fix writer's group
    // commit); tables may be created inside it. These log nothing: the
    // caller learns why one failed from LastWriteError and
    // LastWriteFailedForAll.
    bool BeginWrite();
    bool AppendFixes(const std::string& table, const xGpsFix_t* fixes, int count, int* stored);
    // On failure nothing of the transaction is stored.
    bool CommitWrite();
    void RollbackWrite();
    const std::string& LastWriteError() const { return m_writeError; }

    // Runs a SELECT over a fix table (its columns in table order) and replaces
    // *rows with the result. Returns the row count, 0 when the statement is
    // rejected, -1 without a receiver or when the store is not open.
    int QueryFixes(const std::string& statement, std::vector<GpsFixView>* rows, int* count);
    // Serial numbers that have a fix table, ascending.
    std::vector<uint32_t> ListFixTableSerials();
    // True when the last create or insert failed for a reason of the whole
    // file (locked by another program, full, read-only, unreadable) rather
    // than of one table, so further writes would fail the same way for now.
    bool LastWriteFailedForAll() const;
    // How long a statement waits for another program's lock on the file
    // (5 s); set before Open.
    void SetBusyTimeout(int ms) { m_busyTimeoutMs = ms; }

private:
    sqlite3* OpenConnection(int flags);
    bool RunCreate(const std::string& statement);

    std::atomic<sqlite3*> m_conn{nullptr}; // writes; set last by Open
    sqlite3* m_readConn = nullptr;         // queries
    std::unique_ptr<CFixInserts> m_inserts;
    std::unique_ptr<CCheckpointer> m_checkpointer;
    DbParams m_params;
    std::mutex m_openMutex; // both threads may open the store first
    int m_busyTimeoutMs = 5000;
    // The last create's or insert's result; writer thread only.
    int m_writeCode = 0;
    std::string m_writeError;
};
