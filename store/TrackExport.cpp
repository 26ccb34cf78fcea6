#include "store/TrackExport.h"

#include "store/ExportText.h"
#include "store/FixRange.h"
#include "store/FixStatements.h"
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
    const int64_t done = SecondsOf(last.timeText, range.from) - range.from;
    return static_cast<int>(std::clamp<int64_t>(done * 100 / span, 0, 100));
}

// A file under a temporary name in the target's folder, removed unless
// Commit renames it into place.
class CPartFile {
public:
    explicit CPartFile(const std::string& target) : m_target(target) {
        // An export is an ordinary document: the kernel applies the umask to
        // 0644, which a name of our own choosing lets it do (mkstemp makes
        // 0600, and reading the umask means changing it for every thread).
        static std::atomic<unsigned> s_parts{0};
        int fd = -1;
        for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
            m_part =
                target + "." + std::to_string(getpid()) + "-" + std::to_string(s_parts++) + ".part";
            fd = open(m_part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
            if (fd < 0 && errno != EEXIST) {
                break;
            }
        }
        if (fd >= 0) {
            m_file = fdopen(fd, "wb");
            if (m_file == nullptr) {
                close(fd);
                std::remove(m_part.c_str());
            }
        }
        if (m_file == nullptr) {
            m_error = std::strerror(errno);
        }
    }
    ~CPartFile() {
        if (m_file != nullptr) {
            std::fclose(m_file);
        }
        if (!m_committed) {
            std::remove(m_part.c_str());
        }
    }
    CPartFile(const CPartFile&) = delete;
    CPartFile& operator=(const CPartFile&) = delete;

    std::FILE* File() const { return m_file; }
    const std::string& Error() const { return m_error; }

    // Closes the file (its data on disk first) and gives it the target
    // name, then syncs the folder so that the name survives a crash too.
    bool Commit() {
        std::FILE* file = m_file;
        m_file = nullptr;
        bool ok = std::fflush(file) == 0 && fsync(fileno(file)) == 0;
        ok = std::fclose(file) == 0 && ok;
        ok = ok && std::rename(m_part.c_str(), m_target.c_str()) == 0;
        m_committed = ok;
        ok = ok && SyncFolder();
        if (!ok) {
            m_error = std::strerror(errno);
        }
        return ok;
    }

private:
    bool SyncFolder() const {
        const size_t slash = m_target.rfind('/');
        const std::string folder =
            slash == std::string::npos ? "." : (slash == 0 ? "/" : m_target.substr(0, slash));
        const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        const bool synced = fsync(fd) == 0;
        close(fd);
        return synced;
    }

    std::string m_target;
    std::string m_part;
    std::FILE* m_file = nullptr;
    std::string m_error;
    bool m_committed = false;
};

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
                if (IsExportable(fix) && IsoTimeText(fix.timeText, &iso)) {
                    writer->Add(sink, fix, iso);
                    ++result.written;
                } else {
                    ++result.skipped;
                }
            }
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
    if (result.written == 0) {
        return Finish(ExportResult::EStatus::Empty,
                      "No fixes of terminal " + terminal + " from " + span + ": no file written",
                      result);
    }
    const bool ended = writer->End(sink);
    sink.Flush(true);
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
