// The "GPS track" page reads the same track and terminal list from either
// fix store: one table of cases, run on gps.db and on a PostgreSQL database.
#include "views/GpsFixPanel.h"

#include "GuiWait.h"
#include "LogCapture.h"
#include "StoreUnderTest.h"
#include "store/FixStatements.h"
#include "store/PgConnection.h"
#include "tests/store/ScopedWorkDir.h"
#include "views/CommandIds.h"
#include "views/GpsFixCtrl.h"
#include "views/TrackRangeBar.h"

#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/textctrl.h>

#include <gtest/gtest.h>

#include <functional>

namespace {

class GpsFixPanelStoresTest : public testing::TestWithParam<EStoreKind> {
protected:
    void SetUp() override {
        ASSERT_EQ(m_store.Error(), "");
        ASSERT_TRUE(m_store.Store().Open());
        m_frame = new wxFrame(nullptr, wxID_ANY, "track", wxDefaultPosition, wxSize(800, 500));
        m_panel = new CGpsFixPanel(m_frame, ID_FIX_PANEL);
        m_panel->SetDatabase(&m_store.Store());
    }
    void TearDown() override { delete m_frame; }

    void Store(uint32_t serial, int count) {
        CFixStore& db = m_store.Store();
        ASSERT_TRUE(db.CreateFixTable(FixTableName(serial)));
        std::vector<xGpsFix_t> fixes;
        for (int i = 1; i <= count; ++i) {
            fixes.push_back(xGpsFix_t{static_cast<uint32_t>(i), 52.2297f, 21.0122f,
                                      static_cast<float>(i), 3, 0});
        }
        ASSERT_TRUE(db.InsertFixes(FixTableName(serial), fixes.data(), count));
    }

    // Loads as the commands do and waits until the rows are shown.
    void Load(uint32_t serial, bool openMap = false) {
        m_panel->LoadFixes(serial, openMap);
        ASSERT_TRUE(RunUntil([this] { return !m_panel->IsLoading(); }));
    }
    int Rows() { return m_panel->FixCtrl()->GetItemCount(); }

    CLogCapture m_log;
    CScopedWorkDir m_dir;
    CStoreUnderTest m_store{GetParam()};
    wxFrame* m_frame = nullptr;
    CGpsFixPanel* m_panel = nullptr;
};

// Asks the page while another client holds terminals 42's and 43's fix
// tables locked: passes when the window answered meanwhile and the page was
// still reading. The lock is gone when it returns.
testing::AssertionResult AnswersWhileLocked(CStoreUnderTest& store, CGpsFixPanel& panel,
                                            const std::function<void()>& ask) {
    CPgConnection locker;
    if (!locker.Connect(store.Params(), nullptr) || !locker.Exec("BEGIN").Ok() ||
        !locker.Exec("LOCK TABLE gpsfix000042, gpsfix000043 IN ACCESS EXCLUSIVE MODE").Ok()) {
        return testing::AssertionFailure() << "the tables could not be locked";
    }
    ask();
    const bool answered = RunQueued();
    const bool loading = panel.IsLoading();
    locker.Exec("ROLLBACK");
    if (!answered || !loading) {
        return testing::AssertionFailure()
               << "window answered: " << answered << ", page reading: " << loading;
    }
    return testing::AssertionSuccess();
}

} // namespace

TEST_P(GpsFixPanelStoresTest, ShowsTheNewestFixesAndListsTheTerminals) {
    Store(32395, 500);
    Store(42, 3);
    Load(32395, false);
    ASSERT_EQ(Rows(), CGpsFixPanel::kTrackRows);
    ASSERT_EQ(m_panel->Fixes().size(), 300u);
    EXPECT_FLOAT_EQ(m_panel->Fixes().front().altitude, 201);
    EXPECT_FLOAT_EQ(m_panel->Fixes().back().altitude, 500);
    EXPECT_EQ(m_panel->FixCtrl()->GetItemText(0, 0), "1970-01-01 00:03:21");
    EXPECT_EQ(m_panel->FixCtrl()->GetItemText(0, 1), "52.229698");
    wxChoice* choice = m_panel->TerminalChoice();
    ASSERT_EQ(choice->GetCount(), 2u);
    EXPECT_EQ(choice->GetString(0), "000042");
    EXPECT_EQ(choice->GetString(1), "032395");

    // A terminal without fixes leaves the list as it was.
    Load(777, false);
    EXPECT_EQ(Rows(), CGpsFixPanel::kTrackRows);
    Load(42, false);
    EXPECT_EQ(Rows(), 3);
}

