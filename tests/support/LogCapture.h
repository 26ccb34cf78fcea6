// Captures the application log (wxLog) for assertions. Messages logged by
// worker threads are buffered by the toolkit until the main thread flushes,
// so Lines() flushes first.
#pragma once

#include <wx/log.h>

#include <mutex>
#include <string>
#include <vector>

class CLogCapture : public wxLog {
public:
    CLogCapture();
    ~CLogCapture() override;

    std::vector<std::string> Lines();
    void Clear();
    // Number of captured lines that contain text.
    int Count(const std::string& text);
    bool Contains(const std::string& text) { return Count(text) > 0; }

protected:
    void DoLogTextAtLevel(wxLogLevel level, const wxString& msg) override;

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
    wxLog* m_previous;
};

// Captures the trace channel while alive.
class CTraceCapture {
public:
    CTraceCapture();
    ~CTraceCapture();
    std::vector<std::string> Lines();
    int Count(const std::string& text);
    bool Contains(const std::string& text) { return Count(text) > 0; }
    void Clear();

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};
