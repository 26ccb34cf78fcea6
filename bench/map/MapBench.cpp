// Times the map: how long the event loop goes unanswered while a cold cache
// fills from a tile server on loopback, one redraw of 1,000 moving fleet
// markers over cached tiles, and one redraw of a 1,000,000-fix track (each
// after a pan, so the tiles are put together again as well).
//
// Usage: bench_map [markers] [track fixes] [redraws]
#include "TileServer.h"
#include "bench/GuiBenchTiming.h"
#include "views/FleetOverlay.h"
#include "views/TileMap.h"
#include "views/TileSource.h"
#include "views/TrackOverlay.h"
#include "views/TrackSettings.h"

#include <cairo.h>
#include <gtk/gtk.h>
#include <osm-gps-map.h>
#include <wx/app.h>
#include <wx/confbase.h>
#include <wx/filename.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/memconf.h>
#include <wx/sizer.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

namespace {
using Clock = BenchClock;

void Report(const char* what, std::vector<double> times) {
    ReportTimes(what, times, 46);
}

// Runs the event loop until done holds; false after a minute.
bool RunUntil(const std::function<bool()>& done) {
    const auto start = Clock::now();
    while (!done()) {
        if (MillisecondsSince(start) > 60000) {
            return false;
        }
        wxTheApp->Yield(true);
        wxMilliSleep(1);
    }
    return true;
}

// The largest gap between two ticks of a 5 ms timer: how long the event
// loop was kept from answering.
class CStallMeter : public wxTimer {
public:
    void Notify() override {
        const auto now = Clock::now();
        m_longest =
            std::max(m_longest, std::chrono::duration<double, std::milli>(now - m_last).count());
        m_last = now;
    }
    void Begin() {
        m_last = Clock::now();
        m_longest = 0;
        Start(5);
    }
    double Longest() const { return m_longest; }

private:
    Clock::time_point m_last;
    double m_longest = 0;
};

// Draws the whole map, tiles and overlay, as the window would.
double TimeDraw(CTileMap& map, cairo_surface_t* surface) {
    const auto begin = Clock::now();
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(map.Widget(), cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    return MillisecondsSince(begin);
}

// Pans the map and lets it put its tiles together again, then draws.
double TimePanAndDraw(CTileMap& map, cairo_surface_t* surface, int step) {
    const auto begin = Clock::now();
    osm_gps_map_scroll(OSM_GPS_MAP(map.Widget()), step, 0);
    while (g_main_context_pending(nullptr)) {
        g_main_context_iteration(nullptr, FALSE);
    }
    const double compose = MillisecondsSince(begin);
    return compose + TimeDraw(map, surface);
}
} // namespace

int main(int argc, char** argv) {
    const int markerCount = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int trackFixes = argc > 2 ? std::atoi(argv[2]) : 1000000;
    const int redraws = argc > 3 ? std::atoi(argv[3]) : 100;

    char pattern[] = "/tmp/kovrin_map_bench_XXXXXX";
    const wxString folder = mkdtemp(pattern);
    wxSetEnv("XDG_CACHE_HOME", folder);
    CTileServer server;
    wxSetEnv("KOVRIN_TILE_SERVER", server.UrlTemplate());

    wxApp::SetInstance(new CBenchApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "no display: run under xvfb-run\n");
        return 2;
    }
    wxConfigBase::Set(new wxMemoryConfig());
    CTileSource source;
    if (!CTileSource::FromSettings(CTileSettings::Load(wxConfigBase::Get()), &source)) {
        std::fprintf(stderr, "no tile source\n");
        return 1;
    }

    auto* frame = new wxFrame(nullptr, wxID_ANY, "map bench", wxDefaultPosition, wxSize(1280, 800));
    auto* map = new CTileMap(frame, wxID_ANY, source);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(map, 1, wxEXPAND);
    frame->SetSizer(sizer);
    frame->Show();
    RunUntil([&] { return map->MapSize().x > 1000; });
    const wxSize size = map->MapSize();
    std::printf("map %dx%d, tiles from %s\n", size.x, size.y, server.UrlTemplate().c_str());

