/*
 * Builds the SQL texts and the parameter texts that go with them; nothing here talks to a server.
 * Batches of fixes and alarms travel as one array literal per column, which the matching INSERT
 * unnests back into rows, so the order of the arrays, the parameter casts and the column list must
 * be changed together. Rejected packets and alarms each have a unique index that their INSERT
 * relies on to skip rows already stored. The last statements record and look up a writer's latest
 * batch and take the table-making lock.
 */
#include "store/PgStatements.h"

#include "store/FixStatements.h"

// A table name can't be a statement parameter, so it is joined into the text here and in the other
// functions that take one. It goes in unquoted: it must be a plain identifier, and PostgreSQL
// folds it to lower case.
std::string PgCreateFixTableText(const std::string& table) {
    return "CREATE TABLE IF NOT EXISTS " + table +
           " (id BIGSERIAL PRIMARY KEY, FixTime TIMESTAMP, Latitude DOUBLE PRECISION, "
           "Longitude DOUBLE PRECISION, Altitude DOUBLE PRECISION, Velocity REAL, Distance REAL)";
}

std::string PgCreateSensorTableText(const std::string& table) {
    return "CREATE TABLE IF NOT EXISTS " + table +
           " (id BIGSERIAL PRIMARY KEY, timestamp INTEGER, an_inp1 REAL, an_inp2 REAL, "
           "an_inp3 REAL, dig_inp_state INTEGER)";
}

std::string PgCreateFixTimeIndexText(const std::string& table) {
    return "CREATE INDEX IF NOT EXISTS " + table + "_FixTime ON " + table + " (FixTime)";
}

// Pages by the last row seen instead of an offset. After a row at 12:00:00 with id 7, id 8 at
// 12:00:00 and id 3 at 12:00:01 still match, but id 7 does not. Ordering by FixTime and then id is
// what makes this condition continue without gaps; an id of 0 starts at the beginning, as
// BIGSERIAL counts from 1.
std::string PgFixRangePageText(const std::string& table) {
    return "SELECT id, FixTime, Latitude, Longitude, Altitude, Velocity FROM " + table +
           " WHERE FixTime >= $1::timestamp AND FixTime < $3::timestamp AND "
           "(FixTime > $1::timestamp OR id > $2::bigint) ORDER BY FixTime, id LIMIT $4::bigint";
}

// The statement stays the same for any batch size. The arrays must be equally long, since unnest
// fills shorter ones with NULL. Sorting by the ordinality n makes the ids follow the array order.
std::string PgInsertFixesText(const std::string& table) {
    return "INSERT INTO " + table +
           " (FixTime, Latitude, Longitude, Altitude, Velocity, Distance) "
           "SELECT t, la, lo, al, ve, di FROM unnest($1::timestamp[], $2::float8[], "
           "$3::float8[], $4::float8[], $5::float4[], $6::float4[]) WITH ORDINALITY "
           "AS f(t, la, lo, al, ve, di, n) ORDER BY n";
}

// Two fixes with latitudes 1.5 and 2.5 give "{1.5,2.5}" in the second array. A count of 0 gives
// "{}" six times, which inserts no rows.
std::array<std::string, 6> PgFixArrays(const xGpsFix_t* fixes, int count) {
    std::array<std::string, 6> arrays;
    for (std::string& text : arrays) {
        text = "{";
    }
    for (int i = 0; i < count; ++i) {
        const xGpsFix_t& fix = fixes[i];
        const char* separator = i == 0 ? "" : ",";
        arrays[0] += separator + ("\"" + FixTimeText(fix.time) + "\"");
        // In the column order of PgInsertFixesText; slot 0 holds the times, hence the v + 1 below.
        const float values[] = {fix.latitude, fix.longitude, fix.altitude, fix.velocity,
                                fix.distance};
        for (int v = 0; v < 5; ++v) {
            // An unquoted NULL element is SQL NULL, as NaN is stored in gps.db.
            arrays[static_cast<size_t>(v) + 1] += separator + FixNumberLiteral(values[v]);
        }
    }
    for (std::string& text : arrays) {
        text += "}";
    }
    return arrays;
}

std::string PgCreateRejectedTableText() {
    return std::string("CREATE TABLE IF NOT EXISTS ") + kRejectedTable +
           " (id BIGSERIAL PRIMARY KEY, Serial BIGINT, ArrivalTime TIMESTAMP, "
           "PacketType INTEGER, Reason TEXT, Payload BYTEA)";
}

// The payload is indexed by its md5 because a B-tree entry has a size limit that a long payload
// could exceed.
std::string PgCreateRejectedOnceIndexText() {
    return std::string("CREATE UNIQUE INDEX IF NOT EXISTS ") + kRejectedTable + "_once ON " +
           kRejectedTable + " (Serial, ArrivalTime, PacketType, md5(Payload))";
}

