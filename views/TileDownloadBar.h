// "Download tiles for this area": a button that fills the tile cache around
// the area the map shows, a gauge of its progress while it runs (the button
// cancels then) and a line that tells how it ended.
#pragma once

#include "views/TileDownload.h"

#include <wx/panel.h>

#include <functional>
#include <memory>

class CTileMap;
class wxButton;
class wxGauge;
class wxStaticText;

class CTileDownloadBar : public wxPanel {
public:
    // Shows a message box.
    using Prompt = std::function<void(const wxString& message, long style)>;

    CTileDownloadBar(wxWindow* parent, wxWindowID id);
    ~CTileDownloadBar() override;

    // The map whose area is downloaded; null disables the button. A
    // download of the map before is dropped: call before that map goes.
    void SetMap(CTileMap* map);
    void SetPrompt(Prompt prompt);

    wxButton* Button() const { return m_button; }
    wxGauge* Gauge() const { return m_gauge; }
    wxStaticText* Status() const { return m_status; }
    // The download running or last run; null before the first.
    const CTileDownload* Download() const { return m_download.get(); }
    bool IsDownloading() const;

private:
    void OnButton(wxCommandEvent& event);
    void ShowProgress(int ended, int total);
    void ShowEnd(CTileDownload::Outcome outcome, int fetched, int total);
    void ShowIdle();

    CTileMap* m_map = nullptr;
    std::unique_ptr<CTileDownload> m_download;
    // Counts downloads and maps, so the end of one dropped is not shown.
    unsigned m_generation = 0;
    wxButton* m_button = nullptr;
    wxGauge* m_gauge = nullptr;
    wxStaticText* m_status = nullptr;
    Prompt m_prompt;
};
