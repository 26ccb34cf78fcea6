// The application log target of the main window's log pane: every message
// becomes one line, preceded by the local time. The pane keeps a bounded
// tail of the log, so a busy station's pane never grows without end.
#pragma once

#include <wx/log.h>

class wxTextCtrl;

class CLogPaneTarget : public wxLog {
public:
    // The pane never holds more lines than this...
    static constexpr long kMaxLines = 5000;
    // ...and when an append would pass it, this many more than needed go at
    // once, so trimming comes once per batch of lines, not with every line.
    static constexpr long kTrimLines = 500;

    explicit CLogPaneTarget(wxTextCtrl* control) : m_control(control) {}

    // "HH:MM:SS message".
    static wxString FormatLine(const wxString& message, wxLongLong_t timestampMs);

    // Appends the lines gathered since the last flush in one go: a burst of
    // messages (many terminals logging in) costs one append, not hundreds.
    void Flush() override;

protected:
    void DoLogRecord(wxLogLevel level, const wxString& message,
                     const wxLogRecordInfo& info) override;

private:
    // Drops the oldest lines of the control and of the pending text so that
    // `incoming` more lines fit under kMaxLines.
    void MakeRoom(long incoming);

    wxTextCtrl* m_control;
    wxString m_pending;
    // Lines in the control: all of its text came through this target.
    long m_lines = 0;
};
