// The fix store on a PostgreSQL server, for stations and headless programs
// that share one database. The same tables and columns as gps.db; the fix
// writer's thread writes through one connection, the GUI thread reads
// through another, each made when first needed and made again after a loss.
//
// A commit whose answer is lost with the connection may or may not have
// gone through. Every transaction records its number in fixstore_commits;
// once connected again the writer looks it up, and when it went through,
// the fixes it stored are skipped when the fix writer hands them over
// again, so nothing is stored twice.
#pragma once

#include "store/FixStore.h"
#include "store/PgConnection.h"

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class CPgDatabase : public CFixStore {
public:
    CPgDatabase();

    bool IsOpen() const override { return m_open; }
    bool SetParams(const DbParams& params) override;
    // True once the settings name a server; the connections are made when
    // first needed, so a server that is down now is waited for, not given up.
    bool Open() override;
    bool CreateFixTable(const std::string& name) override;
    bool CreateSensorTable(uint32_t serial, std::string& name) override;
    bool InsertFixes(const std::string& table, const xGpsFix_t* fixes, int count,
                     int* stored = nullptr) override;

    bool BeginWrite() override;
    // A table's fixes go in whole or not at all (*stored is then only those
    // an earlier commit had stored already).
    bool AppendFixes(const std::string& table, const xGpsFix_t* fixes, int count,
                     int* stored) override;
    // Stored once even when a commit whose answer was lost is made again.
    bool AppendRejectedPacket(const RejectedPacket& packet) override;
    // All of them or none; those a commit whose answer was lost stored
    // already are skipped.
    bool AppendAlarms(const InputAlarm* alarms, int count, int* stored) override;
    bool CommitWrite() override;
    void RollbackWrite() override;
    const std::string& LastWriteError() const override { return m_writeError; }
    // The server is unreachable, refuses the login, or is out of room.
    bool LastWriteFailedForAll() const override { return m_failedForAll; }

    // Queries wait at most this long for the GUI thread's connection to
    // come up (100 ms); one still on its way is taken up by the next query.
    void SetReadConnectWait(int ms) { m_readConnectWaitMs = ms; }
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

private:
    // Fixes at the head of each table's next appends that are stored already,
    // one count per append in the order they come.
    using StoredHeads = std::map<std::string, std::deque<int>>;
    using Statement = CPgConnection::Statement;

    DbParams Params() const;
    // Params() with the password its source gives, asked at most once.
    DbParams ConnectionParams();
    bool ConnectWriter();
    bool ResolveUnsureCommit();
    // Runs the statements as one step: inside the open transaction behind
    // a savepoint (a failure undoes only them), else in a transaction of
    // their own.
    bool RunStep(const std::vector<Statement>& statements);
    // One step that makes a station-wide table and its index unless they
    // exist (under the table-making lock) and then runs the insert.
    bool InsertMakingTable(const std::string& createTable, const std::string& createIndex,
                           const Statement& insert);
    bool RunAll(const std::vector<Statement>& statements);
    bool Run(const Statement& statement);
    void Fail(const CPgResult& result);
    bool CreateTables(const std::vector<std::string>& texts);
    bool ConnectReader();
    CPgResult Read(const std::string& sql, const std::vector<CPgConnection::Param>& params = {});
    // The one reader of the stored rows, through the readers' connection:
    // hands take each row of the result. Returns the row count, 0 when the
    // table does not exist (yet), -1 when the read failed (the log line
    // names what, "Query of <what> failed").
    int ReadEach(const std::string& what, const std::string& sql,
                 const std::vector<CPgConnection::Param>& params,
                 const std::function<void(const CPgResult& result, int row)>& take);
    // ReadEach into *rows (replaced; empty after a failure), each row made
    // by rowFrom; -1 without rows or an open store.
    template <typename Row>
    int ReadInto(const std::string& what, const std::string& sql,
                 const std::vector<CPgConnection::Param>& params,
                 Row (*rowFrom)(const CPgResult& result, int row), std::vector<Row>* rows) {
        if (rows == nullptr || !m_open) {
            return -1;
        }
        rows->clear();
        const int count = ReadEach(what, sql, params, [&](const CPgResult& result, int row) {
            rows->push_back(rowFrom(result, row));
        });
        if (count < 0) {
            rows->clear();
        }
        return count;
    }

    mutable std::mutex m_paramsMutex;
    DbParams m_params;        // guarded by m_paramsMutex
    unsigned m_paramsSet = 0; // counts SetParams; guarded by m_paramsMutex
    // Held while the password's source is asked, so the writer and a
    // reader connecting together ask it once.
    std::mutex m_passwordMutex;
    std::atomic<bool> m_open{false};

    // The writer's thread only.
    CPgConnection m_writer;
    bool m_inTransaction = false;
    std::string m_writeError;
    bool m_failedForAll = false;
    const std::string m_writerId;
    long long m_batch = 0;
    StoredHeads m_storedHeads;   // certain: stored by earlier commits
    StoredHeads m_pendingHeads;  // this transaction's copy, consumed by appends
    StoredHeads m_appended;      // this transaction: per append, fixes stored if it commits
    bool m_commitUnsure = false; // the last commit's answer was lost
    StoredHeads m_headsIfCommitted;

    std::mutex m_readMutex;
    CPgConnection m_reader; // guarded by m_readMutex
    int m_readConnectWaitMs = 100;
};
