/*
 * Builds the SQL for listing, counting and acknowledging alarms, and turns result rows into
 * StoredAlarm values. The list queries share AlarmSelect, whose column order StoredAlarmFrom
 * relies on through AlarmColumn. The acknowledging statements share their fragments and differ in
 * the placeholders: bare question marks bound by position for SQLite, numbered and cast ones for
 * PostgreSQL. The alarm table is not created here, and the index statements need it to exist.
 */
#include "store/AlarmStatements.h"

#include "store/FixStatements.h"

#include <cstdlib>

namespace {

// The columns of AlarmColumn over io_alarms a and alarm_acks k.
std::string AlarmSelect() {
    const std::string alarms = kAlarmTable;
    // The order must match AlarmColumn. The subquery finds the terminal's nearest lower id: with
    // ids 4, 7 and 9, row 9 gets the inputs of 7 and row 4 gets NULL. It ignores the outer WHERE,
    // so the first alarm of a range still sees its predecessor. The LEFT JOIN keeps alarms without
    // an acknowledgement.
    return "SELECT a.id, a.Serial, a.AlarmTime, a.DigInputs, a.Input1, a.Input2, a.Input4, "
           "a.SupplyMv, a.ArrivalTime, (SELECT p.DigInputs FROM " +
           alarms +
           " p WHERE p.Serial = a.Serial AND p.id < a.id ORDER BY p.id DESC LIMIT 1), "
           "k.AckedBy, k.AckedAt FROM " +
           alarms + " a LEFT JOIN " + kAlarmAckTable + " k ON k.AlarmId = a.id ";
}

// Stops inside the SELECT list: the caller appends the values for who and when, then AckCondition,
// then the first id.
std::string AckInsert() {
    return std::string("INSERT INTO ") + kAlarmAckTable +
           " (AlarmId, AckedBy, AckedAt) SELECT a.id, ";
}

std::string AckCondition() {
    return std::string(" FROM ") + kAlarmTable + " a WHERE a.id >= ";
}

// Refers to the alias a, so the enclosing statement must name the alarm table that way.
std::string NotAcknowledged() {
    return std::string("NOT EXISTS (SELECT 1 FROM ") + kAlarmAckTable +
           " k WHERE k.AlarmId = a.id)";
}

// NULL and text that does not start with a number both become 0.
unsigned Number(const char* text) {
    return text != nullptr ? static_cast<unsigned>(std::strtoul(text, nullptr, 10)) : 0;
}

} // namespace

const char* const kAlarmAckTable = "alarm_acks";

// The primary key allows one acknowledgement per alarm, which also means the LEFT JOIN cannot
// double a row.
std::string CreateAlarmAckTableText() {
    return std::string("CREATE TABLE IF NOT EXISTS ") + kAlarmAckTable +
           " (AlarmId INTEGER PRIMARY KEY, AckedBy TEXT, AckedAt TIMESTAMP);";
}

// BIGINT, because PostgreSQL's INTEGER has only 32 bits.
std::string PgCreateAlarmAckTableText() {
    return std::string("CREATE TABLE IF NOT EXISTS ") + kAlarmAckTable +
           " (AlarmId BIGINT PRIMARY KEY, AckedBy TEXT, AckedAt TIMESTAMP)";
}

std::string CreateAlarmSerialIndexText() {
    // SQLite's index entries carry the row id, so (Serial) orders by id too.
    return std::string("CREATE INDEX IF NOT EXISTS ") + kAlarmTable + "_serial ON " + kAlarmTable +
           " (Serial);";
}

// PostgreSQL's index entries hold no row id to sort by, so id is named as a second column.
std::string PgCreateAlarmSerialIndexText() {
    return std::string("CREATE INDEX IF NOT EXISTS ") + kAlarmTable + "_serial ON " + kAlarmTable +
           " (Serial, id)";
}

