/*
 * Exports a terminal's fixes in one pass: each page read from the store goes through the format's
 * writer into a text sink over a part file. Pages also drive the progress report, whose answer can
 * stop the reading. The part file is committed only after the writer's end and a forced flush
 * succeeded, so the cancelled and empty paths return before that step.
 */
#include "store/TrackExport.h"

#include "store/ExportText.h"
#include "store/FixRange.h"
#include "store/FixStatements.h"
#include "store/PartFile.h"
#include "store/TrackWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// Seconds since 1970 of a stored fix time; the range's start for a text
// that is not one, which only holds progress back.
int64_t SecondsOf(const std::string& timeText, int64_t fallback) {
    std::tm parts{};
    // Only a failed match is checked, so text after the seconds, such as a fraction, is ignored.
    if (strptime(timeText.c_str(), "%Y-%m-%d %H:%M:%S", &parts) == nullptr) {
        return fallback;
    }
    return static_cast<int64_t>(timegm(&parts));
}

int PercentDone(const FixTimeRange& range, const GpsFixView& last) {
    const int64_t span = range.to - range.from;
    if (span <= 0) {
        return 100;
    }
    // With a range of 3600 seconds and a last fix 900 seconds after its start, this gives 900 *
    // 100 / 3600 = 25.
    const int64_t done = SecondsOf(last.timeText, range.from) - range.from;
    return static_cast<int>(std::clamp<int64_t>(done * 100 / span, 0, 100));
}

ExportResult Finish(ExportResult::EStatus status, std::string message, ExportResult result) {
    result.status = status;
    result.message = std::move(message);
    return result;
}

} // namespace

ExportResult ExportTrack(CFixStore& db, const ExportRequest& request,
                         const ExportProgress& progress) {
    ExportResult result;
    const std::string terminal = FormatSerial(request.serial);
    const std::string span =
        RangeBoundText(request.range.from) + " to " + RangeBoundText(request.range.to) + " UTC";
    CPartFile part(request.path);
    if (part.File() == nullptr) {
        return Finish(ExportResult::EStatus::Failed,
                      "Cannot write " + request.path + ": " + part.Error(), result);
    }
    CTextSink sink(part.File());
    std::unique_ptr<CTrackWriter> writer = MakeTrackWriter(request.format);
    writer->Begin(sink, "Terminal " + terminal + ", " + span);
    bool cancelled = false;
    std::string iso;
    const int64_t read =
        ReadFixRange(db, request.serial, request.range, [&](const std::vector<GpsFixView>& page) {
            for (const GpsFixView& fix : page) {
                // IsoTimeText is asked only about a fix that passes the first test; failing either
                // one counts the fix as skipped.
                if (IsExportable(fix) && IsoTimeText(fix.timeText, &iso)) {
                    writer->Add(sink, fix, iso);
                    ++result.written;
                } else {
                    ++result.skipped;
                }
            }
            // A failed sink stops the reading without asking progress and leaves cancelled false,
            // so it is reported as a write failure below, not as a cancellation. page.back() needs
            // a page with at least one fix.
            if (sink.Failed() || (progress && !progress(PercentDone(request.range, page.back())))) {
                cancelled = !sink.Failed();
                return false;
            }
            return true;
        });
    if (read < 0) {
        return Finish(ExportResult::EStatus::Failed,
                      "Reading the fixes of terminal " + terminal + " failed", result);
    }
    if (cancelled) {
        return Finish(ExportResult::EStatus::Cancelled, "Export cancelled: no file written",
                      result);
    }
    // A range whose fixes were all skipped counts as empty too.
    if (result.written == 0) {
        return Finish(ExportResult::EStatus::Empty,
                      "No fixes of terminal " + terminal + " from " + span + ": no file written",
                      result);
    }
    const bool ended = writer->End(sink);
    sink.Flush(true);
    // The order matters: End may still add text, the flush hands it to the file, and Commit is
    // reached only if both succeeded.
    if (!ended || sink.Failed() || !part.Commit()) {
        const std::string why = part.Error().empty() ? std::strerror(errno) : part.Error();
        return Finish(ExportResult::EStatus::Failed, "Cannot write " + request.path + ": " + why,
                      result);
    }
    std::string message = std::to_string(result.written) + " fixes of terminal " + terminal +
                          " written to " + request.path;
    if (result.skipped > 0) {
        message += " (" + std::to_string(result.skipped) + " without a position or time left out)";
    }
    return Finish(ExportResult::EStatus::Written, message, result);
}
