// Captures the application log for assertions: the lines the libraries give
// the log sink, recorded as they are logged on any thread, and what the
// window side writes to the toolkit's log (wxLog), which the toolkit holds
// for worker threads until the main thread flushes, so Lines() flushes first.
#pragma once

#include "Wait.h"

#include "protocol/Log.h"

#include <wx/log.h>

#include <memory>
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
    // Waits until a line containing text has been logged through the sink;
    // false when none has after timeoutMs.
    bool WaitFor(const std::string& text, int timeoutMs = kHangGuardMs);

protected:
    void DoLogTextAtLevel(wxLogLevel level, const wxString& msg) override;

private:
    // Shared with the installed sink, so a worker thread still logging while
    // the capture ends writes into storage that is still there.
    std::shared_ptr<CRecorder<std::string>> m_lines;
    wxLog* m_previous;
    LogSink m_previousSink;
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