std::string NewestAlarmsText(int maxRows) {
    // A negative LIMIT means no limit in SQLite and is an error in PostgreSQL, so it is raised to
    // 0, which returns no rows.
    return AlarmSelect() + "ORDER BY a.id DESC LIMIT " + std::to_string(maxRows > 0 ? maxRows : 0);
}

// The range includes its start and excludes its end, so adjoining ranges do not share an alarm.
// The order by id is what lets a caller page by passing the last id it received.
std::string AlarmRangeText() {
    return AlarmSelect() +
           "WHERE a.Serial = ? AND a.id > ? AND COALESCE(a.AlarmTime, a.ArrivalTime) >= ? "
           "AND COALESCE(a.AlarmTime, a.ArrivalTime) < ? ORDER BY a.id LIMIT ?";
}

// Takes its parameters in the same order as AlarmRangeText; the casts fix their types instead of
// leaving them to be inferred.
std::string PgAlarmRangeText() {
    return AlarmSelect() +
           "WHERE a.Serial = $1::bigint AND a.id > $2::bigint AND COALESCE(a.AlarmTime, "
           "a.ArrivalTime) >= $3::timestamp AND COALESCE(a.AlarmTime, a.ArrivalTime) < "
           "$4::timestamp ORDER BY a.id LIMIT $5::bigint";
}

std::string UnacknowledgedCountText() {
    return std::string("SELECT count(*) FROM ") + kAlarmTable + " a WHERE " + NotAcknowledged();
}

// With ids 5 to 8 and 6 already acknowledged, this inserts 5, 7 and 8 and leaves the row of 6
// alone. Without the NOT EXISTS, the primary key would make the whole statement fail on 6.
std::string AcknowledgeAlarmsText() {
    return AckInsert() + "?, ?" + AckCondition() + "? AND a.id <= ? AND " + NotAcknowledged();
}

std::string PgAcknowledgeAlarmsText() {
    return AckInsert() + "$1::text, $2::timestamp" + AckCondition() +
           "$3::bigint AND a.id <= $4::bigint AND " + NotAcknowledged();
}

// The array reference fixes the size at compile time, so an array of another length is not
// accepted.
StoredAlarm StoredAlarmFrom(const AlarmCell (&cells)[kAlarmColumnCount]) {
    StoredAlarm alarm;
    // Parsed as 64 bits, unlike the other numbers, because the id columns are that wide.
    alarm.id = cells[kAlarmId] != nullptr ? std::strtoll(cells[kAlarmId], nullptr, 10) : 0;
    alarm.serial = Number(cells[kAlarmSerial]);
    alarm.timeText = cells[kAlarmTime] != nullptr ? cells[kAlarmTime] : "";
    alarm.digInputs = Number(cells[kAlarmDigInputs]);
    alarm.input1 = Number(cells[kAlarmInput1]);
    alarm.input2 = Number(cells[kAlarmInput2]);
    alarm.input4 = Number(cells[kAlarmInput4]);
    alarm.supplyMv = Number(cells[kAlarmSupplyMv]);
    alarm.arrivalText = cells[kAlarmArrival] != nullptr ? cells[kAlarmArrival] : "";
    // NULL means the terminal has no earlier alarm. The field then keeps its default, as a 0 here
    // could not be told from a stored value of 0.
    if (cells[kAlarmPreviousDigInputs] != nullptr) {
        alarm.previousDigInputs = static_cast<int>(Number(cells[kAlarmPreviousDigInputs]));
    }
    // The time decides, not the name, so an acknowledgement with a NULL name still counts.
    alarm.acknowledged = cells[kAlarmAckedAt] != nullptr;
    alarm.ackedBy = cells[kAlarmAckedBy] != nullptr ? cells[kAlarmAckedBy] : "";
    alarm.ackedAtText = cells[kAlarmAckedAt] != nullptr ? cells[kAlarmAckedAt] : "";
    return alarm;
}
