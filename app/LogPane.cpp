#include "LogPane.h"

#include <wx/datetime.h>
#include <wx/textctrl.h>

wxString CLogPaneTarget::FormatLine(const wxString& message, wxLongLong_t timestampMs) {
    return wxDateTime(wxLongLong(timestampMs)).Format("%H:%M:%S ") + message;
}

void CLogPaneTarget::DoLogRecord(wxLogLevel, const wxString& message, const wxLogRecordInfo& info) {
    m_pending += FormatLine(message, info.timestampMS) + "\n";
}

void CLogPaneTarget::Flush() {
    wxLog::Flush();
    if (!m_pending.empty()) {
        m_control->AppendText(m_pending);
        m_pending.clear();
    }
}
