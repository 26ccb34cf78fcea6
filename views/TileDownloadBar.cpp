/*
 * Drives one tile download at a time from a single button that starts it or cancels it, depending
 * on whether one is running. Progress goes straight to the gauge and the status line, while the
 * end is posted to the event loop and shown only if its generation is still the current one.
 */
#include "views/TileDownloadBar.h"

#include "views/TileMap.h"

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

namespace {
constexpr int kGaugeWidth = 120;
} // namespace

CTileDownloadBar::CTileDownloadBar(wxWindow* parent, wxWindowID id)
    : wxPanel(parent, id), m_prompt([this](const wxString& message, long style) {
          wxMessageBox(message, _("Message"), style, this);
      }) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    m_button = new wxButton(this, wxID_ANY, _("Download tiles for this area"));
    m_gauge = new wxGauge(this, wxID_ANY, 1, wxDefaultPosition, wxSize(kGaugeWidth, -1));
    m_status = new wxStaticText(this, wxID_ANY, wxString());
    row->Add(m_button, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    row->Add(m_gauge, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    row->Add(m_status, 0, wxALIGN_CENTER_VERTICAL);
    SetSizer(row);
    m_button->Bind(wxEVT_BUTTON, &CTileDownloadBar::OnButton, this);
    ShowIdle();
}

CTileDownloadBar::~CTileDownloadBar() = default;

void CTileDownloadBar::SetMap(CTileMap* map) {
    // The download holds a reference to the old map, so it goes first. Raising the generation then
    // discards an end already posted: one started as 2 no longer matches 3.
    m_download.reset();
    ++m_generation;
    m_map = map;
    ShowIdle();
}

void CTileDownloadBar::SetPrompt(Prompt prompt) {
    m_prompt = std::move(prompt);
}

bool CTileDownloadBar::IsDownloading() const {
    return m_download != nullptr && m_download->IsRunning();
}

// Leaves the status line as it is, so the last result stays readable until something replaces it.
void CTileDownloadBar::ShowIdle() {
    m_button->SetLabel(_("Download tiles for this area"));
    m_button->Enable(m_map != nullptr);
    m_gauge->Hide();
    Layout();
}

void CTileDownloadBar::OnButton(wxCommandEvent&) {
    if (IsDownloading()) {
        // The button keeps its cancel label until the remaining requests have reported back and
        // ShowEnd runs.
        m_download->Cancel();
        return;
    }
    if (m_map == nullptr) {
        return;
    }
    // Tiles report from the map widget's own signals: the end is shown
    // from the event loop, not from within them.
    const unsigned generation = ++m_generation;
    m_download = std::make_unique<CTileDownload>(
        *m_map, [this](int ended, int total) { ShowProgress(ended, total); },
        [this, generation](CTileDownload::Outcome outcome, int fetched, int total) {
            CallAfter([this, generation, outcome, fetched, total] {
                if (generation == m_generation) {
                    ShowEnd(outcome, fetched, total);
                }
            });
        });
    // On this return and the next no end handler will follow, so the button and gauge must still
    // be in their idle state here.
    if (!m_download->Start()) {
        m_status->SetLabel(_("The map shows no area yet."));
        return;
    }
    if (m_download->Total() == 0) {
        m_status->SetLabel(_("Every tile of this area is in the cache already."));
        return;
    }
    m_button->SetLabel(_("Cancel download"));
    // The range is known only once Start() has queued the requests.
    m_gauge->SetRange(m_download->Total());
    m_gauge->SetValue(0);
    m_gauge->Show();
    ShowProgress(0, m_download->Total());
}

void CTileDownloadBar::ShowProgress(int ended, int total) {
    m_gauge->SetValue(ended);
    m_status->SetLabel(wxString::Format(_("Tiles: %d of %d"), ended, total));
    // The text changes width as the counts grow, so the row is laid out again.
    Layout();
}

void CTileDownloadBar::ShowEnd(CTileDownload::Outcome outcome, int fetched, int total) {
    // The idle state comes back before the message box below, which can hold this function until
    // it is answered.
    ShowIdle();
    switch (outcome) {
    case CTileDownload::Outcome::Complete:
        m_status->SetLabel(wxString::Format(_("%d tiles downloaded."), total));
        break;
    case CTileDownload::Outcome::Cancelled:
        m_status->SetLabel(
            wxString::Format(_("Download cancelled: %d of %d tiles."), fetched, total));
        break;
    case CTileDownload::Outcome::Failed:
        m_status->SetLabel(wxString::Format(_("%d of %d tiles downloaded."), fetched, total));
        // With 37 of 40 fetched, the status line says 37 of 40 and the box reports 40 - 37 = 3
        // missing.
        m_prompt(wxString::Format(_("%d of %d tiles could not be downloaded from the tile "
                                    "server. They show as plain squares until they can be had."),
                                  total - fetched, total),
                 wxOK | wxICON_WARNING);
        break;
    }
    Layout();
}
