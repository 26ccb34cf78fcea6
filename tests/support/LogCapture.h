// Captures the application log (wxLog) for assertions. Messages logged by
// worker threads are buffered by the toolkit until the main thread flushes,
// so Lines() flushes first.
#pragma once

#include <wx/log.h>

#include <memory>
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

// Captures the trace channel while alive. The lines live in storage shared
// with the installed sink, so a worker thread still tracing while the
// capture ends writes into storage that is still there.
class CTraceCapture {
public:
    CTraceCapture();
    ~CTraceCapture();
    std::vector<std::string> Lines();
    int Count(const std::string& text);
    bool Contains(const std::string& text) { return Count(text) > 0; }
    void Clear();

private:
    struct Storage {
        std::mutex mutex;
        std::vector<std::string> lines;
    };
    std::shared_ptr<Storage> m_storage;
};
