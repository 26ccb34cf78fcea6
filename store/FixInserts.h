// Writes fixes on one SQLite connection inside a transaction its caller
// opens and ends, through one prepared INSERT per table. Many tables' fixes
// can go into one transaction, so one commit (and one sync) stores them all.
// Logs nothing: the caller reads why a call failed from LastError.
#pragma once

#include "protocol/Records.h"
#include "store/FixStore.h"

#include <map>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

class CFixInserts {
public:
    explicit CFixInserts(sqlite3* conn) : m_conn(conn) {}
    ~CFixInserts();
    CFixInserts(const CFixInserts&) = delete;
    CFixInserts& operator=(const CFixInserts&) = delete;

    // Opens a write transaction; false when the file does not take writes now
    // (locked by another program, read-only).
    bool Begin();
    // Inserts the fixes in order up to the first that fails; *stored receives
    // how many went in. A failed insert leaves the transaction open with the
    // rows before it, unless the failure was one of the whole file.
    bool Append(const std::string& table, const xGpsFix_t* fixes, int count, int* stored);
    // Inserts a rejected packet, making its table first when needed.
    bool AppendRejected(const RejectedPacket& packet);
    // Inserts alarms in order up to the first that fails, making their table
    // first when needed; *stored receives how many went in.
    bool AppendAlarms(const InputAlarm* alarms, int count, int* stored);
    // Commits; on failure nothing of the transaction is stored.
    bool Commit();
    void Rollback();

    int LastCode() const { return m_lastCode; }
    const std::string& LastError() const { return m_lastError; }
    // True when the last failure was one of the whole file (locked, full,
    // read-only, unreadable) rather than of one table, so every write would
    // fail the same way for now.
    bool LastFailedForAll() const;

private:
    sqlite3_stmt* StatementFor(const std::string& table);
    // Makes a table unless it exists and prepares an insert into it; null
    // (with the failure kept) when either fails. The caller finalizes it.
    sqlite3_stmt* PrepareInsert(const std::string& createText, const std::string& insertText);
    // Runs a bound insert and resets it for the next row; false (with the
    // failure kept) when the row did not go in.
    bool StepAndReset(sqlite3_stmt* statement);
    bool InsertOne(sqlite3_stmt* statement, const xGpsFix_t& fix);
    void Fail(int code);
    void Forget(const std::string& table);
    bool InsertAlarm(sqlite3_stmt* statement, const InputAlarm& alarm);

    sqlite3* m_conn;
    std::map<std::string, sqlite3_stmt*> m_statements;
    int m_lastCode = 0;
    std::string m_lastError;
};

// Failures of the file as a whole, as opposed to one table's or statement's.
bool FailsForAll(int code);
