// The track on map tiles, against a tile server on loopback: the page asks
// for the tiles of the area it shows, draws them under the track, keeps them
// on disk so a second visit needs no request, and lives through servers that
// answer 404, 500, garbage or nothing, also when the page closes while tiles
// are still awaited. The tile settings and the cache folder names.
#include "views/GpsFixPanel.h"

#include "store/Database.h"

#include "GpsFixTestFiles.h"
#include "GuiWait.h"
#include "LogCapture.h"
#include "TileServer.h"
#include "views/CommandIds.h"
#include "views/GpsFixCtrl.h"
#include "views/TileDownload.h"
#include "views/TileDownloadBar.h"
#include "views/TileMap.h"
#include "views/TileSource.h"
#include "views/TrackOverlay.h"
#include "views/TrackSettings.h"
#include "views/TrackView.h"

#include <wx/button.h>
#include <wx/dir.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/stattext.h>

#include <gtest/gtest.h>
#include <osm-gps-map.h>

#include <cstdio>
#include <functional>
#include <set>

namespace {
const std::string kTable = "gpsfix032395";

// A served tile's colour: every channel from 40 to 189.
bool IsServedTile(const wxColour& colour) {
    for (unsigned char c : {colour.Red(), colour.Green(), colour.Blue()}) {
        if (c < 40 || c > 189) {
            return false;
        }
    }
    return true;
}

// Points every map of the test at one server; the offline default is back
// afterwards.
class CTileServerInUse {
public:
    explicit CTileServerInUse(const CTileServer& server) {
        wxGetEnv("KOVRIN_TILE_SERVER", &m_previous);
        wxSetEnv("KOVRIN_TILE_SERVER", server.UrlTemplate());
    }
    ~CTileServerInUse() { wxSetEnv("KOVRIN_TILE_SERVER", m_previous); }

private:
    wxString m_previous;
};

class TileMapTest : public testing::Test {
protected:
    void SetUp() override {
        m_file.CreateTable(kTable);
        m_file.InsertNumbered(kTable, 20);
    }
    void TearDown() override {
        Close();
        // Every map of a closed page is released once its downloads ended.
        EXPECT_TRUE(RunUntil([] { return CTileMap::MapsWindingDown() == 0; }));
    }

    // Opens the page in a shown window and loads the terminal's track;
    // beforeLoad sees the page before the track is asked for.
    void Open(const std::function<void()>& beforeLoad = [] {}) {
        m_frame = new wxFrame(nullptr, wxID_ANY, "map", wxDefaultPosition, wxSize(900, 500));
        m_panel = new CGpsFixPanel(m_frame, ID_FIX_PANEL);
        m_panel->SetPrompt([this](const wxString& message, const wxString&, long) {
            m_prompts.push_back(message);
            return wxOK;
        });
        m_panel->SetDatabase(&m_db);
        m_frame->Show();
        beforeLoad();
        m_panel->LoadFixes(32395, false);
        ASSERT_TRUE(RunUntil([this] { return !m_panel->IsLoading(); }));
        ASSERT_NE(m_panel->TileMap(), nullptr);
    }
    void Close() {
        delete m_frame;
        m_frame = nullptr;
        m_panel = nullptr;
    }
    CTileMap* Map() { return m_panel->TileMap(); }
    // Waits until the map shows a served tile in its top left corner.
    testing::AssertionResult TilesDrawn() {
        if (RunUntil([this] {
                return Map()->MapSize().x > 20 && IsServedTile(Map()->PixelAt({5, 5}));
            })) {
            return testing::AssertionSuccess();
        }
        return testing::AssertionFailure()
               << "zoom " << Map()->Zoom() << ", queued " << Map()->TilesQueued() << ", size "
               << Map()->MapSize().x << "x" << Map()->MapSize().y << ", corner "
               << Map()->PixelAt({5, 5}).GetAsString(wxC2S_HTML_SYNTAX);
    }

