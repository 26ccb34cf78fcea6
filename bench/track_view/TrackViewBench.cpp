// Times the track page's load of the newest fixes from a fix table of
// 1,000,000 rows: the query, filling the fix list and drawing the track,
// up to the moment the window has painted. The station's log pane is
// stood in for by a text control, as every row of a query writes a log line.
//
// Usage: bench_track_view [rows in the table] [loads]
#include "bench/GuiBenchTiming.h"
#include "protocol/Log.h"
#include "store/Database.h"
#include "views/CommandIds.h"
#include "views/GpsFixCtrl.h"
#include "views/GpsFixPanel.h"
#include "views/TrackSettings.h"
#include "views/TrackView.h"

#include <sqlite3.h>
#include <wx/app.h>
#include <wx/confbase.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/memconf.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {
using Clock = BenchClock;

// A fix table of `rows` rows, one fix every 15 s along a slow spiral.
bool FillTable(const char* table, int rows) {
    sqlite3* db = nullptr;
    if (sqlite3_open("gps.db", &db) != SQLITE_OK) {
        return false;
    }
    // The insert below leaves out id, so SQLite numbers the rows 1, 2, 3 and so on. The query in
    // main counts back from the highest id and relies on there being no gaps.
    const std::string create =
        std::string("CREATE TABLE ") + table +
        " (id INTEGER PRIMARY KEY ASC, FixTime TIMESTAMP, Latitude DOUBLE PRECISION, "
        "Longitude DOUBLE PRECISION, Altitude DOUBLE PRECISION, Velocity REAL, Distance REAL);";
    sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr);
    // A single transaction keeps the set-up short; otherwise each row would be its own commit.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    const std::string insert = std::string("INSERT INTO ") + table +
                               " (FixTime, Latitude, Longitude, Altitude, Velocity, Distance) "
                               "VALUES (?, ?, ?, ?, ?, 0)";
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, insert.c_str(), -1, &statement, nullptr);
    for (int i = 0; i < rows; ++i) {
        char time[32];
        const long seconds = 1765000000L + 15L * i;
        // The day is taken modulo 28 so that it is a valid day of the month. Row 0 gives
        // 2025-12-17 05:46:40. After 161,280 rows (28 days of 5,760 fixes) the same times come
        // round again, so only id gives the order of the rows, not FixTime.
        std::snprintf(time, sizeof time, "2025-12-%02ld %02ld:%02ld:%02ld",
                      1 + seconds / 86400 % 28, seconds / 3600 % 24, seconds / 60 % 60,
                      seconds % 60);
        sqlite3_bind_text(statement, 1, time, -1, SQLITE_TRANSIENT);
        // One turn takes about 3,140 rows, or 13 hours at 15 s a fix. The newest 300 fixes are
        // thus roughly a tenth of a turn: a curve, not a closed loop.
        sqlite3_bind_double(statement, 2, 52.2 + 0.01 * std::sin(i / 500.0) + i * 1e-7);
        sqlite3_bind_double(statement, 3, 21.0 + 0.01 * std::cos(i / 500.0));
        sqlite3_bind_double(statement, 4, 100.0 + i % 50);
        sqlite3_bind_double(statement, 5, (i % 7) * 3.5);
        sqlite3_step(statement);
        sqlite3_reset(statement);
    }
    sqlite3_finalize(statement);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return true;
}

// Takes the times by value, so sorting leaves the caller's vector in order. At least one time is
// required. With an even count the upper middle one is the median: for 20 runs, the eleventh
// smallest.
void Report(const char* what, std::vector<double> times) {
    std::sort(times.begin(), times.end());
    std::printf("%-44s median %7.2f ms   max %7.2f ms   (%zu runs)\n", what,
                times[times.size() / 2], times.back(), times.size());
}
} // namespace

