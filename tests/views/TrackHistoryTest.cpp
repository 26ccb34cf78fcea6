// The "GPS track" page beyond the newest fixes: the track of a selected
// terminal at once, fixes taken in as they are stored, time ranges read on
// a worker thread, and the export with its remembered file and format.
#include "views/GpsFixPanel.h"

#include "GpsFixTestFiles.h"
#include "GuiWait.h"
#include "LogCapture.h"
#include "store/Database.h"
#include "store/TimeRanges.h"
#include "views/CommandIds.h"
#include "views/GpsFixCtrl.h"
#include "views/TrackExporter.h"
#include "views/TrackRangeBar.h"
#include "views/TrackView.h"

#include <wx/app.h>
#include <wx/choice.h>
#include <wx/dir.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

namespace {
// The name is the table prefix plus the serial padded with zeros to six digits, so this and
// kSerial below must change together. The page relies on the same padding: serial 100 lives in
// gpsfix000100.
const std::string kTable = "gpsfix032395";
constexpr uint32_t kSerial = 32395;

// Holds one page in a frame that is not shown, reading a gps.db that the tests fill through a
// second SQLite connection. A test stores rows, tells the page by selecting a serial, choosing a
// range or calling OnFixesStored, then calls Settle before it looks at the list, because the
// reading ends later than the call that began it.
class TrackHistoryTest : public testing::Test {
protected:
    void SetUp() override {
        m_frame = new wxFrame(nullptr, wxID_ANY, "track", wxDefaultPosition, wxSize(800, 500));
        m_panel = new CGpsFixPanel(m_frame, ID_FIX_PANEL);
        // Stands in for the message box, which would block the test: the text is kept for checking
        // and answered with OK at once.
        m_panel->SetPrompt([this](const wxString& message, const wxString&, long) {
            m_prompts.push_back(message);
            return wxOK;
        });
        m_panel->SetDatabase(&m_db);
        m_file.CreateTable(kTable);
    }
    // The frame takes the panel with it. This has to happen here, while m_db still exists, because
    // the panel was given its address.
    void TearDown() override { delete m_frame; }

    // Waits until what the page asked of the store is shown.
    void Settle() {
        // A failed ASSERT leaves only this helper, not the test that called it: after a timeout
        // the failure is recorded and the caller's next check still runs.
        ASSERT_TRUE(RunUntil([this] { return !m_panel->IsLoading(); }));
    }
    wxString Cell(int row, int column) { return m_panel->FixCtrl()->GetItemText(row, column); }
    int Rows() { return m_panel->FixCtrl()->GetItemCount(); }
    // Quotes the time as an SQL literal and shifts the position by n thousandths of a degree, so n
    // = 2 gives 50.002 and 20.002 and fixes with different n lie apart.
    void InsertAt(const std::string& time, int n = 1) {
        m_file.Insert(kTable, "'" + time + "'", std::to_string(50 + n / 1000.0),
                      std::to_string(20 + n / 1000.0));
    }

    CLogCapture m_log;
    // Must come before m_file and m_db: it changes into the temporary directory, and m_file opens
    // gps.db by its relative name. Destruction runs the other way round, so the database is closed
    // before the directory is deleted.
    CTempWorkDir m_dir;
    CFixFile m_file;
    CDatabase m_db;
    wxFrame* m_frame = nullptr;
    CGpsFixPanel* m_panel = nullptr;
    std::vector<wxString> m_prompts;
};
} // namespace

