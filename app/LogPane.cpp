#include "LogPane.h"

#include <wx/datetime.h>
#include <wx/textctrl.h>

wxString CLogPaneTarget::FormatLine(const wxString& message, wxLongLong_t timestampMs) {
    return wxDateTime(wxLongLong(timestampMs)).Format("%H:%M:%S ") + message;
}

void CLogPaneTarget::DoLogRecord(wxLogLevel, const wxString& message, const wxLogRecordInfo& info) {
    m_control->AppendText(FormatLine(message, info.timestampMS) + "\n");
}
