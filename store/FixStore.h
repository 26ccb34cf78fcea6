// What the station needs from a fix store, whichever database holds it: one
// fix table and one sensor table per terminal serial number, fixes written
// in transactions by the fix writer thread, the track view's queries and the
// list of terminals with stored fixes read by the GUI thread. Writes are for
// one thread at a time; queries may run beside them.
#pragma once

#include "protocol/Records.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Connection settings of a database server, from the preferences.
struct DbParams {
    std::string host;
    std::string port;
    std::string database;
    std::string user;
    std::string password;
    // When set, gives the password in place of password, asked once, by
    // the first connection: a keyring may wait for a person to unlock it,
    // so it is asked on the thread that connects, never the window's.
    std::function<std::string()> passwordSource;
    std::string spare;
    // Refuse a server connection without TLS ("Use SSL connections only").
    bool sslOnly = false;
    // PostgreSQL: a CA certificate file (PEM). Set, the server must prove
    // itself with a certificate it signed for the host name, over TLS, and
    // the password exchange is bound to that connection.
    std::string caFile;
    // PostgreSQL: the longest a statement may run, a lock may be waited
    // for, and sent data may go unacknowledged by the server's machine (a
    // dead route); 0 = no limit. A writer held up holds back every
    // terminal's acknowledgements; failing instead, it tries again.
    int statementTimeoutMs = 30000;
    int lockTimeoutMs = 10000;
    int tcpUserTimeoutMs = 30000;
    // gps.db only: open an existing file read-only, for a reader beside a
    // running station (no writes, no index built, no checkpoint).
    bool queriesOnly = false;
};

// One fix row as the views show it. A NULL column reads as NaN (empty text
// for the time), so a view can leave the cell empty.
struct GpsFixView {
    int64_t id = 0; // the row's id; 0 where a query does not read it
    float latitude = 0;
    float longitude = 0;
    float altitude = 0;
    float velocity = 0;
    std::string timeText;
};

// A fix packet the station could not use (a compressed block that does not
// expand, bytes that are not a whole fix), kept as it came in the table of
// rejected packets, so nothing a terminal sent is thrown away unseen.
struct RejectedPacket {
    uint32_t serial = 0;
    int64_t arrivalUs = 0; // arrival time, microseconds since 1970 (UTC)
    int type = 0;          // the frame's packet type
    std::string reason;    // why the station could not use it, for the operator
    std::vector<uint8_t> payload;
};

// One input alarm record of a logged-in terminal, for the alarm table
// ("io_alarms", one for all terminals, made when first needed). Its time is
// stored as NULL when the terminal did not know it.
struct InputAlarm {
    uint32_t serial = 0;
    int64_t arrivalUs = 0; // arrival of its packet, microseconds since 1970 (UTC)
    int record = 0;        // its place in that packet, from 0
    xIoAlarm_t report = {};
};

// One stored alarm as the Alarms page and the export show it.
struct StoredAlarm {
    int64_t id = 0;
    uint32_t serial = 0;
    std::string timeText;    // UTC with milliseconds; empty when the terminal did not know it
    std::string arrivalText; // UTC
    unsigned digInputs = 0;
    // The digital inputs of the terminal's alarm before this one; -1 when
    // it has none stored, so what changed is unknown.
    int previousDigInputs = -1;
    unsigned input1 = 0;
    unsigned input2 = 0;
    unsigned input4 = 0;
    unsigned supplyMv = 0;
    bool acknowledged = false;
    std::string ackedBy;     // the operator's user name
    std::string ackedAtText; // UTC
};

// Fix times from `from` up to but not including `to`, in seconds since
// 1970-01-01 00:00:00 UTC.
struct FixTimeRange {
    int64_t from = 0;
    int64_t to = 0;
};

class CFixStore {
public:
    virtual ~CFixStore() = default;