TEST_F(TrackHistoryTest, ASelectedTerminalsTrackShowsAtOnceAndTakesInStoredFixes) {
    m_file.InsertNumbered(kTable, 5);
    m_log.Clear();
    m_panel->SetSelectedSerial(kSerial);
    Settle();
    ASSERT_EQ(Rows(), 5);
    // Quietly: no log line per row as the refresh command writes.
    EXPECT_FALSE(m_log.Contains("Time: id 1"));

    m_panel->FixCtrl()->SetItemState(4, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    ASSERT_EQ(m_panel->FixCtrl()->m_selectedRow, 4);
    m_file.InsertNumbered(kTable, 2); // ids 6 and 7
    // Another terminal's fixes leave the list as it is.
    m_panel->OnFixesStored({42});
    Settle();
    EXPECT_EQ(Rows(), 5);
    m_panel->OnFixesStored({42, kSerial});
    Settle();
    ASSERT_EQ(Rows(), 7);
    // The time texts start again with each InsertNumbered call, so the seventh row, id 7, reads
    // "id 2".
    EXPECT_EQ(Cell(6, 0), "id 2");
    // The selected fix stays selected.
    EXPECT_EQ(m_panel->FixCtrl()->m_selectedRow, 4);

    // Selecting another terminal, without stored fixes, empties the page.
    m_panel->SetSelectedSerial(7);
    Settle();
    EXPECT_EQ(Rows(), 0);
    EXPECT_TRUE(m_panel->Fixes().empty());
    EXPECT_EQ(m_panel->Status()->GetLabel(), "No fixes stored.");
}

TEST_F(TrackHistoryTest, TheChoiceTakesInATerminalWhoseFirstFixesArrive) {
    m_file.InsertNumbered(kTable, 1);
    ASSERT_TRUE(m_db.Open());
    // SetUp handed the store over before any table existed. It is handed over again, now opened,
    // so that the choice starts out with the one terminal that has fixes.
    m_panel->SetDatabase(&m_db);
    Settle();
    ASSERT_EQ(m_panel->TerminalChoice()->GetCount(), 1u);
    m_file.CreateTable("gpsfix000100");
    m_file.InsertNumbered("gpsfix000100", 1);
    m_panel->OnFixesStored({100});
    Settle();
    ASSERT_EQ(m_panel->TerminalChoice()->GetCount(), 2u);
    // The newcomer stands first although it arrived second: the choice is in order of serial, not
    // of arrival.
    EXPECT_EQ(m_panel->TerminalChoice()->GetString(0), "000100");
}

TEST_F(TrackHistoryTest, PresetsShowTheirRangeAndStayPutAsFixesArrive) {
    setenv("TZ", "UTC", 1);
    // Where a day begins depends on the process's time zone, so it is pinned before any preset is
    // worked out; tzset makes the C library take up the changed variable.
    tzset();
    const int64_t now = 1797336000; // 2026-12-15 12:00:00 UTC
    m_panel->RangeBar()->SetClock([now] { return now; });
    // The stamps sit on both sides of two midnights, one second apart, so a day's range that is
    // off by a second gains or loses a row.
    InsertAt("2026-12-13 23:59:59", 1);
    InsertAt("2026-12-14 00:00:00", 2);
    InsertAt("2026-12-14 23:59:59", 3);
    InsertAt("2026-12-15 00:00:00", 4);
    InsertAt("2026-12-15 11:30:00", 5);
    m_panel->SetSelectedSerial(kSerial);
    Settle();
    ASSERT_EQ(Rows(), 5);

    struct Case {
        CTrackRangeBar::EEntry entry;
        std::vector<wxString> times;
    };
    const Case cases[] = {
        {CTrackRangeBar::Yesterday, {"2026-12-14 00:00:00", "2026-12-14 23:59:59"}},
        {CTrackRangeBar::Today, {"2026-12-15 00:00:00", "2026-12-15 11:30:00"}},
        {CTrackRangeBar::LastHour, {"2026-12-15 11:30:00"}},
        {CTrackRangeBar::Last7Days,
         {"2026-12-13 23:59:59", "2026-12-14 00:00:00", "2026-12-14 23:59:59",
          "2026-12-15 00:00:00", "2026-12-15 11:30:00"}},
    };
    for (const Case& c : cases) {
        m_panel->RangeBar()->Choose(c.entry);
        ASSERT_TRUE(RunUntil(
            [&] { return !m_panel->IsLoading() && Rows() == static_cast<int>(c.times.size()); }));
        ASSERT_EQ(Rows(), static_cast<int>(c.times.size())) << c.entry;
        // Yesterday and Today both have two rows, so the count alone could not tell one range from
        // the other.
        for (size_t i = 0; i < c.times.size(); ++i) {
            EXPECT_EQ(Cell(static_cast<int>(i), 0), c.times[i]) << c.entry;
        }
    }
    // Last7Days was chosen last. It reaches back seven times 24 hours from the clock's noon on the
    // 15th, not to a midnight.
    EXPECT_EQ(m_panel->RangeBar()->FromText()->GetValue(), "2026-12-08 12:00:00");

    // A range does not follow new fixes; the newest fixes do again.
    InsertAt("2026-12-15 11:59:00", 6);
    // The new fix, at 11:59, lies inside the range shown, which ends at noon. Reading the range
    // again would make six rows, so five proves that it was left alone.
    m_panel->OnFixesStored({kSerial});
    Settle();
    EXPECT_EQ(Rows(), 5);
    m_panel->RangeBar()->Choose(CTrackRangeBar::Newest);
    Settle();
    EXPECT_EQ(Rows(), 6);

    // A typed range, and one that cannot be read.
    m_panel->RangeBar()->FromText()->ChangeValue("2026-12-14 00:00");
    m_panel->RangeBar()->ToText()->ChangeValue("2026-12-15 00:00:00");
    m_panel->RangeBar()->Choose(CTrackRangeBar::Typed);
    // The start is accepted without seconds. The end is exclusive: the fix at exactly 2026-12-15
    // 00:00:00 is left out, which leaves the two of the 14th.
    ASSERT_TRUE(RunUntil([&] { return !m_panel->IsLoading() && Rows() == 2; }));
    m_panel->RangeBar()->ToText()->ChangeValue("yesterday");
    m_panel->RangeBar()->Choose(CTrackRangeBar::Typed);
    // No waiting is needed, since the text is refused inside Choose before any reading starts; the
    // rows of the last good range stay.
    ASSERT_EQ(m_prompts.size(), 1u);
    EXPECT_EQ(m_prompts[0], "Please enter both times as YYYY-MM-DD HH:MM:SS.");
    EXPECT_EQ(Rows(), 2);
    unsetenv("TZ");
    tzset();
}

TEST_F(TrackHistoryTest, ExportWritesTheShownTrackAndRemembersFileAndFormat) {
    InsertAt("2026-12-15 10:00:00", 1);
    InsertAt("2026-12-15 10:00:01", 2);
    InsertAt("2026-12-15 10:00:02", 3);
    m_panel->OnExportCommand();
    ASSERT_EQ(m_prompts.size(), 1u); // no terminal selected yet
    m_prompts.clear();

    m_panel->SetSelectedSerial(kSerial);
    Settle();
    CTrackExporter* exporter = m_panel->Exporter();
    const wxString path = m_dir.Path() + "/track.gpx";
    std::vector<std::pair<wxString, EExportFormat>> offered;
    // Takes the place of the file dialog. Both pointers arrive holding what the page proposes, so
    // the proposal is recorded before it is overwritten.
    exporter->SetFileChooser([&](wxString* chosen, EExportFormat* format) {
        offered.emplace_back(*chosen, *format);
        *chosen = path;
        *format = EExportFormat::Gpx;
        return true;
    });
    std::vector<ExportResult> results;
    exporter->SetFinishHandler([&](const ExportResult& result) { results.push_back(result); });
    // Inside the event loop, as a menu command runs: the progress dialog
    // lives in that loop.
    wxTheApp->CallAfter([this] { m_panel->OnExportCommand(); });
    ASSERT_TRUE(RunUntil([&] { return !results.empty(); }));
    EXPECT_EQ(results[0].status, ExportResult::EStatus::Written);
    EXPECT_EQ(results[0].written, 3);
    EXPECT_TRUE(wxFileExists(path));
    ASSERT_EQ(m_prompts.size(), 1u);
    EXPECT_EQ(m_prompts[0], "3 fixes of terminal 032395 written to " + path);

    // The next export offers the file and format of the last one; the
    // operator cancels it.
    exporter->SetFileChooser([&](wxString* chosen, EExportFormat* format) {
        offered.emplace_back(*chosen, *format);
        return false;
    });
    m_panel->OnExportCommand();
    Settle();
    ASSERT_EQ(offered.size(), 2u);
    // With nothing remembered in the fresh configuration, KML is proposed first.
    EXPECT_EQ(offered[0].second, EExportFormat::Kml);
    EXPECT_EQ(offered[1].first, path);
    EXPECT_EQ(offered[1].second, EExportFormat::Gpx);
    // A cancelled choice starts no export, so the finish handler is not called a second time.
    EXPECT_EQ(results.size(), 1u);
}

TEST_F(TrackHistoryTest, ALongExportCanBeCancelledAndLeavesNoFile) {
    // One transaction for all rows; otherwise SQLite would commit each of the 200000 inserts on
    // its own, which is far slower.
    std::string sql = "BEGIN;";
    for (int i = 0; i < 200000; ++i) {
        // One fix a second from 2026-12-15 00:00:00 UTC; the last, i = 199999, falls on 2026-12-17
        // 07:33:19, well inside the typed range used below.
        sql += "INSERT INTO " + kTable +
               " (FixTime, Latitude, Longitude, Altitude, Velocity, Distance) VALUES "
               "(datetime(1797292800 + " +
               std::to_string(i) + ", 'unixepoch'), 50.5, 20.5, 100, 1, 0);";
    }
    m_file.Run(sql + "COMMIT;");
    m_panel->SetSelectedSerial(kSerial);
    Settle();
    m_panel->RangeBar()->Choose(CTrackRangeBar::Last7Days);
    CTrackExporter* exporter = m_panel->Exporter();
    const wxString path = m_dir.Path() + "/long.csv";
    exporter->SetFileChooser([&](wxString* chosen, EExportFormat* format) {
        *chosen = path;
        *format = EExportFormat::Csv;
        return true;
    });
    std::vector<ExportResult> results;
    exporter->SetFinishHandler([&](const ExportResult& result) { results.push_back(result); });
    // Cancelled as soon as it runs, as the dialog's Cancel button would.
    m_panel->RangeBar()->FromText()->ChangeValue("2026-12-01 00:00:00");
    m_panel->RangeBar()->ToText()->ChangeValue("2027-01-01 00:00:00");
    m_panel->RangeBar()->Choose(CTrackRangeBar::Typed);
    ASSERT_TRUE(RunUntil([&] { return !m_panel->IsLoading() && Rows() == 200000; }, 60000));
    bool started = false;
    bool progressShown = false;
    // Both states are read between the start and the cancel, in a single callback, so the event
    // loop cannot deliver the export's end in between. They are checked only after the result has
    // arrived.
    wxTheApp->CallAfter([&] {
        m_panel->OnExportCommand();
        started = exporter->IsRunning();
        progressShown = exporter->ProgressDialog() != nullptr;
        exporter->Cancel();
    });
    ASSERT_TRUE(RunUntil([&] { return !results.empty(); }, 60000));
    EXPECT_TRUE(started);
    EXPECT_TRUE(progressShown);
    EXPECT_EQ(results[0].status, ExportResult::EStatus::Cancelled);
    EXPECT_FALSE(exporter->IsRunning());
    EXPECT_EQ(exporter->ProgressDialog(), nullptr);
    wxArrayString files;
    // The trailing star also finds leftovers whose names merely begin with that of the target,
    // such as a partly written file beside it.
    wxDir::GetAllFiles(m_dir.Path(), &files, "long.csv*");
    EXPECT_TRUE(files.empty());
}

TEST_F(TrackHistoryTest, TheTimeColumnFitsATime) {
    wxListCtrl* list = m_panel->FixCtrl();
    // Measured in the list's own font, against a full time and the longest coordinate text: a
    // sign, three digits and six decimals.
    EXPECT_GT(list->GetColumnWidth(0), list->GetTextExtent("2026-12-31 23:59:59").x);
    EXPECT_GT(list->GetColumnWidth(2), list->GetTextExtent("-180.000000").x);
}

TEST(TrackThinning, PointsOnOnePixelDrawOnce) {
    std::vector<CGeoPoint> points;
    for (int i = 0; i < 86400; ++i) {
        // A day of fixes a second along a 10 km line, drawn 200 pixels wide.
        points.push_back({50.0f, 20.0f + static_cast<float>(i) * 0.14f / 86400});
    }
    const CTrackProjection projection(points, wxRect(0, 0, 200, 200));
    const std::vector<wxPoint> line = ThinnedLine(points, projection);
    EXPECT_LE(line.size(), 202u);
    // The lower bound catches thinning that drops whole stretches of the line rather than just
    // repeated pixels.
    EXPECT_GE(line.size(), 150u);
    // Both ends must survive the thinning, or the drawn track would stop short of its oldest or
    // newest fix.
    EXPECT_EQ(line.front(), projection.ToPixel(points.front()));
    EXPECT_EQ(line.back(), projection.ToPixel(points.back()));
}
