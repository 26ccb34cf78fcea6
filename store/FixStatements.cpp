/*
 * Builds the table names, SQL statements and value texts that the fix store works with. Names come
 * from serials and go into statements unquoted, while row values are left as parameters whose
 * order the binding code must follow. Times are written as fixed-width UTC text, largest unit
 * first, so comparing the texts as strings orders them by time; the range query, its index and the
 * page start rely on that. Fix times, range bounds and arrival times share one clamped conversion,
 * and alarm times have their own.
 */
#include "store/FixStatements.h"

#include "store/AlarmStatements.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

std::string FixTableName(uint32_t serial) {
    return "gpsfix" + FormatSerial(serial);
}

std::string SensorTableName(uint32_t serial) {
    return "sens" + FormatSerial(serial);
}

bool IsSafeTableName(const std::string& name) {
    if (name.empty()) {
        return false;
    }
    for (char c : name) {
        // Explicit ranges are used because isalpha depends on the locale and could admit other
        // letters.
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !digit && c != '_') {
            return false;
        }
    }
    return true;
}

std::optional<uint32_t> FixTableSerial(const std::string& name) {
    if (name.rfind("gpsfix", 0) != 0) {
        return std::nullopt;
    }
    const std::string digits = name.substr(6);
    if (digits.empty() || digits.size() > 10 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // Ten digits at most, as tested above, always fit 64 bits, so stoull cannot throw.
    const unsigned long long value = std::stoull(digits);
    // Only names the station itself builds: gpsfix0042 or gpsfix04294967295 are not.
    if (value > std::numeric_limits<uint32_t>::max() ||
        FixTableName(static_cast<uint32_t>(value)) != name) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

std::string CreateFixTableText(const std::string& table) {
    // Without IF NOT EXISTS this fails on a table that is already there, unlike the statements for
    // rejected packets and alarms.
    return "CREATE TABLE " + table +
           " (id INTEGER PRIMARY KEY ASC, FixTime TIMESTAMP, Latitude DOUBLE PRECISION, "
           "Longitude DOUBLE PRECISION, Altitude DOUBLE PRECISION, Velocity REAL, Distance REAL);";
}

std::string CreateSensorTableText(const std::string& table) {
    return "CREATE TABLE  " + table +
           " (id INTEGER PRIMARY KEY ASC, timestamp INTERGER, an_inp1 REAL, an_inp2 REAL, "
           "an_inp3 REAL,  dig_inp_state INTEGER);";
}

std::string FixTimeText(uint32_t time) {
    return RangeBoundText(time);
}

std::string RangeBoundText(int64_t seconds64) {
    // One past the largest u32, so that a range's exclusive end can still lie after a fix at
    // 4294967295.
    constexpr int64_t kPastLargestFixTime = int64_t{1} << 32;
    // The epoch stands as the result should gmtime_r fail.
    char text[32] = "1970-01-01 00:00:00";
    const std::time_t seconds =
        static_cast<std::time_t>(std::clamp<int64_t>(seconds64, 0, kPastLargestFixTime));
    std::tm parts{};
    if (gmtime_r(&seconds, &parts) != nullptr) {
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    }
    return text;
}

std::string FixNumberLiteral(float value) {
    if (!std::isfinite(value)) {
        return "NULL";
    }
    char text[32];
    // Eight significant digits hide the float's rounding noise: 0.1f, about 0.10000000149 as a
    // double, comes out as 0.1. The longest results, such as -3.4028235e+38, are far below 32
    // characters, so the error code is not looked at.
    const auto result = std::to_chars(text, text + sizeof text, static_cast<double>(value),
                                      std::chars_format::general, 8);
    return std::string(text, result.ptr);
}

std::string InsertFixText(const std::string& table) {
    return "INSERT INTO " + table +
           "( FixTime, Latitude, Longitude, Altitude, Velocity, Distance ) VALUES ( ?, ?, ?, ?, ?, "
           "? );";
}

const char* const kRejectedTable = "rejected_packets";

std::string CreateRejectedTableText() {
    return std::string("CREATE TABLE IF NOT EXISTS ") + kRejectedTable +
           " (id INTEGER PRIMARY KEY ASC, Serial INTEGER, ArrivalTime TIMESTAMP, "
           "PacketType INTEGER, Reason TEXT, Payload BLOB);";
}

std::string InsertRejectedText() {
    return std::string("INSERT INTO ") + kRejectedTable +
           " (Serial, ArrivalTime, PacketType, Reason, Payload) VALUES (?, ?, ?, ?, ?);";
}

const char* const kAlarmTable = "io_alarms";

std::string CreateAlarmTableText() {
    // Several statements in one text: it has to be run by something like sqlite3_exec, as a
    // prepare compiles only the first. The unique index is what makes InsertAlarmText skip
    // repeats.
    return std::string("CREATE TABLE IF NOT EXISTS ") + kAlarmTable +
           " (id INTEGER PRIMARY KEY ASC, Serial INTEGER, AlarmTime TIMESTAMP, "
           "DigInputs INTEGER, Input1 INTEGER, Input2 INTEGER, Input4 INTEGER, "
           "SupplyMv INTEGER, ArrivalTime TIMESTAMP, Record INTEGER);" +
           "CREATE UNIQUE INDEX IF NOT EXISTS " + kAlarmTable + "_once ON " + kAlarmTable +
           " (Serial, ArrivalTime, Record);" + CreateAlarmSerialIndexText() +
           CreateAlarmAckTableText();
}

std::string InsertAlarmText() {
    // OR IGNORE turns a clash with the unique index into a row quietly left out, so storing the
    // same alarms again after a lost commit answer does no harm.
    return std::string("INSERT OR IGNORE INTO ") + kAlarmTable +
           " (Serial, AlarmTime, DigInputs, Input1, Input2, Input4, SupplyMv, ArrivalTime, "
           "Record) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?);";
}

std::optional<std::string> AlarmTimeText(const xIoAlarm_t& alarm) {
    const std::optional<int64_t> seconds = AlarmTimeSeconds(alarm);
    if (!seconds) {
        return std::nullopt;
    }
    // Not clamped like a fix time: a week number may lie centuries ahead.
    const auto time = static_cast<std::time_t>(*seconds);
    std::tm parts{};
    char date[32] = "";
    if (gmtime_r(&time, &parts) == nullptr) {
        return std::nullopt;
    }
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &parts);
    char text[48];
    // The remainder is the part of a second in milliseconds, padded to three digits: 123456 gives
    // .456 and 5007 gives .007.
    std::snprintf(text, sizeof text, "%s.%03d", date, static_cast<int>(alarm.timeOfWeekMs % 1000));
    return std::string(text);
}

std::string ArrivalTimeText(int64_t microseconds) {
    // A negative time becomes the epoch with a zero fraction, since its remainder would be
    // negative and spoil the text. For 1000125 the parts are 1 second and .000125.
    const int64_t seconds = microseconds >= 0 ? microseconds / 1000000 : 0;
    const int fraction = microseconds >= 0 ? static_cast<int>(microseconds % 1000000) : 0;
    char text[40];
    std::snprintf(text, sizeof text, "%s.%06d", RangeBoundText(seconds).c_str(), fraction);
    return text;
}

std::string CreateFixTimeIndexText(const std::string& table) {
    return "CREATE INDEX IF NOT EXISTS " + table + "_FixTime ON " + table + " (FixTime);";
}

// If a page ends at 08:00:00 with id 7, the next one takes rows of 08:00:00 from id 8 on, then all
// later times. Ordering by id as well is what makes that continuation exact.
std::string FixRangePageText(const std::string& table) {
    // The time bounds select a span of the index; the id test only skips
    // the rows of the previous page that share its last time.
    return "SELECT id, FixTime, Latitude, Longitude, Altitude, Velocity FROM " + table +
           " WHERE FixTime >= ?1 AND FixTime < ?3 AND (FixTime > ?1 OR id > ?2) "
           "ORDER BY FixTime, id LIMIT ?4;";
}

std::string TrackQueryText(const std::string& table, int rows) {
    // The window counts ids, not matching rows: with a largest id of 100 and rows 10, ids 91 to
    // 100 are looked at, and gaps or the velocity test leave fewer.
    const char* format = "SELECT * FROM %s WHERE id > ((SELECT MAX(id) FROM %s) - %d) "
                         "AND id <= (SELECT MAX(id) FROM %s) AND Velocity >= (0/1.852) "
                         "ORDER BY ID";
    // The first pass only measures. The string then gets one extra character for the terminator
    // snprintf writes, which the final resize cuts off.
    const int length =
        std::snprintf(nullptr, 0, format, table.c_str(), table.c_str(), rows, table.c_str());
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, table.c_str(), table.c_str(), rows,
                  table.c_str());
    text.resize(static_cast<size_t>(length));
    return text;
}

FixPageStart RangePageStart(const FixTimeRange& range, const GpsFixView* after) {
    const std::string from = RangeBoundText(range.from);
    // The time is compared as text. A previous row before the range, one with an empty time
    // included, would otherwise pull the start below the lower bound.
    if (after == nullptr || after->timeText < from) {
        return {from, -1};
    }
    return {after->timeText, after->id};
}