    virtual bool IsOpen() const = 0;
    virtual bool SetParams(const DbParams& params) = 0;
    // An open store keeps its connection and returns true.
    virtual bool Open() = 0;
    // True when the table was created or already existed.
    virtual bool CreateFixTable(const std::string& name) = 0;
    // Creates "sens" + serial; the name goes to `name` once the store is open.
    virtual bool CreateSensorTable(uint32_t serial, std::string& name) = 0;
    // Inserts the fixes in one transaction; true when every statement ran.
    // When one fails, the rows before it stay stored; *stored receives how
    // many of the fixes, from the first, are now in the table.
    virtual bool InsertFixes(const std::string& table, const xGpsFix_t* fixes, int count,
                             int* stored = nullptr) = 0;

    // One transaction for the fixes of many tables (the fix writer's group
    // commit); tables may be created inside it. These log nothing: the
    // caller learns why one failed from LastWriteError and
    // LastWriteFailedForAll.
    virtual bool BeginWrite() = 0;
    virtual bool AppendFixes(const std::string& table, const xGpsFix_t* fixes, int count,
                             int* stored) = 0;
    // Adds a packet to the table of rejected packets ("rejected_packets",
    // made when first needed) in the open transaction.
    virtual bool AppendRejectedPacket(const RejectedPacket& packet) = 0;
    // Adds alarms to the alarm table in the open transaction, in order up to
    // the first the store refuses; *stored receives how many went in. Each
    // (serial, arrival, record) is stored once, even when a commit whose
    // answer was lost is made again.
    virtual bool AppendAlarms(const InputAlarm* alarms, int count, int* stored) = 0;
    // On failure nothing of the transaction is stored.
    virtual bool CommitWrite() = 0;
    virtual void RollbackWrite() = 0;
    virtual const std::string& LastWriteError() const = 0;
    // True when the last create or insert failed for a reason of the whole
    // store (locked, full, read-only, unreachable) rather than of one table,
    // so further writes would fail the same way for now.
    virtual bool LastWriteFailedForAll() const = 0;

    // Runs a SELECT over a fix table (its columns in table order) and replaces
    // *rows with the result. Returns the row count, 0 when the statement is
    // rejected, -1 without a receiver or when the store is not open.
    virtual int QueryFixes(const std::string& statement, std::vector<GpsFixView>* rows,
                           int* count) = 0;
    // One page of a terminal's fixes with times in the range, oldest first and
    // in arrival order among equal times: at most maxRows rows following the
    // row `after` (a row of the previous page; null for the first page).
    // Replaces *rows. Returns the row count (0 for a terminal without a
    // table), -1 when the store is not open or the query failed. Pages keep
    // neither a long range in memory nor the connection from other queries.
    virtual int QueryFixRange(uint32_t serial, const FixTimeRange& range, const GpsFixView* after,
                              int maxRows, std::vector<GpsFixView>* rows) = 0;
    // The rows of the track view's query (TrackQueryText) with their ids,
    // without a log line per row: for reloads as fixes arrive. Same results
    // as QueryFixRange.
    virtual int QueryNewestFixes(uint32_t serial, int maxRows, std::vector<GpsFixView>* rows) = 0;
    // Serial numbers that have a fix table, ascending.
    virtual std::vector<uint32_t> ListFixTableSerials() = 0;

    // The newest alarms of all terminals, newest first; replaces *rows.
    // Returns the row count (0 before the first alarm), -1 when the store
    // is not open or the query failed.
    virtual int QueryNewestAlarms(int maxRows, std::vector<StoredAlarm>* rows) = 0;
    // One page of a terminal's alarms whose time (their arrival when the
    // terminal did not know it) lies in the range, oldest first, after the
    // row id afterId (0 for the first page). As QueryNewestAlarms returns.
    virtual int QueryAlarmRange(uint32_t serial, const FixTimeRange& range, int64_t afterId,
                                int maxRows, std::vector<StoredAlarm>* rows) = 0;
    // How many alarms no one has acknowledged; -1 when it cannot be read.
    virtual int64_t CountUnacknowledgedAlarms() = 0;
    // Stores who acknowledged the alarms with ids from firstId to lastId
    // that were not yet, and when (microseconds since 1970, UTC). Any
    // thread but the fix writer's; its own transaction. True when stored.
    virtual bool AcknowledgeAlarms(int64_t firstId, int64_t lastId, const std::string& who,
                                   int64_t whenUs) = 0;
};
