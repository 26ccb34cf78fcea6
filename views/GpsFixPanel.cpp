/*
 * Shows one terminal's stored fixes as a list beside a drawing, and keeps both in step with the
 * terminal choice and the time range. A choice leads to ShowTrack, which reads the newest fixes
 * directly or a range on a worker thread; both end in ShowRows. LoadFixes instead posts its query
 * to a reader and ends in ShowLoaded. Background reads hand their rows back through CallAfter, and
 * a number taken at the start tells whether the result is still wanted. List, drawing and overlay
 * refer to fixes by their index in m_fixes, so they are refilled together whenever it is replaced.
 */
#include "views/GpsFixPanel.h"

#include "protocol/Records.h"
#include "store/FixRange.h"
#include "store/FixStatements.h"
#include "store/TimeRanges.h"
#include "views/GpsFixCtrl.h"
#include "views/StoreReader.h"
#include "views/TileDownloadBar.h"
#include "views/TileMap.h"
#include "views/TileSource.h"
#include "views/TrackExporter.h"
#include "views/TrackOverlay.h"
#include "views/TrackRangeBar.h"
#include "views/TrackSettings.h"
#include "views/TrackView.h"

#include <wx/bookctrl.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/confbase.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include <algorithm>
#include <memory>

namespace {
constexpr int ID_TERMINAL_CHOICE = 36;
constexpr int ID_FIT_TRACK = 37;
constexpr int kMinPaneWidth = 150;
constexpr int kScrollStep = 10;
} // namespace