    // Opens the page on a served area whose own tiles are all in; returns
    // the requests made so far.
    size_t OpenOnDrawnTiles(const CTileServer& server) {
        Open();
        EXPECT_TRUE(TilesDrawn());
        EXPECT_TRUE(RunUntil([this] { return Map()->TilesQueued() == 0; }));
        return server.Paths().size();
    }
    CTileDownloadBar* Bar() { return m_panel->DownloadBar(); }
    void ClickDownload() {
        wxCommandEvent click(wxEVT_BUTTON, Bar()->Button()->GetId());
        click.SetEventObject(Bar()->Button());
        Bar()->Button()->GetEventHandler()->ProcessEvent(click);
    }
    testing::AssertionResult DownloadEnded() {
        if (RunUntil([this] { return !Bar()->IsDownloading(); }) && RunQueued()) {
            return testing::AssertionSuccess();
        }
        return testing::AssertionFailure() << Bar()->Status()->GetLabel();
    }

    CLogCapture m_log;
    CTempWorkDir m_dir;
    CFixFile m_file;
    CDatabase m_db;
    wxFrame* m_frame = nullptr;
    CGpsFixPanel* m_panel = nullptr;
    std::vector<wxString> m_prompts;
};
} // namespace

TEST_F(TileMapTest, TheShownAreasTilesAreFetchedDrawnAndKeptForTheNextVisit) {
    CTileServer server;
    CTileServerInUse inUse(server);
    Open();
    ASSERT_TRUE(TilesDrawn()) << server.Requests() << " requests";
    ASSERT_TRUE(RunUntil([this] { return Map()->TilesQueued() == 0; }));

    // Only tiles of the zoom level shown, each asked for once, by a station
    // that names itself.
    const std::vector<std::string> paths = server.Paths();
    ASSERT_FALSE(paths.empty());
    std::set<std::string> distinct(paths.begin(), paths.end());
    EXPECT_EQ(distinct.size(), paths.size());
    for (const std::string& path : paths) {
        int zoom = -1, x = -1, y = -1;
        ASSERT_EQ(std::sscanf(path.c_str(), "/%d/%d/%d.png", &zoom, &x, &y), 3) << path;
        EXPECT_EQ(zoom, Map()->Zoom()) << path;
    }
    EXPECT_NE(server.LastUserAgent().find("KovrinServer/"), std::string::npos)
        << server.LastUserAgent();
    // The whole track is in view, drawn over the tiles, its newest fix marked.
    wxPoint newest;
    ASSERT_TRUE(m_panel->TrackOverlay().RowPixel(*Map(), 19, &newest));
    ASSERT_TRUE(wxRect(Map()->MapSize()).Contains(newest));
    EXPECT_EQ(Map()->PixelAt(newest), CTrackView::kNewestFix);
    // Each tile is a file in the server's own cache folder.
    EXPECT_TRUE(wxFileExists(wxString::FromUTF8(Map()->Source().cacheFolder + paths.front())));

    // The next visit draws from the disk cache and asks the server nothing.
    Close();
    const int asked = server.Requests();
    Open();
    ASSERT_TRUE(TilesDrawn());
    EXPECT_EQ(Map()->TilesQueued(), 0);
    EXPECT_EQ(server.Requests(), asked);
    EXPECT_TRUE(m_prompts.empty());
}

TEST_F(TileMapTest, FitTrackBringsTheWholeTrackBackAfterZooming) {
    CTileServer server;
    CTileServerInUse inUse(server);
    Open();
    ASSERT_TRUE(RunUntil([this] { return Map()->Zoom() > 3; }));
    const int fitted = Map()->Zoom();
    // The track spans about 300 m: the fitted zoom is a street level.
    EXPECT_GE(fitted, 14);
    // As the wheel does, four steps out.
    for (int i = 0; i < 4; ++i) {
        osm_gps_map_zoom_out(OSM_GPS_MAP(Map()->Widget()));
    }
    EXPECT_EQ(Map()->Zoom(), fitted - 4);
    ASSERT_TRUE(m_panel->FitButton()->IsEnabled());
    wxCommandEvent click(wxEVT_BUTTON, m_panel->FitButton()->GetId());
    m_panel->FitButton()->GetEventHandler()->ProcessEvent(click);
    EXPECT_EQ(Map()->Zoom(), fitted);
}

