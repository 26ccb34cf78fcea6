// The "GPS track" page: a terminal's newest stored fixes, or those of a time
// range, in the fix list and drawn beside it, with links to the static map
// of the track and to the UMP-pcPL web map of one fix. A choice lists every
// terminal with stored fixes, so a terminal that is not connected now can be
// looked at too. The newest fixes follow the fix writer as it stores them.
// Every read of the store, and its opening (which may ask the keyring),
// runs on the page's worker (CStoreReader), so a long range, a locked table
// or a keyring waiting for a person never holds the window.
#pragma once

#include "store/FixStore.h"

#include <wx/scrolwin.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class CGpsFixCtrl;
class CStoreReader;
class CTrackExporter;
class CTrackRangeBar;
class wxStaticText;
class CTrackView;
class CTileMap;
class CTileDownloadBar;
class CTrackOverlay;
class wxButton;
class wxSizer;
class wxChoice;
class wxListEvent;
class wxCommandEvent;

class CGpsFixPanel : public wxScrolledWindow {
public:
    // Newest ids a load looks at: the newest fix and the 299 before it.
    static constexpr int kTrackRows = 300;

    // Shows a message box; returns the button pressed.
    using Prompt = std::function<int(const wxString& message, const wxString& caption, long style)>;
    // Opens an address in the user's web browser; true when it was opened.
    using BrowserLauncher = std::function<bool(const wxString& url)>;

    CGpsFixPanel(wxWindow* parent, wxWindowID id);
    ~CGpsFixPanel() override;

    // The station's fix store; the page opens it at its first load when the
    // fix writer has not yet. Null (the default) makes every load do nothing.
    void SetDatabase(CFixStore* db);

    // Loads the newest fixes of the terminal with that serial number into the
    // list and the drawing, read on a worker thread (IsLoading() until they
    // are shown); with openMap, opens the static map afterwards. Another
    // terminal shown meanwhile makes the result out of date: it is dropped.
    void LoadFixes(uint32_t serial, bool openMap);
    // Opens the UMP-pcPL map of the fix selected in the list; true when a map
    // was opened.
    bool ShowSelectedFixOnUmpMap();

    // Command 29, "&Refresh track data".
    void OnRefreshTrackCommand();
    // Command 30, the terminal list's show-on-map entry.
    void OnShowOnMapCommand();
    // Command 28, "Export track to .kml file": the track shown, to a file.
    void OnExportCommand();
    // Command 31, the fix list's "Show fix on UMP-pcPL map".
    void OnShowFixOnMapCommand();
    // The terminal list's selection changed to this serial number. It is kept
    // after the terminal disconnects.
    void SetSelectedSerial(uint32_t serial);

    // Re-reads the terminals with stored fixes into the choice (on the
    // worker; a store not yet open is left alone).
    void RefreshTerminalChoice();
    // The fix writer stored fixes of these terminals: a new terminal joins
    // the choice, and the newest fixes shown take the new ones in.
    void OnFixesStored(const std::vector<uint32_t>& serials);
    // The span of fix times shown now, for an export; false when no track
    // is shown.
    bool ShownRange(uint32_t* serial, FixTimeRange* range) const;
    // True from the start of any read of the page (the track, the
    // terminals, the opening before an export) until its result is shown
    // (or it is dropped).
    bool IsLoading() const;

    void SetPrompt(Prompt prompt);
    void SetBrowserLauncher(BrowserLauncher launcher);