CGpsFixPanel::CGpsFixPanel(wxWindow* parent, wxWindowID id)
    : wxScrolledWindow(parent, id, wxDefaultPosition, wxDefaultSize,
                       wxTAB_TRAVERSAL | wxHSCROLL | wxVSCROLL, "panel"),
      m_prompt([this](const wxString& message, const wxString& caption, long style) {
          return wxMessageBox(message, caption, style, this);
      }),
      m_launchBrowser([](const wxString& url) { return wxLaunchDefaultBrowser(url); }),
      m_passwordSource([] { return LoadDatabasePassword(wxConfigBase::Get()); }),
      m_trackOverlay(std::make_shared<CTrackOverlay>()) {
    auto* vertical = new wxBoxSizer(wxVERTICAL);
    auto* terminalRow = new wxBoxSizer(wxHORIZONTAL);
    auto* horizontal = new wxBoxSizer(wxHORIZONTAL);

    terminalRow->Add(new wxStaticText(this, wxID_ANY, _("Terminal:")), 0,
                     wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    m_terminalChoice = new wxChoice(this, ID_TERMINAL_CHOICE);
    terminalRow->Add(m_terminalChoice, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 12);
    m_rangeBar = new CTrackRangeBar(this, wxID_ANY);
    terminalRow->Add(m_rangeBar, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 12);
    m_fitButton = new wxButton(this, ID_FIT_TRACK, _("Fit track"));
    terminalRow->Add(m_fitButton, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 12);
    m_status = new wxStaticText(this, wxID_ANY, wxString());
    terminalRow->Add(m_status, 0, wxALIGN_CENTER_VERTICAL);
    // The range is stored before ShowTrack runs, since ShowTrack decides by m_range what to read.
    m_rangeBar->SetChangeHandler([this](const std::optional<FixTimeRange>& range) {
        m_range = range;
        ShowTrack();
    });
    m_exporter = std::make_unique<CTrackExporter>(this);
    // The lambda looks up m_prompt when it is called, so a prompt set later with SetPrompt serves
    // the exporter too.
    m_exporter->SetPrompt(
        [this](const wxString& message, long style) { m_prompt(message, _("Message"), style); });
    m_rangeBar->SetInvalidHandler([this](const wxString& message) {
        m_prompt(message, _("Message"), wxOK | wxICON_WARNING);
    });

    m_fixCtrl =
        new CGpsFixCtrl(this, ID_FIX_LIST, wxDefaultPosition, wxSize(420, 250), wxLC_REPORT);
    // Without a width of their own the list's columns would claim nearly
    // all the room; list and drawing share the page evenly instead.
    m_fixCtrl->SetMinSize(wxSize(kMinPaneWidth, -1));
    horizontal->Add(m_fixCtrl, 1, wxEXPAND | wxALL, 0);
    m_drawingRow = horizontal; // the map or the plain drawing follows

    m_downloadBar = new CTileDownloadBar(this, wxID_ANY);
    m_downloadBar->SetPrompt(
        [this](const wxString& message, long style) { m_prompt(message, _("Message"), style); });

    vertical->Add(terminalRow, 0, wxALL, 3);
    vertical->Add(m_downloadBar, 0, wxLEFT | wxRIGHT, 3);
    vertical->Add(horizontal, 1, wxEXPAND | wxALL, 3);
    SetSizer(vertical);
    // In a narrow window the page scrolls instead of squeezing the range
    // fields to nothing.
    SetScrollRate(kScrollStep, kScrollStep);
    m_fixCtrl->InitColumns();
    // Comes last because it uses the drawing row, the fit button, the download bar and the list
    // made above.
    ApplyTileSettings();
}

// Puts either the tile map or the plain drawing beside the list, so that exactly one of m_tileMap
// and m_trackView is set afterwards. A map that already shows the configured source is kept, and
// with it the operator's view. The track itself is held in m_fixes and is drawn again into the new
// window.
void CGpsFixPanel::ApplyTileSettings() {
    CTileSource source;
    const bool tiles = CTileSource::FromSettings(CTileSettings::Load(wxConfigBase::Get()), &source);
    if (tiles && m_tileMap != nullptr && m_tileMap->Shows(source)) {
        return;
    }
    // Only one of the two is made: a hidden child of this scrolled page
    // would get the toolkit's complaints each time the page scrolls.
    wxWindow* gone = m_tileMap != nullptr ? static_cast<wxWindow*>(m_tileMap) : m_trackView;
    if (gone != nullptr) {
        // The download bar lets go of the map before the map is destroyed, or it would be left
        // with a dangling pointer.
        m_downloadBar->SetMap(nullptr);
        m_drawingRow->Detach(gone);
        gone->Destroy();
        m_tileMap = nullptr;
        m_trackView = nullptr;
    }
    wxWindow* drawing = nullptr;
    if (tiles) {
        drawing = m_tileMap = new CTileMap(this, wxID_ANY, source);
        // The overlay is shared and outlives the map, so replacing the map does not lose it.
        m_tileMap->SetOverlay(m_trackOverlay);
        m_downloadBar->SetMap(m_tileMap);
    } else {
        // Without tiles the plain drawing shows the track; it needs no network.
        drawing = m_trackView = new CTrackView(this, wxID_ANY, wxSize(250, 250));
    }
    drawing->SetMinSize(wxSize(kMinPaneWidth, -1));
    m_drawingRow->Add(drawing, 1, wxEXPAND | wxLEFT, 3);
    m_fitButton->Enable(m_tileMap != nullptr);
    // DrawTrack below fits the fixes held now; the flag makes the next non-empty ShowRows fit as
    // well, which matters when nothing has been loaded yet.
    m_fitNext = true;
    DrawTrack(true);
    Layout();
}

// Fixes without a drawable position are passed on too. Leaving them out would shift the indexes,
// and the selected row number would then point at another fix of the track.
void CGpsFixPanel::DrawTrack(bool fit) {
    std::vector<CGeoPoint> track;
    track.reserve(m_fixes.size());
    for (const GpsFixView& fix : m_fixes) {
        track.push_back({fix.latitude, fix.longitude});
    }
    if (m_trackView != nullptr) {
        m_trackView->SetTrack(track);
        m_trackView->SetSelectedRow(m_fixCtrl->m_selectedRow);
    }
    m_trackOverlay->SetTrack(track);
    m_trackOverlay->SetSelectedRow(m_fixCtrl->m_selectedRow);
    if (m_tileMap != nullptr) {
        m_tileMap->Redraw();
        if (fit) {
            FitTrack();
        }
    }
}

// Does nothing while the plain drawing is shown or when the overlay has no bounds to give.
void CGpsFixPanel::FitTrack() {
    CGeoBox area;
    if (m_tileMap != nullptr && m_trackOverlay->Bounds(&area)) {
        m_tileMap->ShowArea(area);
    }
}

void CGpsFixPanel::OnFitTrack(wxCommandEvent&) {
    FitTrack();
}

CGpsFixPanel::~CGpsFixPanel() {
    // No read may call back into the page once it is going.
    m_reader.reset();
    // The worker uses members of this page, so it is joined before they go; destroying a
    // std::thread that is still joinable would also end the program.
    StopRangeLoad();
}

// The page borrows the store and does not delete it. A null pointer is accepted: the loading
// methods test for it before they use the store.
void CGpsFixPanel::SetDatabase(CFixStore* db) {
    m_db = db;
    // A store the fix writer has opened already can list its terminals now;
    // otherwise the first load opens it and fills the choice.
    if (m_db != nullptr && m_db->IsOpen()) {
        RefreshTerminalChoice();
    }
}

void CGpsFixPanel::SetPrompt(Prompt prompt) {
    m_prompt = std::move(prompt);
}

void CGpsFixPanel::SetBrowserLauncher(BrowserLauncher launcher) {
    m_launchBrowser = std::move(launcher);
}

void CGpsFixPanel::SetPasswordSource(PasswordSource source) {
    m_passwordSource = std::move(source);
}

// Expects m_db to be set; callers check that first. Settings and password are fetched only when
// the store is closed, so changed settings take effect at the next opening, not on an open store.
bool CGpsFixPanel::OpenStoreIfNeeded() {
    if (m_db->IsOpen()) {
        return true;
    }
    m_db->SetParams(CDatabaseSettings::Load(wxConfigBase::Get()).ToParams(m_passwordSource()));
    if (!m_db->Open()) {
        wxLogMessage("Database open failed!");
        return false;
    }
    wxLogMessage("Database open succeded!");
    return true;
}

// Reads the newest track in the background and, with openMap, opens its static map in the browser
// afterwards. Serial and store are captured by value, because the selection may change while the
// query waits or runs.
void CGpsFixPanel::LoadFixes(uint32_t serial, bool openMap) {
    if (m_db == nullptr || !OpenStoreIfNeeded()) {
        return;
    }
    if (m_reader == nullptr) {
        m_reader = std::make_unique<CStoreReader>();
    }
    // The reader ends before the page does, so this outlives every read.
    m_pendingLoad = m_reader->Post([this, serial, openMap, db = m_db](unsigned number) {
        auto rows = std::make_shared<std::vector<GpsFixView>>();
        int count = 0;
        const int found =
            db->QueryFixes(TrackQueryText(FixTableName(serial), kTrackRows), rows.get(), &count);
        auto serials = std::make_shared<std::vector<uint32_t>>(db->ListFixTableSerials());
        // Windows may be touched only on the UI thread, so the result is queued to it. The shared
        // pointers keep the rows from being copied along with the queued call.
        CallAfter([this, number, found, rows, serials, openMap] {
            // A newer load or DropPendingLoad has changed m_pendingLoad in the meantime. If load 7
            // is posted while 6 is running, the result of 6 stops here and that of 7 is shown.
            if (number != m_pendingLoad) {
                return;
            }
            m_pendingLoad = 0;
            ShowTerminalChoice(std::move(*serials));
            ShowLoaded(found, std::move(*rows), openMap);
        });
    });
}

void CGpsFixPanel::DropPendingLoad() {
    if (m_reader != nullptr) {
        m_reader->DropWaiting();
    }
    // Covers a read that has already started: its number no longer matches when the result
    // arrives, so nothing is shown.
    m_pendingLoad = 0;
}

void CGpsFixPanel::ShowLoaded(int found, std::vector<GpsFixView> rows, bool openMap) {
    if (found <= 0 || rows.empty()) {
        // Nothing found: the list, the drawing and the map address stay.
        return;
    }
    // Moved into the member first, since the list and the drawing are filled from m_fixes below.
    m_fixes = std::move(rows);
    wxLogMessage("nrecords= %d, fix= %p", found, static_cast<const void*>(m_fixes.data()));

    const CMapSettings maps = CMapSettings::Load(wxConfigBase::Get());
    m_fixCtrl->SetStaticMapService(maps.staticMapHost, maps.staticMapKey);
    m_fixCtrl->Fill(m_fixes.data(), static_cast<int>(m_fixes.size()));
    // The track is fitted right here; a flag left set would make the next stored fix move the
    // operator's view again.
    m_fitNext = false;
    DrawTrack(true);

    if (openMap && !m_fixCtrl->m_mapUrl.empty()) {
        m_launchBrowser(m_fixCtrl->m_mapUrl);
    }
}

// Gives an empty address for a fix that cannot be drawn, which ShowSelectedFixOnUmpMap reports as
// false without starting a browser.
wxString CGpsFixPanel::UmpMapUrl(const GpsFixView& fix) const {
    if (!IsDrawablePosition(fix.latitude, fix.longitude)) {
        return wxString();
    }
    const CMapSettings maps = CMapSettings::Load(wxConfigBase::Get());
    const wxString latitude = DecimalText(fix.latitude, 6);
    const wxString longitude = DecimalText(fix.longitude, 6);
    // The time text comes from the file: anything but the usual date and time
    // characters is encoded so it stays inside the marker's text.
    return "http://" + maps.umpMapHost + "/ump-www/?zoom=15&" + "lat=" + latitude +
           "&lon=" + longitude + "&layers=B00T&" + "mlat=" + latitude + "&mlon=" + longitude +
           "&mbody=" + EncodeUrlText(wxString::FromUTF8(fix.timeText.c_str()), " :") + "  ";
}

bool CGpsFixPanel::ShowSelectedFixOnUmpMap() {
    const int row = m_fixCtrl->m_selectedRow;
    // The selected row is kept in the list control, apart from m_fixes, and is -1 before a first
    // selection, so it is checked against the rows held now.
    if (row < 0 || row >= static_cast<int>(m_fixes.size())) {
        return false;
    }
    const wxString url = UmpMapUrl(m_fixes[static_cast<size_t>(row)]);
    if (url.empty()) {
        return false;
    }
    return m_launchBrowser(url);
}

bool CGpsFixPanel::RequireSelectedTerminal() {
    if (m_hasSerial) {
        return true;
    }
    m_prompt(_("Please select a device from the list of devices first."), wxString(),
             wxOK | wxICON_WARNING);
    return false;
}

// Without a range the read goes through the background reader, so the page comes to the front at
// once and the rows follow when the read is done.
void CGpsFixPanel::OnRefreshTrackCommand() {
    if (!RequireSelectedTerminal()) {
        return;
    }
    if (m_range) {
        ShowTrack();
    } else {
        LoadFixes(m_serial, false);
    }
    ShowOwnPage();
}

// Starts afresh for the current terminal and range. The fit flag is set before the early return,
// so even if the store cannot be opened now, the next track shown through ShowRows is fitted.
void CGpsFixPanel::ShowTrack() {
    // What a load still on its way would show is no longer asked for.
    DropPendingLoad();
    m_fitNext = true;
    if (!m_hasSerial || m_db == nullptr || !OpenStoreIfNeeded()) {
        return;
    }
    if (m_range) {
        StartRangeLoad(*m_range);
    } else {
        // A range load may still be running from before the range was cleared; its late result
        // would replace the newest fixes.
        StopRangeLoad();
        ShowNewest();
    }
}

// Queries on the calling thread. A negative result means the read failed and leaves the old rows
// in place, while an empty result goes on to ShowRows and clears them.
void CGpsFixPanel::ShowNewest() {
    std::vector<GpsFixView> rows;
    if (m_db->QueryNewestFixes(m_serial, kTrackRows, &rows) < 0) {
        m_status->SetLabel(_("The fix store could not be read."));
        return;
    }
    ShowRows(std::move(rows));
}

void CGpsFixPanel::StartRangeLoad(const FixTimeRange& range) {
    // The old worker has to be joined before m_stopLoad is cleared, or it could miss the request
    // to stop. Assigning a new thread to m_loader while it is joinable would end the program.
    StopRangeLoad();
    // StopRangeLoad has just raised the counter and this raises it again: from 4 it goes to 5, and
    // this load becomes 6. Its result is shown only while the counter is still 6.
    const unsigned generation = ++m_loadGeneration;
    m_status->SetLabel(_("Loading..."));
    m_stopLoad = false;
    m_loading = true;
    // Terminal, range and store are captured by value, so a change of selection on the UI thread
    // does not reach a running read. The rows gather in a vector of their own, and m_fixes is left
    // alone until the UI thread takes them over.
    m_loader = std::thread([this, generation, range, serial = m_serial, db = m_db] {
        auto rows = std::make_shared<std::vector<GpsFixView>>();
        const int64_t read =
            ReadFixRange(*db, serial, range, [&](const std::vector<GpsFixView>& page) {
                rows->insert(rows->end(), page.begin(), page.end());
                // The flag is looked at after each page, so a stop does not have to wait for the
                // whole range.
                return !m_stopLoad;
            });
        if (m_stopLoad) {
            return;
        }
        CallAfter([this, generation, rows, read] {
            if (generation != m_loadGeneration) {
                return;
            }
            m_loading = false;
            if (read < 0) {
                m_status->SetLabel(_("The fix store could not be read."));
                return;
            }
            ShowRows(std::move(*rows));
        });
    });
}

// Blocks until the worker has ended, so no range read is running when it returns. It may be called
// with no load in progress. A worker that has finished is still joinable and is joined here as
// well.
void CGpsFixPanel::StopRangeLoad() {
    if (m_loader.joinable()) {
        // Set before the join; the other way round the join would wait for the complete range.
        m_stopLoad = true;
        m_loader.join();
    }
    // A result already queued belongs to the load just ended.
    ++m_loadGeneration;
    m_loading = false;
}

// Replaces the shown track but keeps the selection on the same fix, not on the same row. If row 5
// held the fix with id 812 and the new rows have it at row 4, row 4 is selected. The id is
// therefore read before m_fixes is overwritten.
void CGpsFixPanel::ShowRows(std::vector<GpsFixView> rows) {
    const int selected = m_fixCtrl->m_selectedRow;
    const int64_t selectedId = selected >= 0 && selected < static_cast<int>(m_fixes.size())
                                   ? m_fixes[static_cast<size_t>(selected)].id
                                   : -1;
    m_fixes = std::move(rows);
    const CMapSettings maps = CMapSettings::Load(wxConfigBase::Get());
    m_fixCtrl->SetStaticMapService(maps.staticMapHost, maps.staticMapKey);
    // Fill refuses an empty track and leaves the old rows standing, so they are removed here.
    if (!m_fixCtrl->Fill(m_fixes.data(), static_cast<int>(m_fixes.size()))) {
        m_fixCtrl->Update();
    }
    m_fixCtrl->m_selectedRow = -1;
    // With nothing selected before, selectedId is -1 and the search is skipped; a fix that is gone
    // from the new rows leaves the selection at -1.
    for (size_t i = 0; selectedId >= 0 && i < m_fixes.size(); ++i) {
        if (m_fixes[i].id == selectedId) {
            m_fixCtrl->m_selectedRow = static_cast<int>(i);
            m_fixCtrl->SetItemState(static_cast<long>(i), wxLIST_STATE_SELECTED,
                                    wxLIST_STATE_SELECTED);
            break;
        }
    }
    // An empty track does not use up the flag, so the first one with fixes is still fitted. Later
    // refreshes then leave the view where it is.
    const bool fit = m_fitNext && !m_fixes.empty();
    if (fit) {
        m_fitNext = false;
    }
    DrawTrack(fit);
    if (m_fixes.empty()) {
        m_status->SetLabel(m_range ? _("No fixes in this range.") : _("No fixes stored."));
    } else {
        m_status->SetLabel(wxString::Format(_("%zu fixes"), m_fixes.size()));
    }
    // The status text has a new width, so the row is laid out again.
    Layout();
}

// A serial missing from the choice causes the list of terminals to be read again. The track is
// refreshed only when it shows the newest fixes of a terminal named here; a chosen time range
// stays as it was loaded.
void CGpsFixPanel::OnFixesStored(const std::vector<uint32_t>& serials) {
    const bool newTerminal = std::any_of(serials.begin(), serials.end(), [this](uint32_t serial) {
        return std::find(m_choiceSerials.begin(), m_choiceSerials.end(), serial) ==
               m_choiceSerials.end();
    });
    if (newTerminal) {
        RefreshTerminalChoice();
    }
    const bool shown = std::find(serials.begin(), serials.end(), m_serial) != serials.end();
    if (m_hasSerial && shown && !m_range && m_db != nullptr && m_db->IsOpen()) {
        ShowNewest();
    }
}

// Gives the terminal and a half-open time range. A chosen range is returned even if it holds no
// fixes; otherwise the range is worked out from the first and last rows, and an empty track or an
// unreadable time gives false. The serial may have been written by then, so outputs count only
// when the result is true.
bool CGpsFixPanel::ShownRange(uint32_t* serial, FixTimeRange* range) const {
    if (!m_hasSerial) {
        return false;
    }
    *serial = m_serial;
    if (m_range) {
        *range = *m_range;
        return true;
    }
    // The newest fixes: from the first shown up to and with the last.
    int64_t first = 0;
    // The rows may run in either time order, hence min and max. Times 160 and 100 give the range
    // 100 to 161, where the added 1 keeps the last fix inside.
    int64_t last = 0;
    if (m_fixes.empty() || !ParseUtcTime(m_fixes.front().timeText, &first) ||
        !ParseUtcTime(m_fixes.back().timeText, &last)) {
        return false;
    }
    *range = {std::min(first, last), std::max(first, last) + 1};
    return true;
}

void CGpsFixPanel::OnShowOnMapCommand() {
    if (!RequireSelectedTerminal()) {
        return;
    }
    // Loads the newest track even when a range is chosen. The browser starts later, from
    // ShowLoaded, once Fill has built the address.
    LoadFixes(m_serial, true);
}

void CGpsFixPanel::OnExportCommand() {
    if (!RequireSelectedTerminal() || m_db == nullptr || !OpenStoreIfNeeded()) {
        return;
    }
    uint32_t serial = 0;
    FixTimeRange range;
    if (!ShownRange(&serial, &range)) {
        m_prompt(_("No track is shown: choose a terminal with stored fixes and a time range."),
                 _("Message"), wxOK | wxICON_WARNING);
        return;
    }
    m_exporter->Start(*m_db, serial, range);
}

void CGpsFixPanel::OnShowFixOnMapCommand() {
    ShowSelectedFixOnUmpMap();
}

void CGpsFixPanel::SetSelectedSerial(uint32_t serial) {
    // Compared before m_serial is overwritten. The first selection counts as a change even if the
    // serial equals the member's initial value.
    const bool changed = !m_hasSerial || serial != m_serial;
    m_serial = serial;
    m_hasSerial = true;
    // wxChoice sends no event when its selection is set from code, so this does not run
    // OnTerminalChosen and load the track twice.
    SelectSerialInChoice();
    // Another terminal's track shows at once.
    if (changed) {
        ShowTrack();
    }
}

// Brings this page to the front when its parent is a book control; under another kind of parent it
// does nothing.
void CGpsFixPanel::ShowOwnPage() {
    auto* book = dynamic_cast<wxBookCtrlBase*>(GetParent());
    if (book == nullptr) {
        return;
    }
    const int page = book->FindPage(this);
    if (page != wxNOT_FOUND) {
        book->SetSelection(static_cast<size_t>(page));
    }
}

void CGpsFixPanel::RefreshTerminalChoice() {
    if (m_db == nullptr || !m_db->IsOpen()) {
        return;
    }
    ShowTerminalChoice(m_db->ListFixTableSerials());
}

// The entries follow the order of m_choiceSerials, so an index in the control is an index in the
// vector; OnTerminalChosen and SelectSerialInChoice rely on that. An unchanged list is not
// rebuilt.
void CGpsFixPanel::ShowTerminalChoice(std::vector<uint32_t> serials) {
    if (serials != m_choiceSerials) {
        m_choiceSerials = std::move(serials);
        m_terminalChoice->Clear();
        for (uint32_t serial : m_choiceSerials) {
            m_terminalChoice->Append(wxString::FromUTF8(FormatSerial(serial).c_str()));
        }
        // The control caches its best size; without this the Layout below would use the width of
        // the old entries.
        m_terminalChoice->InvalidateBestSize();
        Layout();
    }
    SelectSerialInChoice();
}

// A terminal that is not in the choice leaves it blank but stays selected in m_serial, so a later
// refresh that lists it shows it as chosen.
void CGpsFixPanel::SelectSerialInChoice() {
    const auto found = std::find(m_choiceSerials.begin(), m_choiceSerials.end(), m_serial);
    if (!m_hasSerial || found == m_choiceSerials.end()) {
        m_terminalChoice->SetSelection(wxNOT_FOUND);
        return;
    }
    m_terminalChoice->SetSelection(static_cast<int>(found - m_choiceSerials.begin()));
}

// The list's own handler runs first and skips the event, so m_selectedRow already holds the new
// row here. Just the ring or mark is updated; the track is not loaded again.
void CGpsFixPanel::OnFixSelected(wxListEvent&) {
    if (m_trackView != nullptr) {
        m_trackView->SetSelectedRow(m_fixCtrl->m_selectedRow);
    }
    m_trackOverlay->SetSelectedRow(m_fixCtrl->m_selectedRow);
    if (m_tileMap != nullptr) {
        m_tileMap->Redraw();
    }
}

void CGpsFixPanel::OnTerminalChosen(wxCommandEvent& event) {
    const int index = event.GetSelection();
    if (index < 0 || index >= static_cast<int>(m_choiceSerials.size())) {
        return;
    }
    m_serial = m_choiceSerials[static_cast<size_t>(index)];
    m_hasSerial = true;
    // Choosing the same terminal again reloads its track, whereas SetSelectedSerial does so only
    // for a change.
    ShowTrack();
}

// Event table last: the formatter cannot lay it out.
// clang-format off
wxBEGIN_EVENT_TABLE(CGpsFixPanel, wxScrolledWindow)
    EVT_LIST_ITEM_SELECTED(ID_FIX_LIST, CGpsFixPanel::OnFixSelected)
    EVT_CHOICE(ID_TERMINAL_CHOICE, CGpsFixPanel::OnTerminalChosen)
    EVT_BUTTON(ID_FIT_TRACK, CGpsFixPanel::OnFitTrack)
wxEND_EVENT_TABLE()
// clang-format on
