// The SQL texts of the PostgreSQL fix store: the same tables and columns as
// gps.db, in PostgreSQL's types, and one INSERT per table that takes a whole
// batch of fixes as six array parameters.
#pragma once

#include "protocol/Records.h"
#include "store/FixStore.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

std::string PgCreateFixTableText(const std::string& table);
std::string PgCreateSensorTableText(const std::string& table);
// The index on a fix table's times that range queries follow.
std::string PgCreateFixTimeIndexText(const std::string& table);
// FixRangePageText with PostgreSQL's parameter marks: times in [$1, $3),
// after the row with time $1 and id $2, at most $4 rows.
std::string PgFixRangePageText(const std::string& table);
// Inserts the rows of six arrays (times, latitudes, longitudes, altitudes,
// velocities, distances), ids given in array order.
std::string PgInsertFixesText(const std::string& table);
// The six array parameters of PgInsertFixesText for the fixes, with the
// same texts gps.db stores (%.8g numbers, UTC times, NULL for NaN).
std::array<std::string, 6> PgFixArrays(const xGpsFix_t* fixes, int count);

// The table of rejected packets, and an INSERT of one ($1 serial, $2 arrival
// time, $3 packet type, $4 reason, $5 payload in hex) that a commit whose
// answer was lost cannot store twice: a packet's serial, arrival time, type
// and payload are stored once.
std::string PgCreateRejectedTableText();
std::string PgCreateRejectedOnceIndexText();
std::string PgInsertRejectedText();
// The alarm table, its index that stores an alarm once, and an INSERT of a
// batch as nine array parameters (PgAlarmArrays), skipping those stored.
std::string PgCreateAlarmTableText();
std::string PgCreateAlarmOnceIndexText();
std::string PgInsertAlarmsText();
std::array<std::string, 9> PgAlarmArrays(const InputAlarm* alarms, int count);
// Bytes as the hex text decode(..., 'hex') reads.
std::string PgHexText(const std::vector<uint8_t>& bytes);

// The bookkeeping table that tells, after a lost connection, whether the
// writer's last commit went through: one row per writer, its last batch.
extern const char* const kPgCreateCommitsText;
extern const char* const kPgRecordCommitText;
extern const char* const kPgFindCommitText;
// Held until the transaction ends around every table creation, so writers
// of several stations never create the same table at once.
extern const char* const kPgCreateLockText;
