/*
 * Runs a track export on a worker thread and reports on it from the GUI thread. Start asks for the
 * file, opens the progress dialog and launches the worker. The two threads share only the atomic
 * percentage and cancel flag while the timer polls; the worker's last act is to queue Finish on
 * the GUI thread. The joinable thread doubles as the running flag, so an export counts as running
 * until Finish has joined it.
 */
#include "views/TrackExporter.h"

#include <wx/confbase.h>
#include <wx/filedlg.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/progdlg.h>
#include <wx/window.h>

#include <algorithm>
#include <memory>

namespace {
constexpr const char* kPathKey = "/Export/Path";
constexpr const char* kFormatKey = "/Export/Format";
constexpr int kTickMs = 100;

// The dialog's wildcard entries, in the order of EExportFormat.
const EExportFormat kFormats[] = {EExportFormat::Kml, EExportFormat::Gpx, EExportFormat::Csv};

std::string Utf8(const wxString& text) {
    return std::string(text.utf8_str());
}
} // namespace

CTrackExporter::CTrackExporter(wxWindow* parent)
    : m_parent(parent), m_chooseFile([this](wxString* path, EExportFormat* format) {
          return ChooseFileInDialog(path, format);
      }),
      m_prompt([parent](const wxString& message, long style) {
          wxMessageBox(message, _("Message"), style, parent);
      }),
      m_timer(this) {
    Bind(wxEVT_TIMER, &CTrackExporter::OnTick, this);
}

// The worker uses this object, and destroying a joinable std::thread ends the program, so the
// export is cancelled and waited for. A Finish still queued is dropped with the handler's pending
// events, which is why the progress dialog is destroyed here as well.
CTrackExporter::~CTrackExporter() {
    m_timer.Stop();
    if (m_worker.joinable()) {
        m_cancel = true;
        m_worker.join();
    }
    if (m_progress != nullptr) {
        m_progress->Destroy();
    }
}

bool CTrackExporter::ChooseFileInDialog(wxString* path, EExportFormat* format) {
    wxFileDialog dialog(m_parent, _("Export track"), wxString(), wxString(),
                        _("KML files (*.kml)|*.kml|GPX 1.1 files (*.gpx)|*.gpx|"
                          "CSV files (*.csv)|*.csv"),
                        wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (!path->empty()) {
        dialog.SetPath(*path);
    }
    // The enum value serves as the filter index, so EExportFormat, kFormats and the wildcard
    // string must keep the same order.
    dialog.SetFilterIndex(static_cast<int>(*format));
    if (dialog.ShowModal() != wxID_OK) {
        return false;
    }
    *path = dialog.GetPath();
    *format = kFormats[dialog.GetFilterIndex() >= 0 && dialog.GetFilterIndex() < 3
                           ? dialog.GetFilterIndex()
                           : 0];
    // A name typed without an extension gets the format's.
    if (!path->Lower().EndsWith(wxString(".") + ExportFormatName(*format))) {
        *path += wxString(".") + ExportFormatName(*format);
    }
    return true;
}

bool CTrackExporter::Start(CFixStore& db, uint32_t serial, const FixTimeRange& range) {
    if (IsRunning()) {
        m_prompt(_("An export is already running."), wxOK | wxICON_INFORMATION);
        return false;
    }
    wxConfigBase* config = wxConfigBase::Get();
    wxString path = config->Read(kPathKey, wxString());
    EExportFormat format = EExportFormat::Kml;
    ParseExportFormat(Utf8(config->Read(kFormatKey, "kml")), &format);
    if (!m_chooseFile(&path, &format)) {
        return false;
    }
    // Reached only after the chooser returned true, so a cancelled dialog leaves the remembered
    // path and format as they were.
    config->Write(kPathKey, path);
    config->Write(kFormatKey, wxString(ExportFormatName(format)));
    config->Flush();

    ExportRequest request;
    request.serial = serial;
    request.range = range;
    request.format = format;
    request.path = Utf8(path);
    // Cleared before the thread starts, as an earlier export or a Cancel between exports may have
    // left the flag set.
    m_cancel = false;
    m_percent = 0;
    m_progress = new wxProgressDialog(_("Export track"), _("Writing ") + path, 100, m_parent,
                                      wxPD_CAN_ABORT | wxPD_APP_MODAL | wxPD_ELAPSED_TIME);
    // The request is copied into the thread but the store is captured by reference, so it must
    // outlive the export.
    m_worker = std::thread([this, &db, request] {
        const ExportResult result = ExportTrack(db, request, [this](int percent) {
            m_percent = percent;
            return !m_cancel;
        });
        // A thread cannot join itself and the dialogs belong to the GUI thread, so the result is
        // handed over through the event loop.
        CallAfter([this, result] { Finish(result); });
    });
    m_timer.Start(kTickMs);
    return true;
}

void CTrackExporter::OnTick(wxTimerEvent&) {
    // Held at 99 because the dialog, without auto-hide, waits for the operator once it reaches its
    // maximum. Update returns false after Cancel; that only sets the flag, and the dialog stays
    // until Finish.
    if (m_progress != nullptr && !m_progress->Update(std::min(m_percent.load(), 99))) {
        m_cancel = true;
    }
}

// Joins and clears the dialog before the prompt and the handler run, so IsRunning is already false
// there and the handler may start another export.
void CTrackExporter::Finish(const ExportResult& result) {
    m_timer.Stop();
    if (m_worker.joinable()) {
        m_worker.join();
    }
    if (m_progress != nullptr) {
        m_progress->Destroy();
        m_progress = nullptr;
    }
    const wxString message = wxString::FromUTF8(result.message.c_str());
    // The message is passed as an argument, not as the format, so a percent sign in it is printed
    // as it stands.
    wxLogMessage("%s", message);
    const bool written = result.status == ExportResult::EStatus::Written;
    m_prompt(message, wxOK | (written ? wxICON_INFORMATION : wxICON_WARNING));
    if (m_onFinish) {
        m_onFinish(result);
    }
}
