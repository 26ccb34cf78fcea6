// The application log target of the main window's log pane: every message
// becomes one line, preceded by the local time.
#pragma once

#include <wx/log.h>

class wxTextCtrl;

class CLogPaneTarget : public wxLog {
public:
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
    wxTextCtrl* m_control;
    wxString m_pending;
};