    // A cold cache: the event loop while a city's tiles arrive, then while
    // two zoom levels in and out arrive.
    const CGeoBox city{52.15, 52.30, 20.90, 21.15};
    CStallMeter stall;
    stall.Begin();
    const auto loadBegin = Clock::now();
    map->ShowArea(city);
    RunUntil([&] { return server.Requests() > 0 && map->TilesQueued() == 0; });
    for (int step : {1, 1, -1, -1, -1, -1, 1, 1}) {
        osm_gps_map_set_zoom(OSM_GPS_MAP(map->Widget()), map->Zoom() + step);
        // The redraw that asks for the level's tiles runs when idle.
        wxTheApp->Yield(true);
        RunUntil([&] { return map->TilesQueued() == 0; });
    }
    stall.Stop();
    std::printf("%-46s %7.2f ms   (%d tiles in %.0f ms)\n", "longest event loop stall, cold cache",
                stall.Longest(), server.Requests(), MillisecondsSince(loadBegin));

    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, size.x, size.y);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> latitude(city.south, city.north);
    std::uniform_real_distribution<double> longitude(city.west, city.east);
    std::uniform_real_distribution<double> drift(-0.0005, 0.0005);

    std::vector<double> times;
    std::vector<double> pans;
    // Nothing over the tiles: what the map itself costs.
    for (int i = 0; i < redraws; ++i) {
        times.push_back(TimeDraw(*map, surface));
        pans.push_back(TimePanAndDraw(*map, surface, i % 2 == 0 ? 40 : -40));
    }
    Report("redraw, tiles only", times);
    Report("pan and redraw, tiles only", pans);

    auto fleet = std::make_shared<CFleetOverlay>();
    std::vector<CFleetMarker> markers;
    for (int i = 0; i < markerCount; ++i) {
        markers.push_back({static_cast<uint32_t>(1000 + i),
                           {latitude(random), longitude(random)},
                           static_cast<EMarkerState>(i % 3)});
    }
    map->SetOverlay(fleet);
    times.clear();
    pans.clear();
    for (int i = 0; i < redraws; ++i) {
        // Every marker moves a little, as after one notice of stored fixes.
        for (CFleetMarker& marker : markers) {
            marker.position.latitude += drift(random);
            marker.position.longitude += drift(random);
        }
        const auto begin = Clock::now();
        fleet->SetMarkers(markers);
        times.push_back(MillisecondsSince(begin) + TimeDraw(*map, surface));
        pans.push_back(TimePanAndDraw(*map, surface, i % 2 == 0 ? 40 : -40));
    }
    char what[80];
    std::snprintf(what, sizeof what, "%d markers moved and redrawn", markerCount);
    Report(what, times);
    std::snprintf(what, sizeof what, "%d markers, pan and redraw", markerCount);
    Report(what, pans);

    auto track = std::make_shared<CTrackOverlay>();
    std::vector<CGeoPoint> fixes;
    fixes.reserve(static_cast<size_t>(trackFixes));
    for (int i = 0; i < trackFixes; ++i) {
        // A slow spiral over the city, a fix every few metres.
        const double turn = i / 5000.0;
        const double radius = 0.06 * i / trackFixes;
        fixes.push_back({52.225 + radius * std::sin(turn), 21.025 + radius * std::cos(turn)});
    }
    const auto setBegin = Clock::now();
    track->SetTrack(fixes);
    std::printf("%-46s %7.2f ms\n", "track handed to the overlay", MillisecondsSince(setBegin));
    map->SetOverlay(track);
    times.clear();
    pans.clear();
    for (int i = 0; i < std::max(1, redraws / 5); ++i) {
        times.push_back(TimeDraw(*map, surface));
        pans.push_back(TimePanAndDraw(*map, surface, i % 2 == 0 ? 40 : -40));
    }
    std::snprintf(what, sizeof what, "%d-fix track redrawn", trackFixes);
    Report(what, times);
    std::snprintf(what, sizeof what, "%d-fix track, pan and redraw", trackFixes);
    Report(what, pans);

    // Zoomed in to a street: most of the track lies beside the map.
    osm_gps_map_set_center_and_zoom(OSM_GPS_MAP(map->Widget()), 52.225f, 21.025f, 17);
    wxTheApp->Yield(true);
    RunUntil([&] { return map->TilesQueued() == 0; });
    times.clear();
    for (int i = 0; i < std::max(1, redraws / 5); ++i) {
        times.push_back(TimeDraw(*map, surface));
    }
    std::snprintf(what, sizeof what, "%d-fix track at zoom 17 redrawn", trackFixes);
    Report(what, times);

    cairo_surface_destroy(surface);
    frame->Destroy();
    RunUntil([] { return CTileMap::MapsWindingDown() == 0; });
    wxFileName::Rmdir(folder, wxPATH_RMDIR_RECURSIVE);
    wxTheApp->OnExit();
    wxEntryCleanup();
    return 0;
}
