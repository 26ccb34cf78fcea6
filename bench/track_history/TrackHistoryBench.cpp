// Times a terminal reporting every second: the range query, the fix list
// and the drawing for one day (86,400 rows) and for 1,000,000 rows, and the
// export of the 1,000,000 rows to KML, GPX and CSV.
//
// Usage: bench_track_history [rows in the table]
#include "store/Database.h"
#include "store/FixRange.h"
#include "store/FixStatements.h"
#include "store/TrackExport.h"
#include "views/GpsFixCtrl.h"
#include "views/TrackView.h"

#include <sqlite3.h>
#include <wx/app.h>
#include <wx/filename.h>
#include <wx/frame.h>
#include <wx/init.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;
constexpr uint32_t kSerial = 1;
constexpr int64_t kStart = 1797292800; // 2026-12-15 00:00:00 UTC

double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Gives wxWidgets an application object to start with. It opens no window and the event loop is
// never entered: main builds the controls and calls the timed steps itself.
class CBenchApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

// One fix a second from kStart, wandering slowly.
bool FillTable(int rows) {
    sqlite3* db = nullptr;
    // The name is relative, so main must have changed into its temporary folder first. The table
    // must exist as well, because the insert is prepared against it; main therefore calls this
    // last in its condition.
    if (sqlite3_open("gps.db", &db) != SQLITE_OK) {
        return false;
    }
    // One transaction holds all the inserts. Without it SQLite would commit each row by itself,
    // and writing a million rows would take far longer than anything timed here.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, InsertFixText(FixTableName(kSerial)).c_str(), -1, &statement, nullptr);
    for (int i = 0; i < rows; ++i) {
        // SQLITE_TRANSIENT makes SQLite take its own copy. The string from FixTimeText is a
        // temporary that is gone by the time sqlite3_step reads the value.
        sqlite3_bind_text(statement, 1, FixTimeText(static_cast<uint32_t>(kStart + i)).c_str(), -1,
                          SQLITE_TRANSIENT);
        // The sine swings 0.05 degrees either way and repeats about every 31,400 rows. The small
        // term adds 0.1 degrees over 1,000,000 rows, so successive loops do not lie on top of each
        // other.
        sqlite3_bind_double(statement, 2, 52.2 + 0.05 * std::sin(i / 5000.0) + i * 1e-7);
        sqlite3_bind_double(statement, 3, 21.0 + 0.05 * std::cos(i / 5000.0));
        sqlite3_bind_double(statement, 4, 100.0 + i % 50);
        sqlite3_bind_double(statement, 5, (i % 7) * 3.5);
        sqlite3_bind_double(statement, 6, 0);
        sqlite3_step(statement);
        // A reset statement can run again with new values. Bindings survive a reset, which is
        // harmless as all six are set again for the next row.
        sqlite3_reset(statement);
    }
    sqlite3_finalize(statement);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return true;
}

// Times three stages one after the other on the same rows, restarting the clock before each, so
// the printed total is their sum and leaves out the printing itself.
void ShowRange(CDatabase& db, CGpsFixCtrl& list, CTrackView& view, const FixTimeRange& range) {
    auto begin = Clock::now();
    std::vector<GpsFixView> rows;
    ReadFixRange(db, kSerial, range, [&](const std::vector<GpsFixView>& page) {
        // The pages are joined because the list and the track both take the range as one array.
        // This copying counts as query time.
        rows.insert(rows.end(), page.begin(), page.end());
        return true;
    });
    const double query = MillisecondsSince(begin);
    begin = Clock::now();
    list.Fill(rows.data(), static_cast<int>(rows.size()));
    const double fill = MillisecondsSince(begin);
    begin = Clock::now();
    // Converting the rows to points is charged to the drawing, since the view cannot draw without
    // it.
    std::vector<CGeoPoint> track;
    track.reserve(rows.size());
    for (const GpsFixView& fix : rows) {
        track.push_back({fix.latitude, fix.longitude});
    }
    view.SetTrack(track);
    // The frame is never shown, so the track is rendered into a bitmap of fixed size and no window
    // painting enters the figure.
    view.RenderBitmap(wxSize(600, 600));
    const double draw = MillisecondsSince(begin);
    std::printf("%8zu rows: query %7.1f ms  list %6.1f ms  drawing %6.1f ms  total %7.1f ms\n",
                rows.size(), query, fill, draw, query + fill + draw);
}
} // namespace

int main(int argc, char** argv) {
    const int tableRows = argc > 1 ? std::atoi(argv[1]) : 1000000;
    // The instance must be set before wxEntryStart, which initialises it. The toolkit owns it from
    // then on and deletes it during cleanup.
    wxApp::SetInstance(new CBenchApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "no display: run under xvfb-run\n");
        return 2;
    }
    // A writable array, because mkdtemp replaces the six X characters in place.
    char pattern[] = "/tmp/kovrin_history_bench_XXXXXX";
    const std::string folder = mkdtemp(pattern);
    wxSetWorkingDirectory(folder);

    CDatabase db;
    if (!db.Open() || !db.CreateFixTable(FixTableName(kSerial)) || !FillTable(tableRows)) {
        std::fprintf(stderr, "cannot write gps.db in %s\n", folder.c_str());
        return 1;
    }
    auto* frame = new wxFrame(nullptr, wxID_ANY, "history bench");
    auto* list = new CGpsFixCtrl(frame, wxID_ANY, wxDefaultPosition, wxSize(500, 400), wxLC_REPORT);
    list->InitColumns();
    auto* view = new CTrackView(frame, wxID_ANY, wxSize(600, 600));

    // One day, starting an hour into the table: rows 3,600 up to about 90,000. A smaller table
    // given on the command line would fill only part of this range.
    ShowRange(db, *list, *view, {kStart + 3600, kStart + 3600 + 86400});
    ShowRange(db, *list, *view, {kStart, kStart + tableRows});

    for (EExportFormat format : {EExportFormat::Kml, EExportFormat::Gpx, EExportFormat::Csv}) {
        ExportRequest request;
        request.serial = kSerial;
        request.range = {kStart, kStart + tableRows};
        request.format = format;
        // The export goes into the temporary folder, so it is deleted together with gps.db at the
        // end.
        request.path = folder + "/track." + ExportFormatName(format);
        const auto begin = Clock::now();
        const ExportResult result = ExportTrack(db, request);
        std::printf("export %s: %lld fixes in %7.1f ms\n", ExportFormatName(format),
                    static_cast<long long>(result.written), MillisecondsSince(begin));
    }
    frame->Destroy();
    wxTheApp->Yield();
    wxFileName::Rmdir(folder, wxPATH_RMDIR_RECURSIVE);
    wxTheApp->OnExit();
    wxEntryCleanup();
    return 0;
}