    CGpsFixCtrl* FixCtrl() const { return m_fixCtrl; }
    // The plain drawing of the track, while the tile settings leave tiles
    // off; null otherwise.
    CTrackView* TrackView() const { return m_trackView; }
    // The track on map tiles; null while tiles are off.
    CTileMap* TileMap() const { return m_tileMap; }
    // What the map draws over its tiles.
    const CTrackOverlay& TrackOverlay() const { return *m_trackOverlay; }
    wxButton* FitButton() const { return m_fitButton; }
    CTileDownloadBar* DownloadBar() const { return m_downloadBar; }
    // Reads the tile settings again: a changed server gets a new map, tiles
    // switched off bring the plain drawing back.
    void ApplyTileSettings();
    wxChoice* TerminalChoice() const { return m_terminalChoice; }
    CTrackRangeBar* RangeBar() const { return m_rangeBar; }
    CTrackExporter* Exporter() const { return m_exporter.get(); }
    wxStaticText* Status() const { return m_status; }
    const std::vector<GpsFixView>& Fixes() const { return m_fixes; }
    // The UMP-pcPL address of one fix; empty when it has no position.
    wxString UmpMapUrl(const GpsFixView& fix) const;

private:
    // The worker's reads, by lane: a newer read replaces one of its lane
    // still waiting, and only the newest one's result is shown.
    enum ELane { kTrackLane, kTerminalsLane, kOpenLane, kLanes };
    // What a read found, shown on the GUI thread.
    using Shown = std::function<void()>;
    // Runs on the worker once the store is open; number is its own.
    using Read = std::function<Shown(CFixStore& db, unsigned number)>;

    // Opens the store on the worker if needed, then reads; when the store
    // cannot be opened, nothing is read.
    void PostRead(ELane lane, Read read);
    // The track read on its way is no longer wanted.
    void DropTrackRead();
    Shown Unreadable();
    // The export, once the store is open.
    void StartExport();
    bool RequireSelectedTerminal();
    void ShowOwnPage();
    void SelectSerialInChoice();
    void OnFixSelected(wxListEvent& event);
    void OnTerminalChosen(wxCommandEvent& event);
    // Shows the selected terminal's fixes as the range bar asks.
    void ShowTrack();
    void ShowNewest();
    // A load's result: the rows found (none: the list stays as it was) and
    // the terminals with stored fixes.
    void ShowLoaded(int found, std::vector<GpsFixView> rows, bool openMap);
    void ShowTerminalChoice(std::vector<uint32_t> serials);
    void StartRangeLoad(const FixTimeRange& range);
    // Puts rows into the list and the drawing; the fix selected before stays
    // selected while it is among them.
    void ShowRows(std::vector<GpsFixView> rows);
    // Hands the rows' positions to the drawing and the map; with fit, the
    // map shows the whole track.
    void DrawTrack(bool fit);
    // Shows the whole track on the map.
    void FitTrack();
    void OnFitTrack(wxCommandEvent& event);

    CGpsFixCtrl* m_fixCtrl = nullptr;
    // Rows of the last load that found any; the list shows exactly these.
    std::vector<GpsFixView> m_fixes;
    CTrackView* m_trackView = nullptr;
    CTileMap* m_tileMap = nullptr;
    wxButton* m_fitButton = nullptr;
    CTileDownloadBar* m_downloadBar = nullptr;
    wxSizer* m_drawingRow = nullptr;
    // Set when another terminal or range is asked for: its first rows are
    // fitted into the map; rows that follow leave the view as the operator
    // left it.
    bool m_fitNext = true;
    wxChoice* m_terminalChoice = nullptr;
    std::vector<uint32_t> m_choiceSerials;
    CTrackRangeBar* m_rangeBar = nullptr;
    std::unique_ptr<CTrackExporter> m_exporter;
    wxStaticText* m_status = nullptr;
    // The range shown; none for the newest fixes.
    std::optional<FixTimeRange> m_range;
    CFixStore* m_db = nullptr;
    bool m_hasSerial = false;
    uint32_t m_serial = 0;
    Prompt m_prompt;
    BrowserLauncher m_launchBrowser;
    // Ended before the page goes.
    std::unique_ptr<CStoreReader> m_reader;
    // Per lane, the read whose result is awaited; 0 = none. Set on the GUI
    // thread; a range read on the worker stops once it is no longer its.
    std::array<std::atomic<unsigned>, kLanes> m_awaited{};
    // Fixes of the terminal shown were stored while its track was read.
    bool m_newestStale = false;
    // Shared with the map, which may draw once more while the page goes.
    std::shared_ptr<CTrackOverlay> m_trackOverlay;

    wxDECLARE_EVENT_TABLE();
};
