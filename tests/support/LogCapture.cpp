/*
 * Records log and trace output in memory so that tests can search it. The log sink and the wxLog
 * target feed one shared list, and the trace sink feeds another under its own mutex. Each capture
 * is installed by its constructor and detached by its destructor.
 */
#include "LogCapture.h"

#include "protocol/Trace.h"

namespace {
// Counts lines, not occurrences: a line holding the text twice adds one, and an empty text matches
// every line.
int CountContaining(const std::vector<std::string>& lines, const std::string& text) {
    int n = 0;
    for (const auto& line : lines) {
        if (line.find(text) != std::string::npos) {
            ++n;
        }
    }
    return n;
}
} // namespace

CLogCapture::CLogCapture()
    : m_lines(std::make_shared<CRecorder<std::string>>()), m_previous(wxLog::SetActiveTarget(this)),
      m_previousSink(
          SetLogSink([lines = m_lines](LogLevel, const std::string& text) { lines->Add(text); })) {
    wxLog::SetLogLevel(wxLOG_Max);
}

CLogCapture::~CLogCapture() {
    SetLogSink(std::move(m_previousSink));
    // Flushed while this object is still the active target, so messages held for worker threads
    // land here and not in the previous target.
    wxLog::FlushActive();
    wxLog::SetActiveTarget(m_previous);
}

void CLogCapture::DoLogTextAtLevel(wxLogLevel, const wxString& msg) {
    m_lines->Add(msg.ToStdString(wxConvUTF8));
}

std::vector<std::string> CLogCapture::Lines() {
    wxLog::FlushActive();
    return m_lines->Items();
}

void CLogCapture::Clear() {
    wxLog::FlushActive();
    m_lines->Clear();
}

int CLogCapture::Count(const std::string& text) {
    return CountContaining(Lines(), text);
}

bool CLogCapture::WaitFor(const std::string& text, int timeoutMs) {
    // Nothing is flushed here, so the wait relies on lines that reach the list by themselves, as
    // those from the sink do.
    return m_lines->WaitFor(
        [&text](const std::vector<std::string>& lines) { return CountContaining(lines, text) > 0; },
        timeoutMs);
}

CTraceCapture::CTraceCapture() : m_storage(std::make_shared<Storage>()) {
    SetTraceSink([storage = m_storage](const std::string& text) {
        std::lock_guard<std::mutex> lock(storage->mutex);
        storage->lines.push_back(text);
    });
}

CTraceCapture::~CTraceCapture() {
    SetTraceSink({});
}

std::vector<std::string> CTraceCapture::Lines() {
    std::lock_guard<std::mutex> lock(m_storage->mutex);
    return m_storage->lines;
}

int CTraceCapture::Count(const std::string& text) {
    return CountContaining(Lines(), text);
}

void CTraceCapture::Clear() {
    std::lock_guard<std::mutex> lock(m_storage->mutex);
    m_storage->lines.clear();
}