// ON CONFLICT DO NOTHING only skips a repeat if the unique index above exists; without it the same
// packet would go in again.
std::string PgInsertRejectedText() {
    return std::string("INSERT INTO ") + kRejectedTable +
           " (Serial, ArrivalTime, PacketType, Reason, Payload) VALUES ($1::bigint, "
           "$2::timestamp, $3::integer, $4, decode($5, 'hex')) ON CONFLICT DO NOTHING";
}

std::string PgCreateAlarmTableText() {
    return std::string("CREATE TABLE IF NOT EXISTS ") + kAlarmTable +
           " (id BIGSERIAL PRIMARY KEY, Serial BIGINT, AlarmTime TIMESTAMP, DigInputs INTEGER, "
           "Input1 INTEGER, Input2 INTEGER, Input4 INTEGER, SupplyMv INTEGER, "
           "ArrivalTime TIMESTAMP, Record INTEGER)";
}

// Record is part of the key, so several alarms with the same serial and arrival time are kept as
// long as their record numbers differ.
std::string PgCreateAlarmOnceIndexText() {
    return std::string("CREATE UNIQUE INDEX IF NOT EXISTS ") + kAlarmTable + "_once ON " +
           kAlarmTable + " (Serial, ArrivalTime, Record)";
}

// Skipped rows don't count as inserted, yet they use up ids, so gaps in the id column are normal.
std::string PgInsertAlarmsText() {
    return std::string("INSERT INTO ") + kAlarmTable +
           " (Serial, AlarmTime, DigInputs, Input1, Input2, Input4, SupplyMv, ArrivalTime, "
           "Record) SELECT s, t, d, i1, i2, i4, v, a, r FROM unnest($1::bigint[], "
           "$2::timestamp[], $3::integer[], $4::integer[], $5::integer[], $6::integer[], "
           "$7::integer[], $8::timestamp[], $9::integer[]) WITH ORDINALITY "
           "AS x(s, t, d, i1, i2, i4, v, a, r, n) ORDER BY n ON CONFLICT DO NOTHING";
}

std::array<std::string, 9> PgAlarmArrays(const InputAlarm* alarms, int count) {
    std::array<std::string, 9> arrays;
    for (std::string& text : arrays) {
        text = "{";
    }
    for (int i = 0; i < count; ++i) {
        const InputAlarm& alarm = alarms[i];
        const xIoAlarm_t& report = alarm.report;
        const std::optional<std::string> time = AlarmTimeText(report);
        // In the column order of PgInsertAlarmsText. A missing alarm time must be the bare word
        // NULL; in quotes it would be read as a text and fail as a timestamp.
        const std::string values[] = {
            std::to_string(alarm.serial),     time ? "\"" + *time + "\"" : "NULL",
            std::to_string(report.digInputs), std::to_string(report.input1),
            std::to_string(report.input2),    std::to_string(report.input4),
            std::to_string(report.supplyMv),  "\"" + ArrivalTimeText(alarm.arrivalUs) + "\"",
            std::to_string(alarm.record),
        };
        for (size_t v = 0; v < arrays.size(); ++v) {
            arrays[v] += (i == 0 ? "" : ",") + values[v];
        }
    }
    for (std::string& text : arrays) {
        text += "}";
    }
    return arrays;
}

// Two digits a byte, high half first: 0x3A becomes "3a".
std::string PgHexText(const std::vector<uint8_t>& bytes) {
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (uint8_t byte : bytes) {
        text += kHex[byte >> 4];
        text += kHex[byte & 0xF];
    }
    return text;
}

const char* const kPgCreateCommitsText =
    "CREATE TABLE IF NOT EXISTS fixstore_commits (writer TEXT PRIMARY KEY, batch BIGINT NOT NULL)";
// Needs the primary key on writer for its conflict target. Run in the same transaction as the
// data, it becomes visible exactly when the data does.
const char* const kPgRecordCommitText =
    "INSERT INTO fixstore_commits (writer, batch) VALUES ($1, $2) "
    "ON CONFLICT (writer) DO UPDATE SET batch = EXCLUDED.batch";
// Only the latest batch is kept: once 5 is recorded, a lookup of 4 finds no row although 4 was
// committed. An unsure commit must therefore be looked up before the writer records another.
const char* const kPgFindCommitText =
    "SELECT 1 FROM fixstore_commits WHERE writer = $1 AND batch = $2";
// The key is "kovrin" in ASCII; any constant shared by every writer does.
const char* const kPgCreateLockText = "SELECT pg_advisory_xact_lock(118111114105110)";
