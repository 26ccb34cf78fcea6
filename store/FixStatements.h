// The SQL texts of the fix store. Only table names made of letters, digits
// and underscores (the station builds them from numeric serials) and numbers
// the station formats itself ever become part of a statement.
#pragma once

#include "store/FixStore.h"

#include "protocol/Records.h"

#include <cstdint>
#include <optional>
#include <string>

// "gpsfix" and the serial with at least six digits: gpsfix001234.
std::string FixTableName(uint32_t serial);
// "sens" and the serial padded the same way.
std::string SensorTableName(uint32_t serial);
// Not empty and only [A-Za-z0-9_], so the name can stand in a statement as is.
bool IsSafeTableName(const std::string& name);
// The serial of a fix table name exactly as FixTableName builds it.
std::optional<uint32_t> FixTableSerial(const std::string& name);

std::string CreateFixTableText(const std::string& table);
std::string CreateSensorTableText(const std::string& table);

// A fix time as the text %Y-%m-%d %H:%M:%S (UTC); every u32 converts
// (2106-02-07 06:28:15 for the largest).
std::string FixTimeText(uint32_t time);
// %.8g in the C locale whatever the process locale is; NULL for NaN and
// infinities, which are not numbers SQL can hold.
std::string FixNumberLiteral(float value);
// The INSERT of one fix, its six values as parameters. The store binds them
// as FixTimeText and FixNumberLiteral texts, which SQLite converts as it
// would the same literals written into the statement.
std::string InsertFixText(const std::string& table);

// The table of rejected packets and the INSERT of one: serial, arrival
// time (ArrivalTimeText), packet type, reason and the payload as a blob.
extern const char* const kRejectedTable;
std::string CreateRejectedTableText();
std::string InsertRejectedText();
// The table of input alarms, one for all terminals, and the INSERT of one:
// serial, alarm time (AlarmTimeText, NULL when unknown), digital inputs,
// inputs 1, 2 and 4, supply voltage in millivolts, arrival time
// (ArrivalTimeText) and the record's place in its packet. A unique index on
// serial, arrival time and place lets a store skip an alarm it has already.
extern const char* const kAlarmTable;
std::string CreateAlarmTableText();
std::string InsertAlarmText();
// An alarm's time as UTC text with milliseconds (2018-05-06 01:02:03.456);
// none when the terminal did not know it.
std::optional<std::string> AlarmTimeText(const xIoAlarm_t& alarm);
// An arrival time as UTC text with microseconds: 2026-12-16 08:15:02.000125.
std::string ArrivalTimeText(int64_t microseconds);

// The index on a fix table's times that range queries follow; made with the
// table and added once to tables made before it existed.
std::string CreateFixTimeIndexText(const std::string& table);
// A range bound in seconds since 1970 as fix time text, clamped to what a
// u32 fix time can be (up to 2106-02-07 06:28:16, one past the largest).
std::string RangeBoundText(int64_t seconds);

// Where a page of a range query starts: after this fix time and, among
// fixes of that time, after this row id (-1: from the first).
struct FixPageStart {
    std::string time;
    int64_t id = -1;
};
// The first page starts at the range's beginning; a later one after the
// previous page's last row, unless that row lies before the range.
FixPageStart RangePageStart(const FixTimeRange& range, const GpsFixView* after);
// One page of a table's fixes with times in [?1, ?3), oldest first and in
// arrival order among equal times, after the row with time ?1 and id ?2,
// at most ?4 rows: id and the five columns the views read.
std::string FixRangePageText(const std::string& table);

// The newest `rows` fixes of a table that are not standing still or
// unknown (NULL or negative velocity), oldest first; the newest row included.
std::string TrackQueryText(const std::string& table, int rows);
