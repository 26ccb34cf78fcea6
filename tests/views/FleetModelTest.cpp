// The fleet model on either fix store: terminals with stored fixes are known
// from the start, terminals that leave turn offline and stay, stored fixes
// move them, alarms mark them, and observers hear of it all in few notices.
#include "views/FleetModel.h"

#include "GuiWait.h"
#include "LogCapture.h"
#include "StoreUnderTest.h"
#include "server/ClientDeviceCollection.h"
#include "store/FixStatements.h"
#include "tests/store/ScopedWorkDir.h"

#include <gtest/gtest.h>
#include <wx/time.h>

#include <set>
#include <vector>

namespace {

constexpr uint32_t kFixTime = 1700000000; // 2023-11-14 22:13:20 UTC

// Every test runs once for each store kind. The fixture plays the roles around the model: it
// stores fixes, logs terminals in through the registry, and keeps each notice as a set of serials.
class FleetModelTest : public testing::TestWithParam<EStoreKind> {
protected:
    void SetUp() override {
        ASSERT_EQ(m_store.Error(), "");
        ASSERT_TRUE(m_store.Store().Open());
        // Registered before the tests give the model a database, so the notice about the stored
        // terminals is recorded as well.
        m_observer = m_model.Observe(
            [this](const std::set<uint32_t>& changed) { m_notices.push_back(changed); });
    }

    // Stores fixes whose latitudes are their numbers, the last one newest.
    void StoreFixes(uint32_t serial, int count, uint32_t time = kFixTime) {
        CFixStore& db = m_store.Store();
        // Called again for a terminal that already has a table, this has to succeed and keep what
        // is stored.
        ASSERT_TRUE(db.CreateFixTable(FixTableName(serial)));
        std::vector<xGpsFix_t> fixes;
        for (int i = 1; i <= count; ++i) {
            // Times count up from time + 1 along with the latitudes: StoreFixes(42, 5) leaves the
            // newest fix at kFixTime + 5 and latitude 5, so one look tells which fix the model
            // took.
            fixes.push_back(xGpsFix_t{time + static_cast<uint32_t>(i), static_cast<float>(i), 21.5f,
                                      100, 10, 0});
        }
        ASSERT_TRUE(db.InsertFixes(FixTableName(serial), fixes.data(), count));
    }

    // The registry does not tell the model by itself here; RegistryChanged() must follow each
    // change to it.
    void LogIn(int slot, uint32_t serial, unsigned fwVersion) {
        CClientDeviceItem item;
        item.m_index = slot;
        item.m_serial = serial;
        item.m_fwVersion = fwVersion;
        m_registry.AddItem(item);
        m_model.RegistryChanged();
    }

    // Runs the event loop until the model has no work left. Notices reach the observer during this
    // time, so tests call it before they look at m_notices.
    bool Settled() {
        return RunUntil([this] { return m_model.IsSettled(); });
    }

    // Keeps the model's own order, so tests can check where a new terminal is placed.
    std::vector<uint32_t> Serials() const {
        std::vector<uint32_t> serials;
        for (const CFleetTerminal& terminal : m_model.Terminals()) {
            serials.push_back(terminal.serial);
        }
        return serials;
    }

    CLogCapture m_log;
    CScopedWorkDir m_dir;
    CStoreUnderTest m_store{GetParam()};
    CClientDeviceCollection m_registry;
    // Declared after the store and the registry, both of which it uses, so it is destroyed before
    // either of them.
    CFleetModel m_model{m_registry};
    int m_observer = 0;
    std::vector<std::set<uint32_t>> m_notices;
};

} // namespace