int main(int argc, char** argv) {
    const int tableRows = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const int loads = argc > 2 ? std::atoi(argv[2]) : 20;

    wxApp::SetInstance(new CBenchApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "no display: run under xvfb-run\n");
        return 2;
    }
    char pattern[] = "/tmp/kovrin_track_bench_XXXXXX";
    const wxString folder = mkdtemp(pattern);
    // Must come before FillTable and the first load, which find gps.db through the working
    // directory.
    wxSetWorkingDirectory(folder);
    // Settings are kept in memory, so the run neither depends on the user's stored configuration
    // nor changes it. It is set before the first use of wxConfigBase::Get.
    wxConfigBase::Set(new wxMemoryConfig());
    // The plain drawing, not map tiles: its render is what is timed.
    CTileSettings tiles = CTileSettings::Load(wxConfigBase::Get());
    tiles.useTiles = false;
    tiles.Save(wxConfigBase::Get());

    auto start = Clock::now();
    // The table name appears again in the query text below, and the loads ask for serial 32395.
    // These have to be changed together.
    if (!FillTable("gpsfix032395", tableRows)) {
        std::fprintf(stderr, "cannot write gps.db in %s\n",
                     static_cast<const char*>(folder.c_str()));
        return 1;
    }
    std::printf("table of %d rows written in %.1f s (%s)\n", tableRows,
                MillisecondsSince(start) / 1000.0, static_cast<const char*>(folder.c_str()));

    auto* frame =
        new wxFrame(nullptr, wxID_ANY, "track bench", wxDefaultPosition, wxSize(1000, 700));
    auto* panel = new CGpsFixPanel(frame, ID_FIX_PANEL);
    auto* logPane = new wxTextCtrl(frame, wxID_ANY, "", wxDefaultPosition, wxSize(-1, 120),
                                   wxTE_MULTILINE | wxTE_READONLY);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(panel, 1, wxEXPAND);
    sizer->Add(logPane, 0, wxEXPAND);
    frame->SetSizer(sizer);
    // The window is shown and its first events are handled before any timing, so that creating it
    // does not count towards the first load.
    frame->Show();
    wxTheApp->Yield();
    // SetActiveTarget hands back the previous target, which the caller then owns and has to
    // delete.
    delete wxLog::SetActiveTarget(new wxLogTextCtrl(logPane));
    // The store's lines reach the pane through the toolkit's log, as on the desktop.
    SetLogSink([](LogLevel, const std::string& text) {
        // The text is passed as an argument and not as the format, so a percent sign in a log line
        // is printed as it is.
        wxLogMessage("%s", wxString::FromUTF8(text.c_str()));
    });
    // A launcher that does nothing but report success, so the run cannot open a browser.
    panel->SetBrowserLauncher([](const wxString&) { return true; });

    CDatabase db;
    panel->SetDatabase(&db);

    // Measures from the request until the window has been repainted. The order matters: wait for
    // the rows, bring out the log lines, then paint, so that all three fall inside the measured
    // time.
    auto loadAndPaint = [&] {
        const auto begin = Clock::now();
        panel->LoadFixes(32395, false);
        // The rows are read on the page's worker.
        while (panel->IsLoading()) {
            // Events go on being handled while the worker reads. A plain wait would block this
            // thread, which owns the window.
            wxTheApp->Yield(true);
        }
        // wxLog holds back messages from other threads until the main thread flushes them.
        // Flushing here charges their cost to this load.
        wxLog::FlushActive();
        frame->Update();
        wxTheApp->Yield();
        return MillisecondsSince(begin);
    };

    // Kept apart from the repeated loads, because opening the database happens only once and would
    // distort their maximum.
    const double first = loadAndPaint();
    std::printf("%-44s %7.2f ms   (%d rows in the list)\n", "first load (opens gps.db)", first,
                panel->FixCtrl()->GetItemCount());

    std::vector<double> full;
    std::vector<double> query;
    std::vector<double> draw;
    std::vector<double> fill;
    std::vector<double> paint;
    for (int i = 0; i < loads; ++i) {
        // Each round starts with an empty pane; otherwise its growing text could make later rounds
        // slower than earlier ones.
        logPane->Clear();
        full.push_back(loadAndPaint());

        std::vector<GpsFixView> rows;
        int count = 0;
        const auto begin = Clock::now();
        // Picks the 300 highest ids: with 1,000,000 rows, 999,701 to 1,000,000. The speed limit
        // works out as 0 and the speeds written run from 0 to 21, so it drops no row. The call
        // runs on this thread, without the page's worker.
        db.QueryFixes("SELECT * FROM gpsfix032395 WHERE id > ((SELECT MAX(id) FROM gpsfix032395) "
                      "- 300) AND id <= (SELECT MAX(id) FROM gpsfix032395) AND Velocity >= "
                      "(0/1.852) ORDER BY ID",
                      &rows, &count);
        wxLog::FlushActive();
        query.push_back(MillisecondsSince(begin));

        const auto fillBegin = Clock::now();
        panel->FixCtrl()->Fill(rows.data(), count);
        fill.push_back(MillisecondsSince(fillBegin));
        const auto paintBegin = Clock::now();
        // Repaints what the fill has just invalidated, so this figure only makes sense directly
        // after the fill.
        frame->Update();
        wxTheApp->Yield();
        paint.push_back(MillisecondsSince(paintBegin));

        const auto drawBegin = Clock::now();
        // Draws at the size the view has on screen, which makes the figure comparable with the
        // drawing part of a full load.
        panel->TrackView()->RenderBitmap(panel->TrackView()->GetClientSize());
        draw.push_back(MillisecondsSince(drawBegin));
    }
    Report("load + fill + draw + paint (log pane on)", full);
    Report("query alone (log pane on)", query);
    Report("fix list fill alone", fill);
    Report("window update after a fill", paint);
    Report("track drawing alone", draw);

    SetLogSink({});
    // The old target writes into logPane, so it has to be gone before the frame destroys that
    // control.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    wxLog::EnableLogging(false);
    std::vector<double> quiet;
    for (int i = 0; i < loads; ++i) {
        // The same loads with logging off. The difference from the first series is what the log
        // lines cost.
        quiet.push_back(loadAndPaint());
    }
    Report("load + fill + draw + paint (no log)", quiet);

    // Destroy only marks a top-level window for deletion, so pending events are handled before the
    // folder and the toolkit are taken down.
    frame->Destroy();
    wxTheApp->Yield();
    wxFileName::Rmdir(folder, wxPATH_RMDIR_RECURSIVE);
    wxTheApp->OnExit();
    wxEntryCleanup();
    return 0;
}
