#include "LogCapture.h"

#include "protocol/Trace.h"

CLogCapture::CLogCapture() : m_previous(wxLog::SetActiveTarget(this)) {
    wxLog::SetLogLevel(wxLOG_Max);
}

CLogCapture::~CLogCapture() {
    wxLog::FlushActive();
    wxLog::SetActiveTarget(m_previous);
}

void CLogCapture::DoLogTextAtLevel(wxLogLevel, const wxString& msg) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.push_back(msg.ToStdString(wxConvUTF8));
}

std::vector<std::string> CLogCapture::Lines() {
    wxLog::FlushActive();
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}

void CLogCapture::Clear() {
    wxLog::FlushActive();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.clear();
}

int CLogCapture::Count(const std::string& text) {
    int n = 0;
    for (const auto& line : Lines()) {
        if (line.find(text) != std::string::npos) {
            ++n;
        }
    }
    return n;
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
    int n = 0;
    for (const auto& line : Lines()) {
        if (line.find(text) != std::string::npos) {
            ++n;
        }
    }
    return n;
}

void CTraceCapture::Clear() {
    std::lock_guard<std::mutex> lock(m_storage->mutex);
    m_storage->lines.clear();
}