TEST_F(TileMapTest, TheFixSelectedInTheListIsRingedOnTheMap) {
    CTileServer server;
    CTileServerInUse inUse(server);
    Open();
    ASSERT_TRUE(TilesDrawn());
    m_panel->FixCtrl()->SetItemState(10, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    ASSERT_EQ(m_panel->FixCtrl()->m_selectedRow, 10);
    wxPoint fix;
    ASSERT_TRUE(m_panel->TrackOverlay().RowPixel(*Map(), 10, &fix));
    // The ring of radius 10 passes 10 pixels left of the fix.
    EXPECT_EQ(Map()->PixelAt({fix.x - 10, fix.y}), CTrackView::kSelectedFix);
}

namespace {
class BadTileServerTest : public TileMapTest,
                          public testing::WithParamInterface<CTileServer::Mode> {};
} // namespace

TEST_P(BadTileServerTest, MissingTilesArePlainSquaresAndThePageClosesSafely) {
    CTileServer server(GetParam());
    CTileServerInUse inUse(server);
    Open();
    ASSERT_TRUE(RunUntil([&] { return server.Requests() > 0; }));
    if (GetParam() != CTileServer::Mode::Never) {
        // Every request has its answer: nothing stays queued.
        ASSERT_TRUE(RunUntil([this] { return Map()->TilesQueued() == 0; }));
    }
    ASSERT_TRUE(RunQueued());
    // Each tile was asked for once: a failure does not set off a round of
    // redraws and requests, and nothing that is no tile reaches the cache.
    const std::vector<std::string> paths = server.Paths();
    EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()).size(), paths.size());
    EXPECT_FALSE(wxFileExists(wxString::FromUTF8(Map()->Source().cacheFolder + paths.front())));
    EXPECT_EQ(Map()->PixelAt({5, 5}), *wxWHITE);
    // The track is drawn all the same.
    wxPoint newest;
    ASSERT_TRUE(m_panel->TrackOverlay().RowPixel(*Map(), 19, &newest));
    EXPECT_EQ(Map()->PixelAt(newest), CTrackView::kNewestFix);
    EXPECT_TRUE(m_prompts.empty());
    // Closing the page while tiles are awaited (TearDown waits for the map
    // to be released).
    Close();
}

INSTANTIATE_TEST_SUITE_P(EveryFault, BadTileServerTest,
                         testing::Values(CTileServer::Mode::NotFound,
                                         CTileServer::Mode::ServerError, CTileServer::Mode::Garbage,
                                         CTileServer::Mode::Never));

TEST_F(TileMapTest, AServerThatCannotBeReachedLeavesPlainSquares) {
    // The test default: a closed port on loopback. Refusals come back at
    // once, so the test counts the queue's changes rather than looking for
    // a moment with tiles queued.
    int changes = 0;
    Open([&] {
        g_signal_connect_swapped(Map()->Widget(), "notify::tiles-queued",
                                 G_CALLBACK(+[](int* count) { ++*count; }), &changes);
    });
    const bool drained = RunUntil([&] { return changes > 0 && Map()->TilesQueued() == 0; });
    // The map outlives the test while it winds down: it must not count
    // into a variable that is gone.
    g_signal_handlers_disconnect_by_data(Map()->Widget(), &changes);
    ASSERT_TRUE(drained);
    EXPECT_EQ(Map()->PixelAt({5, 5}), *wxWHITE);
    EXPECT_TRUE(m_prompts.empty());
}

TEST_F(TileMapTest, WithoutTilesThePlainDrawingShowsTheTrack) {
    CTileSettings settings = CTileSettings::Load(wxConfigBase::Get());
    settings.useTiles = false;
    settings.Save(wxConfigBase::Get());
    m_frame = new wxFrame(nullptr, wxID_ANY, "map", wxDefaultPosition, wxSize(900, 500));
    m_panel = new CGpsFixPanel(m_frame, ID_FIX_PANEL);
    m_frame->Show();
    EXPECT_EQ(m_panel->TileMap(), nullptr);
    ASSERT_NE(m_panel->TrackView(), nullptr);
    EXPECT_TRUE(m_panel->TrackView()->IsShown());
    EXPECT_FALSE(m_panel->FitButton()->IsEnabled());

    // Switched on again: the map takes the drawing's place.
    settings.useTiles = true;
    settings.Save(wxConfigBase::Get());
    m_panel->ApplyTileSettings();
    ASSERT_NE(m_panel->TileMap(), nullptr);
    EXPECT_EQ(m_panel->TrackView(), nullptr);
    EXPECT_TRUE(m_panel->FitButton()->IsEnabled());
}