TEST_P(FleetModelTest, StoredTerminalsAreKnownAtStartAndLoggedInOnesJoinThem) {
    StoreFixes(42, 5);
    StoreFixes(7, 1, kFixTime + 100);
    m_model.SetDatabase(&m_store.Store(), false);
    ASSERT_TRUE(Settled());
    // 42 was stored first, yet 7 comes first: terminals found in the store are listed by serial.
    EXPECT_EQ(Serials(), (std::vector<uint32_t>{7, 42}));
    const CFleetTerminal* stored = m_model.Find(42);
    ASSERT_NE(stored, nullptr);
    EXPECT_FALSE(stored->online);
    // Zero means that the model never saw the terminal leave, so there is no time to show.
    EXPECT_EQ(stored->offlineSinceUs, 0);
    EXPECT_TRUE(stored->hasFix);
    EXPECT_EQ(stored->fixTime, kFixTime + 5);
    EXPECT_DOUBLE_EQ(stored->latitude, 5);
    EXPECT_DOUBLE_EQ(stored->longitude, 21.5);
    // The store holds the speed in knots and the model gives km/h: 10 knots times 1.852 is 18.52.
    // The tolerance is for the float in between.
    EXPECT_NEAR(stored->speedKmh, 18.52, 1e-4);
    EXPECT_EQ(stored->fwVersion, 0u);
    EXPECT_EQ(m_model.Find(7)->fixTime, kFixTime + 101);
    EXPECT_EQ(m_model.Find(99), nullptr);
    ASSERT_EQ(m_notices.size(), 1u);
    EXPECT_EQ(m_notices[0], (std::set<uint32_t>{7, 42}));

    // A stored terminal logs in; a new one without fixes joins at the end.
    LogIn(3, 42, 123);
    LogIn(0, 500, 204);
    ASSERT_TRUE(Settled());
    // A terminal that joins later goes to the end, and one that was known keeps its place. Logging
    // in adds to the entry of 42 and leaves its stored fix alone.
    EXPECT_EQ(Serials(), (std::vector<uint32_t>{7, 42, 500}));
    EXPECT_TRUE(m_model.Find(42)->online);
    EXPECT_EQ(m_model.Find(42)->fwVersion, 123u);
    EXPECT_TRUE(m_model.Find(42)->hasFix);
    EXPECT_TRUE(m_model.Find(500)->online);
    EXPECT_FALSE(m_model.Find(500)->hasFix);
    // Both logins came before the loop ran again, so they are told in a single notice, the second
    // one in all.
    ASSERT_EQ(m_notices.size(), 2u);
    EXPECT_EQ(m_notices[1], (std::set<uint32_t>{42, 500}));
}

TEST_P(FleetModelTest, ATerminalThatLeavesTurnsOfflineAndKeepsItsEntry) {
    m_model.SetDatabase(&m_store.Store(), false);
    LogIn(0, 100, 101);
    LogIn(1, 200, 102);
    ASSERT_TRUE(Settled());
    // Taken just before the removal; with the reading after it, this brackets the time the model
    // may record, so no fixed tolerance is needed.
    const int64_t beforeUs = wxGetUTCTimeUSec().GetValue();
    m_registry.RemoveItem(1);
    m_model.RegistryChanged();
    ASSERT_TRUE(Settled());
    EXPECT_EQ(Serials(), (std::vector<uint32_t>{100, 200}));
    // This pointer is used again after the terminal has logged back in. That works because the
    // model updates the existing entry in place and does not replace it.
    const CFleetTerminal* left = m_model.Find(200);
    EXPECT_FALSE(left->online);
    EXPECT_GE(left->offlineSinceUs, beforeUs);
    EXPECT_LE(left->offlineSinceUs, wxGetUTCTimeUSec().GetValue());
    EXPECT_EQ(left->fwVersion, 102u); // as it was when it left
    EXPECT_TRUE(m_model.Find(100)->online);
    EXPECT_EQ(m_notices.back(), (std::set<uint32_t>{200}));

    // Back again in another slot: online, no longer offline since then.
    LogIn(5, 200, 103);
    ASSERT_TRUE(Settled());
    EXPECT_TRUE(left->online);
    EXPECT_EQ(left->offlineSinceUs, 0);
    EXPECT_EQ(left->fwVersion, 103u);

    // The link goes (the registry is emptied): every terminal is offline.
    m_registry.Clear();
    m_model.RegistryChanged();
    ASSERT_TRUE(Settled());
    for (const CFleetTerminal& terminal : m_model.Terminals()) {
        EXPECT_FALSE(terminal.online) << terminal.serial;
        EXPECT_GT(terminal.offlineSinceUs, 0) << terminal.serial;
    }
}

