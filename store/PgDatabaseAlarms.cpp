// The alarm list and its acknowledgements on a PostgreSQL server, through
// the readers' connection (an acknowledgement is one statement of its own).
#include "protocol/Log.h"
#include "store/AlarmStatements.h"
#include "store/FixStatements.h"
#include "store/PgDatabase.h"

#include <string>

namespace {
// PostgreSQL's SQLSTATE for an undefined table; the functions below take it as an empty alarm
// list, not as a failure.
constexpr const char* kNoSuchTable = "42P01";
const char* const kAlarms = "the alarms";

// A null cell stands for SQL NULL, which keeps it apart from an empty text. The other cells point
// into texts, so texts has to stay alive and unchanged until StoredAlarmFrom returns.
StoredAlarm AlarmFrom(const CPgResult& result, int row) {
    std::string texts[kAlarmColumnCount];
    AlarmCell cells[kAlarmColumnCount];
    for (int column = 0; column < kAlarmColumnCount; ++column) {
        texts[column] = result.Text(row, column);
        cells[column] = result.IsNull(row, column) ? nullptr : texts[column].c_str();
    }
    return StoredAlarmFrom(cells);
}
} // namespace

int CPgDatabase::QueryNewestAlarms(int maxRows, std::vector<StoredAlarm>* rows) {
    return ReadInto(kAlarms, NewestAlarmsText(maxRows), {}, AlarmFrom, rows);
}

int CPgDatabase::QueryAlarmRange(uint32_t serial, const FixTimeRange& range, int64_t afterId,
                                 int maxRows, std::vector<StoredAlarm>* rows) {
    // The range is in seconds and ArrivalTimeText takes microseconds, so a from of 10 is passed as
    // 10000000. The values stand in the order of the statement's parameters; a negative maxRows is
    // sent as 0.
    return ReadInto(kAlarms, PgAlarmRangeText(),
                    {std::to_string(serial), std::to_string(afterId),
                     ArrivalTimeText(range.from * 1000000), ArrivalTimeText(range.to * 1000000),
                     std::to_string(maxRows > 0 ? maxRows : 0)},
                    AlarmFrom, rows);
}

// Returns -1 when the count can't be had and 0 when the alarm table doesn't exist yet, so callers
// can tell "unknown" from "none".
int64_t CPgDatabase::CountUnacknowledgedAlarms() {
    if (!m_open) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(m_readMutex);
    if (!ConnectReader()) {
        return -1;
    }
    const CPgResult result = Read(UnacknowledgedCountText());
    if (!result.Ok()) {
        return result.SqlState() == kNoSuchTable ? 0 : -1;
    }
    return result.Rows() == 1 ? std::stoll(result.Text(0, 0)) : -1;
}

bool CPgDatabase::AcknowledgeAlarms(int64_t firstId, int64_t lastId, const std::string& who,
                                    int64_t whenUs) {
    if (!m_open) {
        return false;
    }
    // Held to the end, because both statements and the LastError call below use m_reader.
    std::lock_guard<std::mutex> lock(m_readMutex);
    if (!ConnectReader()) {
        return false;
    }
    // The table may not be there yet on a server no alarm has reached.
    CPgResult result = Read(PgCreateAlarmAckTableText());
    if (result.Ok()) {
        result = Read(PgAcknowledgeAlarmsText(), {who, ArrivalTimeText(whenUs),
                                                  std::to_string(firstId), std::to_string(lastId)});
    }
    // This is the failure of whichever statement ran last. The acknowledgement table exists once
    // the first has succeeded, so a missing table in the second is the alarm table.
    if (!result.Ok()) {
        if (result.SqlState() == kNoSuchTable) {
            return true; // no alarm to acknowledge
        }
        LogMessage("Acknowledging alarms failed: %s", m_reader.LastError().c_str());
        return false;
    }
    return true;
}
