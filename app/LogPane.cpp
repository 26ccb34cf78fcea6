#include "LogPane.h"

#include <wx/datetime.h>
#include <wx/textctrl.h>

namespace {
// Position just past the first `lines` line ends of text.
size_t SkipLines(const wxString& text, long lines) {
    size_t position = 0;
    for (long i = 0; i < lines; ++i) {
        position = text.find('\n', position) + 1;
    }
    return position;
}
} // namespace

wxString CLogPaneTarget::FormatLine(const wxString& message, wxLongLong_t timestampMs) {
    return wxDateTime(wxLongLong(timestampMs)).Format("%H:%M:%S ") + message;
}

void CLogPaneTarget::DoLogRecord(wxLogLevel, const wxString& message, const wxLogRecordInfo& info) {
    m_pending += FormatLine(message, info.timestampMS) + "\n";
}

void CLogPaneTarget::Flush() {
    wxLog::Flush();
    if (m_pending.empty()) {
        return;
    }
    const long incoming = m_pending.Freq('\n');
    if (m_lines + incoming > kMaxLines) {
        MakeRoom(incoming);
    }
    m_control->AppendText(m_pending);
    m_lines += m_pending.Freq('\n');
    m_pending.clear();
}

void CLogPaneTarget::MakeRoom(long incoming) {
    long excess = m_lines + incoming - (kMaxLines - kTrimLines);
    if (excess >= m_lines) {
        m_control->Clear();
        excess -= m_lines;
        m_lines = 0;
        // A burst longer than the pane itself: only its tail is shown.
        m_pending.erase(0, SkipLines(m_pending, excess));
        return;
    }
    // Line numbers here are the buffer's own, unaffected by wrapping.
    m_control->Remove(0, m_control->XYToPosition(0, excess));
    m_lines -= excess;
}
