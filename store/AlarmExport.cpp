/*
 * Exports one terminal's alarms as CSV, reading the store page by page so that memory use does not
 * grow with the range. ExportAlarms formats each page into a text sink over a temporary file,
 * flushes it and resumes after the last id seen. Commit comes only after the final flush has
 * succeeded, and each earlier return skips it. Outcomes are returned as a status and a message
 * built by Finish.
 */
#include "store/AlarmExport.h"

#include "store/AlarmText.h"
#include "store/FixStatements.h"
#include "store/PartFile.h"
#include "store/TextSink.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Also the end test: a page with fewer rows than this is the last one.
constexpr int kPageRows = 1000;

// A cell as CSV wants it: quoted, quotes doubled, when it holds a comma, a
// quote or a line break.
std::string Cell(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    std::string quoted = "\"";
    // For example, the text door "A", open becomes "door ""A"", open" in the file.
    for (const char c : text) {
        quoted += c == '"' ? "\"\"" : std::string(1, c);
    }
    return quoted + "\"";
}

// A stored time as ISO 8601 UTC (with its fraction); empty stays empty.
std::string IsoCell(const std::string& stored) {
    // 19 is the length of "2024-05-01 12:30:45", whose character 10 is the blank. With a fraction,
    // "2024-05-01 12:30:45.250" becomes "2024-05-01T12:30:45.250Z". Shorter text passes unchanged,
    // since it may have no character 10.
    if (stored.size() < 19) {
        return stored;
    }
    std::string iso = stored;
    iso[10] = 'T';
    return iso + "Z";
}

// Volts without the unit, for a spreadsheet.
std::string Volts(unsigned millivolts) {
    char text[24];
    // Integer arithmetic keeps the value exact. 12050 splits into 12 and 50 and gives "12.050";
    // without the zero padding it would read "12.50".
    std::snprintf(text, sizeof text, "%u.%03u", millivolts / 1000, millivolts % 1000);
    return text;
}

// The cells must stay in the order of kAlarmCsvHeader. Only the texts that may contain a comma or
// a quote go through Cell.
void AppendRow(std::string& out, const StoredAlarm& alarm) {
    char inputs[8];
    std::snprintf(inputs, sizeof inputs, "0x%X", alarm.digInputs);
    out += IsoCell(alarm.timeText) + ',' + IsoCell(alarm.arrivalText) + ',' +
           FormatSerial(alarm.serial) + ',' + inputs + ',' +
           Cell(ChangedInputsText(alarm.digInputs, alarm.previousDigInputs)) + ',' +
           std::to_string(alarm.input1) + ',' + Volts(alarm.input2) + ',' + Volts(alarm.input4) +
           ',' + Volts(alarm.supplyMv) + ',' + Cell(alarm.ackedBy) + ',' +
           IsoCell(alarm.ackedAtText) + "\r\n";
}

// Takes the result by value, so the count of rows reached so far is kept, in a failed result too.
ExportResult Finish(ExportResult::EStatus status, std::string message, ExportResult result) {
    result.status = status;
    result.message = std::move(message);
    return result;
}

} // namespace

// Has no line end of its own; ExportAlarms adds it. A column added here needs its cell in
// AppendRow.
const char* const kAlarmCsvHeader =
    "time_utc,arrival_utc,terminal,digital_inputs,inputs_changed,input1,input2_v,input4_v,"
    "supply_v,acknowledged_by,acknowledged_utc";

ExportResult ExportAlarms(CFixStore& db, uint32_t serial, const FixTimeRange& range,
                          const std::string& path) {
    ExportResult result;
    const std::string terminal = FormatSerial(serial);
    const std::string span =
        RangeBoundText(range.from) + " to " + RangeBoundText(range.to) + " UTC";
    CPartFile part(path);
    if (part.File() == nullptr) {
        return Finish(ExportResult::EStatus::Failed, "Cannot write " + path + ": " + part.Error(),
                      result);
    }
    CTextSink sink(part.File());
    sink.Text() += std::string(kAlarmCsvHeader) + "\r\n";
    std::vector<StoredAlarm> page;
    int64_t after = 0;
    for (;;) {
        // Paging goes by id, not by offset, so alarms stored meanwhile neither shift nor repeat
        // rows. 2500 alarms come as 1000, 1000 and 500; exactly 2000 need a third, empty page to
        // end the loop.
        const int found = db.QueryAlarmRange(serial, range, after, kPageRows, &page);
        if (found < 0) {
            return Finish(ExportResult::EStatus::Failed,
                          "Reading the alarms of terminal " + terminal + " failed", result);
        }
        for (const StoredAlarm& alarm : page) {
            AppendRow(sink.Text(), alarm);
            ++result.written;
        }
        sink.Flush();
        // A failed sink ends the reading early; the check after the loop reports it.
        if (found < kPageRows || sink.Failed()) {
            break;
        }
        after = page.back().id;
    }
    // Returning before Commit keeps a file holding just the header from appearing under the final
    // name.
    if (result.written == 0) {
        return Finish(ExportResult::EStatus::Empty,
                      "No alarms of terminal " + terminal + " from " + span + ": no file written",
                      result);
    }
    sink.Flush(true);
    // The sink is asked after its last flush, and a failure there skips Commit, so a file lacking
    // rows does not replace the target.
    if (sink.Failed() || !part.Commit()) {
        const std::string why = part.Error().empty() ? std::strerror(errno) : part.Error();
        return Finish(ExportResult::EStatus::Failed, "Cannot write " + path + ": " + why, result);
    }
    return Finish(ExportResult::EStatus::Written,
                  std::to_string(result.written) + " alarms of terminal " + terminal +
                      " written to " + path,
                  result);
}