TEST_F(TileMapTest, DownloadFillsTheCacheAroundTheShownAreaAskingForEachTileOnce) {
    CTileServer server;
    CTileServerInUse inUse(server);
    const size_t seen = OpenOnDrawnTiles(server);
    const int zoom = Map()->Zoom();
    ClickDownload();
    ASSERT_TRUE(Bar()->IsDownloading());
    EXPECT_EQ(Bar()->Button()->GetLabel(), "Cancel download");
    EXPECT_TRUE(Bar()->Gauge()->IsShown());
    ASSERT_TRUE(DownloadEnded());

    const CTileDownload& download = *Bar()->Download();
    EXPECT_EQ(download.FromZoom(), zoom - CTileDownload::kLevelsOut);
    EXPECT_EQ(download.ToZoom(), zoom + CTileDownload::kLevelsIn);
    const std::vector<std::string> paths = server.Paths();
    ASSERT_GT(paths.size(), seen);
    EXPECT_EQ(static_cast<int>(paths.size() - seen), download.Total());
    EXPECT_EQ(download.Fetched(), download.Total());
    // Each tile asked for once, none the view had already; each level
    // around the shown one, each tile kept.
    EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()).size(), paths.size());
    std::set<int> levels;
    for (size_t i = seen; i < paths.size(); ++i) {
        int level = -1, x = -1, y = -1;
        ASSERT_EQ(std::sscanf(paths[i].c_str(), "/%d/%d/%d.png", &level, &x, &y), 3) << paths[i];
        levels.insert(level);
        EXPECT_TRUE(wxFileExists(wxString::FromUTF8(Map()->Source().cacheFolder + paths[i])))
            << paths[i];
    }
    levels.insert(zoom); // the view's own tiles were all in the cache already
    EXPECT_EQ(levels, (std::set<int>{zoom - 2, zoom - 1, zoom, zoom + 1, zoom + 2}));
    EXPECT_EQ(Bar()->Status()->GetLabel(),
              wxString::Format("%d tiles downloaded.", download.Total()));
    EXPECT_EQ(Bar()->Button()->GetLabel(), "Download tiles for this area");
    EXPECT_FALSE(Bar()->Gauge()->IsShown());

    // Asked again, the area needs nothing more.
    ClickDownload();
    EXPECT_FALSE(Bar()->IsDownloading());
    EXPECT_EQ(Bar()->Download()->Total(), 0);
    ASSERT_TRUE(RunQueued());
    EXPECT_EQ(server.Paths().size(), paths.size());
    EXPECT_TRUE(m_prompts.empty());
}

TEST_F(TileMapTest, CancellingADownloadStopsItsRequests) {
    CTileServer server;
    CTileServerInUse inUse(server);
    const size_t seen = OpenOnDrawnTiles(server);
    ClickDownload();
    const int total = Bar()->Download()->Total();
    ASSERT_TRUE(RunUntil([&] { return server.Paths().size() > seen; }));
    ClickDownload(); // the button cancels now
    ASSERT_TRUE(DownloadEnded());
    EXPECT_LT(Bar()->Download()->Fetched(), total);
    EXPECT_TRUE(Bar()->Status()->GetLabel().StartsWith("Download cancelled: "))
        << Bar()->Status()->GetLabel();
    // Nothing is awaited any more (the view's own tiles come from the
    // cache), and nothing more is asked for.
    ASSERT_TRUE(RunUntil([this] { return Map()->TilesQueued() == 0; }));
    const size_t asked = server.Paths().size();
    EXPECT_LT(static_cast<int>(asked - seen), total);
    ASSERT_TRUE(RunQueued());
    EXPECT_EQ(server.Paths().size(), asked);
    EXPECT_TRUE(m_prompts.empty());
}

TEST_F(TileMapTest, ClosingThePageDuringADownloadReleasesTheMap) {
    CTileServer server;
    CTileServerInUse inUse(server);
    OpenOnDrawnTiles(server);
    server.SetMode(CTileServer::Mode::Never);
    ClickDownload();
    ASSERT_TRUE(RunUntil([&] { return server.HeldOpen() > 0; }));
    Close(); // TearDown waits for the map to be released
}

namespace {
class FailingDownloadTest : public TileMapTest,
                            public testing::WithParamInterface<CTileServer::Mode> {};
} // namespace