// Another client holds a terminal's table locked: the page's read waits
// for it on its worker, the window goes on answering, and of two loads
// asked for meanwhile only the newer is shown once the lock goes.
TEST(GpsFixPanelLockTest, ALockedTableHoldsUpTheLoadNotTheWindow) {
    CLogCapture log;
    CScopedWorkDir dir;
    CStoreUnderTest store(EStoreKind::PostgreSQL);
    ASSERT_EQ(store.Error(), "");
    ASSERT_TRUE(store.Store().Open());
    for (const auto& [serial, count] : {std::pair<uint32_t, int>{42, 3}, {43, 5}}) {
        ASSERT_TRUE(store.Store().CreateFixTable(FixTableName(serial)));
        const std::vector<xGpsFix_t> fixes(static_cast<size_t>(count),
                                           xGpsFix_t{1, 52.2297f, 21.0122f, 1, 3, 0});
        ASSERT_TRUE(store.Store().InsertFixes(FixTableName(serial), fixes.data(), count));
    }
    auto* frame = new wxFrame(nullptr, wxID_ANY, "track", wxDefaultPosition, wxSize(800, 500));
    std::unique_ptr<wxFrame, void (*)(wxFrame*)> owner(frame, [](wxFrame* f) { delete f; });
    auto* panel = new CGpsFixPanel(frame, ID_FIX_PANEL);
    panel->SetDatabase(&store.Store());

    EXPECT_TRUE(AnswersWhileLocked(store, *panel, [panel] {
        panel->LoadFixes(42, false);
        panel->LoadFixes(43, false);
    }));
    ASSERT_TRUE(RunUntil([&] { return !panel->IsLoading(); }));
    EXPECT_EQ(panel->FixCtrl()->GetItemCount(), 5);
    EXPECT_EQ(log.Count("nrecords= "), 1);
}

// Another client holds the fix tables locked: whatever makes the page read
// a track (a terminal selected, fixes stored for the one shown, a range)
// waits on the page's worker while the window goes on answering, and the
// read is shown once the lock goes.
TEST(GpsFixPanelLockTest, EveryTrackReadOfALockedTableWaitsOnTheWorker) {
    // The typed range is read as local time.
    setenv("TZ", "UTC", 1);
    tzset();
    CLogCapture log;
    CScopedWorkDir dir;
    CStoreUnderTest store(EStoreKind::PostgreSQL);
    ASSERT_EQ(store.Error(), "");
    CFixStore& db = store.Store();
    ASSERT_TRUE(db.Open());
    const auto storeFixes = [&db](uint32_t serial, int count) {
        ASSERT_TRUE(db.CreateFixTable(FixTableName(serial)));
        const std::vector<xGpsFix_t> fixes(static_cast<size_t>(count),
                                           xGpsFix_t{1, 52.2297f, 21.0122f, 1, 3, 0});
        ASSERT_TRUE(db.InsertFixes(FixTableName(serial), fixes.data(), count));
    };
    storeFixes(42, 3);
    storeFixes(43, 5);
    auto* frame = new wxFrame(nullptr, wxID_ANY, "track", wxDefaultPosition, wxSize(800, 500));
    std::unique_ptr<wxFrame, void (*)(wxFrame*)> owner(frame, [](wxFrame* f) { delete f; });

    struct Case {
        const char* name;
        // Before the lock: the page shows terminal 43's newest fixes.
        std::function<void(CGpsFixPanel& panel)> before;
        std::function<void(CGpsFixPanel& panel)> ask;
        uint32_t shown;
        size_t choices;
    };
    const Case cases[] = {
        {"a terminal selected", [](CGpsFixPanel&) {},
         [](CGpsFixPanel& panel) { panel.SetSelectedSerial(42); }, 42, 2},
        // A new terminal's first fixes join the choice as well.
        {"fixes stored",
         [&](CGpsFixPanel&) {
             storeFixes(43, 2);
             storeFixes(44, 1);
         },
         [](CGpsFixPanel& panel) {
             panel.OnFixesStored({43, 44});
         },
         43, 3},
        {"a range chosen", [](CGpsFixPanel&) {},
         [](CGpsFixPanel& panel) {
             panel.RangeBar()->FromText()->ChangeValue("1970-01-01 00:00:00");
             panel.RangeBar()->ToText()->ChangeValue("1970-01-02 00:00:00");
             panel.RangeBar()->Choose(CTrackRangeBar::Typed);
         },
         43, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* panel = new CGpsFixPanel(frame, wxID_ANY);
        panel->SetDatabase(&db);
        panel->SetSelectedSerial(43);
        ASSERT_TRUE(RunUntil([&] { return !panel->IsLoading(); }));
        c.before(*panel);
        EXPECT_TRUE(AnswersWhileLocked(store, *panel, [&] { c.ask(*panel); }));
        ASSERT_TRUE(RunUntil([&] { return !panel->IsLoading(); }));
        EXPECT_EQ(static_cast<size_t>(panel->FixCtrl()->GetItemCount()), store.Count(c.shown));
        EXPECT_EQ(panel->TerminalChoice()->GetCount(), c.choices);
        panel->Destroy();
        ASSERT_TRUE(RunQueued());
    }
    unsetenv("TZ");
    tzset();
}

INSTANTIATE_TEST_SUITE_P(BothStores, GpsFixPanelStoresTest,
                         testing::Values(EStoreKind::SQLite, EStoreKind::PostgreSQL),
                         [](const testing::TestParamInfo<EStoreKind>& info) {
                             return StoreKindName(info.param);
                         });
