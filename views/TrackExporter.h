// "Export track to .kml file": asks for a file and a format (KML, GPX 1.1
// or CSV; both remembered for the next export), then writes the range on a
// worker thread while a progress dialog with a Cancel button keeps the
// window responsive. One export runs at a time.
#pragma once

#include "store/TrackExport.h"

#include <wx/event.h>
#include <wx/timer.h>

#include <atomic>
#include <functional>
#include <thread>

class wxProgressDialog;
class wxWindow;

class CTrackExporter : public wxEvtHandler {
public:
    // Asks where to write; receives the remembered path and format and
    // returns false when the operator cancels.
    using FileChooser = std::function<bool(wxString* path, EExportFormat* format)>;
    // Shows a message box.
    using Prompt = std::function<void(const wxString& message, long style)>;
    // Told the outcome of each export, after the operator has seen it.
    using FinishHandler = std::function<void(const ExportResult& result)>;

    explicit CTrackExporter(wxWindow* parent);
    ~CTrackExporter() override;
    CTrackExporter(const CTrackExporter&) = delete;
    CTrackExporter& operator=(const CTrackExporter&) = delete;

    void SetFileChooser(FileChooser chooser) { m_chooseFile = std::move(chooser); }
    void SetPrompt(Prompt prompt) { m_prompt = std::move(prompt); }
    void SetFinishHandler(FinishHandler handler) { m_onFinish = std::move(handler); }

    // Asks for the file and starts the export; false when none was started.
    bool Start(CFixStore& db, uint32_t serial, const FixTimeRange& range);
    bool IsRunning() const { return m_worker.joinable(); }
    // Cancels a running export as the dialog's Cancel button does.
    void Cancel() { m_cancel = true; }
    wxProgressDialog* ProgressDialog() const { return m_progress; }

private:
    bool ChooseFileInDialog(wxString* path, EExportFormat* format);
    void OnTick(wxTimerEvent& event);
    void Finish(const ExportResult& result);

    wxWindow* m_parent;
    FileChooser m_chooseFile;
    Prompt m_prompt;
    FinishHandler m_onFinish;
    std::thread m_worker;
    std::atomic<bool> m_cancel{false};
    std::atomic<int> m_percent{0};
    wxProgressDialog* m_progress = nullptr;
    wxTimer m_timer;
};