TEST_P(FailingDownloadTest, EndsWithAMessageAndKeepsNothing) {
    CTileServer server;
    CTileServerInUse inUse(server);
    const size_t seen = OpenOnDrawnTiles(server);
    server.SetMode(GetParam());
    ClickDownload();
    const int total = Bar()->Download()->Total();
    ASSERT_GT(total, 0);
    ASSERT_TRUE(DownloadEnded());
    EXPECT_EQ(Bar()->Download()->Fetched(), 0);
    ASSERT_EQ(m_prompts.size(), 1u);
    EXPECT_EQ(m_prompts.front(),
              wxString::Format("%d of %d tiles could not be downloaded from the tile server. They "
                               "show as plain squares until they can be had.",
                               total, total));
    // Each tile asked for once, none kept; the map shows its tiles still.
    const std::vector<std::string> paths = server.Paths();
    EXPECT_EQ(static_cast<int>(paths.size() - seen), total);
    EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()).size(), paths.size());
    for (size_t i = seen; i < paths.size(); ++i) {
        EXPECT_FALSE(wxFileExists(wxString::FromUTF8(Map()->Source().cacheFolder + paths[i])))
            << paths[i];
    }
    EXPECT_TRUE(IsServedTile(Map()->PixelAt({5, 5})));
    EXPECT_EQ(Map()->TilesQueued(), 0);
}

INSTANTIATE_TEST_SUITE_P(EveryFault, FailingDownloadTest,
                         testing::Values(CTileServer::Mode::NotFound,
                                         CTileServer::Mode::ServerError,
                                         CTileServer::Mode::Garbage));

TEST(TileSettingsTest, DefaultsRoundTripAndTheEnvironmentOverride) {
    CTempWorkDir dir;
    wxConfigBase* config = wxConfigBase::Get();
    CTileSettings settings = CTileSettings::Load(config);
    EXPECT_EQ(settings.server, CTileSettings::kDefaultServer);
    EXPECT_EQ(settings.attribution, wxString::FromUTF8(CTileSettings::kDefaultAttribution));
    EXPECT_TRUE(settings.useTiles);

    settings.server = "  https://tiles.example.org/{z}/{x}/{y}.png ";
    settings.attribution = "Example";
    settings.useTiles = false;
    settings.Save(config);
    const CTileSettings read = CTileSettings::Load(config);
    EXPECT_EQ(read.server, "https://tiles.example.org/{z}/{x}/{y}.png");
    EXPECT_EQ(read.attribution, "Example");
    EXPECT_FALSE(read.useTiles);

    // Blank texts bring the defaults back.
    settings.server = " ";
    settings.attribution = "";
    settings.Save(config);
    EXPECT_EQ(CTileSettings::Load(config).server, CTileSettings::kDefaultServer);

    wxString offline;
    ASSERT_TRUE(wxGetEnv("KOVRIN_TILE_SERVER", &offline));
    EXPECT_EQ(read.ServerInUse(), offline);
}

TEST(TileSourceTest, AddressTemplatesAndCacheFolders) {
    struct Case {
        const char* server;
        const char* repoUri;
    };
    for (const Case& c : {
             Case{"https://tile.openstreetmap.org/{z}/{x}/{y}.png",
                  "https://tile.openstreetmap.org/#Z/#X/#Y.png"},
             Case{"http://127.0.0.1:8080/t/{z}/{x}/{y}.png?k=1",
                  "http://127.0.0.1:8080/t/#Z/#X/#Y.png?k=1"},
             Case{"https://a.example/#Z/#X/#Y.jpg", "https://a.example/#Z/#X/#Y.jpg"},
             Case{"https://a.example/{z}/{x}.png", ""},
             Case{"ftp://a.example/{z}/{x}/{y}.png", ""},
             Case{"", ""},
         }) {
        EXPECT_EQ(TileRepoUri(c.server), c.repoUri) << c.server;
    }
    // One folder per server, named after its host; two styles of one host
    // keep apart.
    const std::string osm = TileCacheFolderName("https://tile.openstreetmap.org/#Z/#X/#Y.png");
    EXPECT_EQ(osm.rfind("tile.openstreetmap.org-", 0), 0u) << osm;
    EXPECT_EQ(TileCacheFolderName("http://127.0.0.1:8080/#Z/#X/#Y.png").rfind("127.0.0.1_8080-", 0),
              0u);
    EXPECT_NE(osm, TileCacheFolderName("https://tile.openstreetmap.org/cycle/#Z/#X/#Y.png"));
    EXPECT_EQ(osm, TileCacheFolderName("https://tile.openstreetmap.org/#Z/#X/#Y.png"));
    EXPECT_NE(TileUserAgent().find("KovrinServer/"), std::string::npos);
}