TEST_P(FleetModelTest, StoredFixesMoveOnlyTheTerminalsTheWriterNames) {
    StoreFixes(42, 2);
    StoreFixes(43, 2);
    m_model.SetDatabase(&m_store.Store(), false);
    ASSERT_TRUE(Settled());
    // Drops the notice about the initial load, so the count below covers only what FixesStored
    // causes.
    m_notices.clear();
    StoreFixes(42, 9, kFixTime + 1000);
    StoreFixes(43, 9, kFixTime + 1000);
    StoreFixes(44, 1, kFixTime + 1000);
    // 43 has new fixes too but is left out on purpose: the model rereads only the named terminals
    // and relies on the writer to name each one it stored for. 44 is new to the model and is
    // added.
    m_model.FixesStored({42, 44});
    ASSERT_TRUE(Settled());
    EXPECT_EQ(m_model.Find(42)->fixTime, kFixTime + 1009);
    EXPECT_DOUBLE_EQ(m_model.Find(42)->latitude, 9);
    EXPECT_EQ(m_model.Find(43)->fixTime, kFixTime + 2); // not named: not read again
    EXPECT_TRUE(m_model.Find(44)->hasFix);
    ASSERT_EQ(m_notices.size(), 1u);
    EXPECT_EQ(m_notices[0], (std::set<uint32_t>{42, 44}));
    // A named terminal without a table changes nothing.
    m_model.FixesStored({777});
    ASSERT_TRUE(Settled());
    EXPECT_EQ(m_model.Find(777), nullptr);
}

TEST_P(FleetModelTest, AlarmsMarkTheirTerminalsUntilAcknowledged) {
    m_model.SetDatabase(&m_store.Store(), false);
    LogIn(0, 100, 101);
    ASSERT_TRUE(Settled());
    m_model.SetAlarmSerials({100, 300});
    ASSERT_TRUE(Settled());
    EXPECT_TRUE(m_model.Find(100)->alarm);
    ASSERT_NE(m_model.Find(300), nullptr); // an alarm alone makes it known
    EXPECT_TRUE(m_model.Find(300)->alarm);
    EXPECT_FALSE(m_model.Find(300)->online);
    EXPECT_EQ(m_notices.back(), (std::set<uint32_t>{100, 300}));
    // The call replaces the whole set of alarms, so leaving 100 out is what acknowledges it. The
    // notice names 100 alone, as nothing changed for 300.
    m_model.SetAlarmSerials({300});
    ASSERT_TRUE(Settled());
    EXPECT_FALSE(m_model.Find(100)->alarm);
    EXPECT_EQ(m_notices.back(), (std::set<uint32_t>{100}));
}

TEST_P(FleetModelTest, ManyChangesReachObserversInOneNoticeAndUnobservedOnesHearNothing) {
    m_model.SetDatabase(&m_store.Store(), false);
    ASSERT_TRUE(Settled());
    m_notices.clear();
    int otherNotices = 0;
    const int other = m_model.Observe([&](const std::set<uint32_t>&) { ++otherNotices; });
    for (int i = 0; i < 1000; ++i) {
        // The slots repeat after 200, so five terminals in turn use each one. The model still
        // knows all thousand, since it looks at the registry after every login.
        LogIn(i % 200, 10000 + static_cast<uint32_t>(i), 100);
    }
    ASSERT_TRUE(Settled());
    EXPECT_EQ(m_model.Terminals().size(), 1000u);
    // The loop did not run between the logins, so the model gathers their serials into one set and
    // each observer is called once, not a thousand times.
    ASSERT_EQ(m_notices.size(), 1u);
    EXPECT_EQ(m_notices[0].size(), 1000u);
    EXPECT_EQ(otherNotices, 1);
    // The observer is taken off by the number that Observe returned. Its function refers to a
    // local variable of this test, so it must not stay registered after the end.
    m_model.Unobserve(other);
    m_registry.Clear();
    m_model.RegistryChanged();
    ASSERT_TRUE(Settled());
    EXPECT_EQ(otherNotices, 1);
    EXPECT_EQ(m_notices.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(BothStores, FleetModelTest,
                         testing::Values(EStoreKind::SQLite, EStoreKind::PostgreSQL),
                         [](const testing::TestParamInfo<EStoreKind>& info) {
                             // Names each run after its store kind, so a failure shows which store
                             // it happened on.
                             return StoreKindName(info.param);
                         });
