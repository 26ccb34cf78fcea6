// The SQL texts of the alarm list and its acknowledgements, in SQLite's and
// PostgreSQL's spelling. An acknowledgement is a row of its own
// ("alarm_acks": the alarm's id, who, when), so the alarm rows stay as
// the fix writer stored them. Every value a caller gives is bound as a
// parameter; only numbers the store formats itself enter a text.
#pragma once

#include "store/FixStore.h"

#include <cstdint>
#include <string>

extern const char* const kAlarmAckTable;

std::string CreateAlarmAckTableText();
std::string PgCreateAlarmAckTableText();
// The index the "previous alarm of this terminal" look-up follows.
std::string CreateAlarmSerialIndexText();
std::string PgCreateAlarmSerialIndexText();

// The newest maxRows alarms of all terminals, newest first, in the columns
// AlarmColumns lists.
std::string NewestAlarmsText(int maxRows);
// One terminal's alarms whose time (the arrival time when the terminal did
// not know it) lies in a range, after a row id, oldest first: parameters
// serial, after id, from, to, rows.
std::string AlarmRangeText();
std::string PgAlarmRangeText();
// How many alarms no one has acknowledged.
std::string UnacknowledgedCountText();
// Acknowledges the alarms with ids from first to last that are not yet:
// parameters who, when, first id, last id.
std::string AcknowledgeAlarmsText();
std::string PgAcknowledgeAlarmsText();

// The columns of the two alarm lists, in order.
enum AlarmColumn {
    kAlarmId,
    kAlarmSerial,
    kAlarmTime,
    kAlarmDigInputs,
    kAlarmInput1,
    kAlarmInput2,
    kAlarmInput4,
    kAlarmSupplyMv,
    kAlarmArrival,
    kAlarmPreviousDigInputs,
    kAlarmAckedBy,
    kAlarmAckedAt,
    kAlarmColumnCount
};

// A row's column as text, or null for NULL; for StoredAlarmFrom.
using AlarmCell = const char*;
// A row of those columns as a StoredAlarm.
StoredAlarm StoredAlarmFrom(const AlarmCell (&cells)[kAlarmColumnCount]);
