// The fix store: "gps.db" in the working directory, one fix table and one
// sensor table per terminal serial number. The file is in WAL mode with
// full syncs, so a commit survives a crash or power cut once it returns.
// The fix writer thread writes through one connection; the views read
// through a second, read-only one, so a query never waits for the writer's
// transaction. Writes are for one thread at a time.
#pragma once

#include "store/FixStore.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CCheckpointer;
class CFixInserts;

struct sqlite3;
struct sqlite3_stmt;

class CDatabase : public CFixStore {
public:
    CDatabase();
    ~CDatabase() override;
    CDatabase(const CDatabase&) = delete;
    CDatabase& operator=(const CDatabase&) = delete;

    bool IsOpen() const override { return m_open; }
    // The file is always "gps.db"; only queriesOnly counts.
    bool SetParams(const DbParams& params) override;
    // Opens "gps.db", creating it when absent; with queriesOnly it opens an
    // existing one read-only, for queries alone.
    bool Open() override;
    bool CreateFixTable(const std::string& name) override;
    bool CreateSensorTable(uint32_t serial, std::string& name) override;
    bool InsertFixes(const std::string& table, const xGpsFix_t* fixes, int count,
                     int* stored = nullptr) override;

    bool BeginWrite() override;
    bool AppendFixes(const std::string& table, const xGpsFix_t* fixes, int count,
                     int* stored) override;
    bool AppendRejectedPacket(const RejectedPacket& packet) override;
    bool AppendAlarms(const InputAlarm* alarms, int count, int* stored) override;
    bool CommitWrite() override;
    void RollbackWrite() override;
    const std::string& LastWriteError() const override { return m_writeError; }
    // Whole-file failures: locked by another program, full, read-only, unreadable.
    bool LastWriteFailedForAll() const override;

    int QueryFixes(const std::string& statement, std::vector<GpsFixView>* rows,
                   int* count) override;
    int QueryFixRange(uint32_t serial, const FixTimeRange& range, const GpsFixView* after,
                      int maxRows, std::vector<GpsFixView>* rows) override;
    int QueryNewestFixes(uint32_t serial, int maxRows, std::vector<GpsFixView>* rows) override;
    std::vector<uint32_t> ListFixTableSerials() override;
    int QueryNewestAlarms(int maxRows, std::vector<StoredAlarm>* rows) override;
    int QueryAlarmRange(uint32_t serial, const FixTimeRange& range, int64_t afterId, int maxRows,
                        std::vector<StoredAlarm>* rows) override;
    int64_t CountUnacknowledgedAlarms() override;
    bool AcknowledgeAlarms(int64_t firstId, int64_t lastId, const std::string& who,
                           int64_t whenUs) override;
    // How long a statement waits for another program's lock on the file
    // (5 s); set before Open.
    void SetBusyTimeout(int ms) { m_busyTimeoutMs = ms; }

private:
    sqlite3* OpenConnection(int flags);
    bool RunCreate(const std::string& statement);
    // The one reader of the stored rows: runs a statement over the read
    // connection and hands each row to take. Returns the row count, 0 when
    // its table does not exist (yet), -1 when the read failed (the log line
    // names what, "Query of <what> failed").
    int ReadEach(const std::string& what, const std::string& statement,
                 const std::function<void(sqlite3_stmt*)>& bind,
                 const std::function<void(sqlite3_stmt*)>& take);
    // ReadEach into *rows (replaced; empty after a failure), each row made
    // by rowFrom; -1 without rows or an open store.
    template <typename Row>
    int ReadInto(const std::string& what, const std::string& statement,
                 const std::function<void(sqlite3_stmt*)>& bind, Row (*rowFrom)(sqlite3_stmt*),
                 std::vector<Row>* rows) {
        if (rows == nullptr || !m_open) {
            return -1;
        }
        rows->clear();
        const int count = ReadEach(what, statement, bind,
                                   [&](sqlite3_stmt* row) { rows->push_back(rowFrom(row)); });
        if (count < 0) {
            rows->clear();
        }
        return count;
    }

    std::atomic<sqlite3*> m_conn{nullptr}; // writes; null when opened for queries only
    std::atomic<bool> m_open{false};       // set last by Open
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
