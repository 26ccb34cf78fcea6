// The fleet on the map, on either fix store: three terminals' markers sit
// where their newest fixes are and move as they report, coloured by state;
// a click on a marker selects its terminal, a drag or a click beside the
// markers does not, and a terminal selected elsewhere is centred.
#include "views/FleetPage.h"

#include "GuiWait.h"
#include "LogCapture.h"
#include "Pointer.h"
#include "StoreUnderTest.h"
#include "server/ClientDeviceCollection.h"
#include "store/FixStatements.h"
#include "tests/store/ScopedWorkDir.h"
#include "views/FleetModel.h"
#include "views/FleetOverlay.h"
#include "views/TileDownloadBar.h"
#include "views/TileMap.h"
#include "views/TrackSettings.h"
#include "views/TrackView.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/confbase.h>
#include <wx/frame.h>

#include <vector>

namespace {

constexpr uint32_t kFixTime = 1700000000;

// The page stands in a real frame, and the tests read marker places and colours back from the
// map's pixels. Terminals come from the store and the registry through the model, as in the
// program.
class FleetPageTest : public testing::TestWithParam<EStoreKind> {
protected:
    void SetUp() override {
        ASSERT_EQ(m_store.Error(), "");
        ASSERT_TRUE(m_store.Store().Open());
        m_frame = new wxFrame(nullptr, wxID_ANY, "fleet", wxDefaultPosition, wxSize(900, 600));
        m_page = new CFleetPage(m_frame, wxID_ANY, m_model);
        // Records each selection that the page reports, so tests can tell a click by the user from
        // a selection made through SelectTerminal.
        m_page->SetSelectHandler([this](uint32_t serial) { m_selected.push_back(serial); });
        m_frame->Show();
    }
    void TearDown() override {
        // Deleted directly, so the page is gone while the model it watches still exists. A map may
        // still be finishing its work after that, and the wait keeps it from running into the next
        // test.
        delete m_frame;
        EXPECT_TRUE(RunUntil([] { return CTileMap::MapsWindingDown() == 0; }));
    }

    // The coordinates are narrowed to float, so tests compare pixels with a small tolerance. A
    // second call for the same serial adds a fix to its existing table.
    void StoreFix(uint32_t serial, double latitude, double longitude, uint32_t time) {
        CFixStore& db = m_store.Store();
        ASSERT_TRUE(db.CreateFixTable(FixTableName(serial)));
        xGpsFix_t fix{time, static_cast<float>(latitude), static_cast<float>(longitude), 100, 10,
                      0};
        ASSERT_TRUE(db.InsertFixes(FixTableName(serial), &fix, 1));
    }
    void LogIn(int slot, uint32_t serial) {
        CClientDeviceItem item;
        item.m_index = slot;
        item.m_serial = serial;
        item.m_fwVersion = 100;
        m_registry.AddItem(item);
        m_model.RegistryChanged();
    }
    // The model has told the page all it knows, and the map has its size.
    testing::AssertionResult Shown(size_t markers) {
        // A settled model is not enough: until the map has a real size and has zoomed in on the
        // fleet, marker pixels mean nothing. The width and zoom limits tell a laid out, fitted map
        // from a fresh one.
        if (RunUntil([&] {
                return m_model.IsSettled() && m_page->Overlay().Markers().size() == markers &&
                       m_page->Map()->MapSize().x > 100 && m_page->Map()->Zoom() > 3;
            })) {
            return testing::AssertionSuccess();
        }
        // Gives the number of markers found, which tells a missing terminal from a map that was
        // not ready.
        return testing::AssertionFailure() << m_page->Overlay().Markers().size() << " markers";
    }
    // The pixel holds only for the current view. After the map has been dragged, centred or fitted
    // it must be asked for again.
    wxPoint MarkerPixel(uint32_t serial) {
        const CFleetMarker* marker = m_page->Overlay().Find(serial);
        EXPECT_NE(marker, nullptr) << serial;
        return marker == nullptr ? wxPoint() : m_page->Map()->ScreenPixel(marker->position);
    }
    wxColour PixelAt(const wxPoint& pixel) { return m_page->Map()->PixelAt(pixel); }
    void Press(const wxPoint& down, const wxPoint& up) {
        PressLeftButton(m_page->Map()->Widget(), down, up);
    }

    CLogCapture m_log;
    CScopedWorkDir m_dir;
    CStoreUnderTest m_store{GetParam()};
    CClientDeviceCollection m_registry;
    CFleetModel m_model{m_registry};
    wxFrame* m_frame = nullptr;
    CFleetPage* m_page = nullptr;
    std::vector<uint32_t> m_selected;
};

} // namespace

TEST_P(FleetPageTest, MarkersOfThreeTerminalsSitOnTheirFixesAndMoveAsTheyReport) {
    // 100 and 200 log in below, while 300 is known from its stored fix alone. That is why 300 is
    // expected in the offline colour throughout.
    const std::vector<std::pair<uint32_t, CGeoPoint>> terminals = {
        {100, {52.200, 21.000}}, {200, {52.210, 21.020}}, {300, {52.220, 21.010}}};
    for (const auto& [serial, at] : terminals) {
        StoreFix(serial, at.latitude, at.longitude, kFixTime);
    }
    LogIn(0, 100);
    LogIn(1, 200);
    m_model.SetDatabase(&m_store.Store(), false);
    ASSERT_TRUE(Shown(3));
    std::vector<wxPoint> before;
    for (const auto& [serial, at] : terminals) {
        const wxPoint pixel = MarkerPixel(serial);
        // All three fitted into view, each in its state's colour.
        EXPECT_TRUE(wxRect(m_page->Map()->MapSize()).Contains(pixel)) << serial;
        EXPECT_EQ(PixelAt(pixel), CFleetOverlay::Colour(serial == 300 ? EMarkerState::Offline
                                                                      : EMarkerState::Online))
            << serial;
        before.push_back(pixel);
    }

    // Each reports a fix a little further east; the writer's notice moves
    // the markers there.
    const int updates = m_page->Updates();
    for (const auto& [serial, at] : terminals) {
        // Only the longitude changes, so on the map each marker must move right and keep its
        // height. The later time makes this the newest fix.
        StoreFix(serial, at.latitude, at.longitude + 0.004, kFixTime + 60);
    }
    m_model.FixesStored({100, 200, 300});
    // Waits for the marker itself to move, not only for the model, because the page follows the
    // model's notice.
    ASSERT_TRUE(RunUntil([&] { return m_model.IsSettled() && MarkerPixel(300).x > before[2].x; }));
    EXPECT_GT(m_page->Updates(), updates);
    for (size_t i = 0; i < terminals.size(); ++i) {
        const wxPoint pixel = MarkerPixel(terminals[i].first);
        EXPECT_GT(pixel.x, before[i].x + 5) << terminals[i].first;
        EXPECT_NEAR(pixel.y, before[i].y, 1) << terminals[i].first;
        EXPECT_EQ(PixelAt(pixel),
                  CFleetOverlay::Colour(terminals[i].first == 300 ? EMarkerState::Offline
                                                                  : EMarkerState::Online));
    }
}

TEST_P(FleetPageTest, AMarkerTakesTheColourOfItsTerminalsState) {
    StoreFix(100, 52.2, 21.0, kFixTime);
    m_model.SetDatabase(&m_store.Store(), false);
    // One change and the state expected after it; the text names the step in a failure message.
    struct Step {
        const char* what;
        std::function<void()> change;
        EMarkerState state;
    };
    // The steps build on each other and must run in this order. The fourth shows that an alarm
    // outlasts the login: the terminal has left, yet its marker stays in the alarm colour until
    // the alarm is acknowledged and offline shows through.
    const std::vector<Step> steps = {
        {"stored only", [] {}, EMarkerState::Offline},
        {"logged in", [this] { LogIn(0, 100); }, EMarkerState::Online},
        {"alarm", [this] { m_model.SetAlarmSerials({100}); }, EMarkerState::Alarm},
        {"left with the alarm",
         [this] {
             m_registry.RemoveItem(0);
             m_model.RegistryChanged();
         },
         EMarkerState::Alarm},
        {"alarm acknowledged", [this] { m_model.SetAlarmSerials({}); }, EMarkerState::Offline},
    };
    for (const Step& step : steps) {
        step.change();
        ASSERT_TRUE(Shown(1)) << step.what;
        EXPECT_EQ(m_page->Overlay().Markers().front().state, step.state) << step.what;
        EXPECT_EQ(PixelAt(MarkerPixel(100)), CFleetOverlay::Colour(step.state)) << step.what;
    }
}

TEST_P(FleetPageTest, AClickOnAMarkerSelectsItsTerminalAndASelectionIsCentred) {
    StoreFix(100, 52.200, 21.000, kFixTime);
    StoreFix(200, 52.210, 21.020, kFixTime);
    m_model.SetDatabase(&m_store.Store(), false);
    ASSERT_TRUE(Shown(2));
    const wxPoint marker = MarkerPixel(200);

    // Beside every marker, and a drag that starts on one: no selection.
    Press(marker + wxPoint(0, 30), marker + wxPoint(0, 30));
    Press(marker, marker + wxPoint(40, 0));
    EXPECT_TRUE(m_selected.empty());
    ASSERT_TRUE(Shown(2));

    // The drag may have moved the map by its 40 pixels, so the old pixel can no longer be used.
    const wxPoint moved = MarkerPixel(200);
    // Two pixels off the centre and with a pixel of movement between down and up: small slips like
    // these still count as a click on the marker.
    Press(moved + wxPoint(2, -2), moved + wxPoint(3, -2));
    EXPECT_EQ(m_selected, std::vector<uint32_t>{200});
    EXPECT_EQ(m_page->SelectedTerminal(), 200u);
    // The ring of radius 12 passes 12 pixels left of the marker.
    EXPECT_EQ(PixelAt(moved - wxPoint(12, 0)), CTrackView::kSelectedFix);

    // Selected elsewhere (the terminal list): the map centres on it.
    m_page->SelectTerminal(100);
    // Computed from the current map size, since the window system may not give the frame exactly
    // the size it asked for.
    const wxPoint centre(m_page->Map()->MapSize().x / 2, m_page->Map()->MapSize().y / 2);
    const wxPoint selected = MarkerPixel(100);
    EXPECT_NEAR(selected.x, centre.x, 2);
    EXPECT_NEAR(selected.y, centre.y, 2);
    EXPECT_EQ(PixelAt(selected - wxPoint(12, 0)), CTrackView::kSelectedFix);
    // Still the one entry from the click. SelectTerminal does not call the select handler, so a
    // selection that comes from the terminal list is not sent back to it.
    EXPECT_EQ(m_selected, std::vector<uint32_t>{200});
}

TEST_P(FleetPageTest, FitFleetBringsATerminalFarAwayIntoView) {
    StoreFix(100, 52.200, 21.000, kFixTime);
    m_model.SetDatabase(&m_store.Store(), false);
    ASSERT_TRUE(Shown(1));
    // A terminal reporting far away later leaves the view where it was.
    StoreFix(200, 52.600, 21.900, kFixTime);
    LogIn(0, 200);
    m_model.FixesStored({200});
    ASSERT_TRUE(Shown(2));
    const wxRect view(m_page->Map()->MapSize());
    // The marker exists, as Shown(2) has proved, but its pixel lies outside the map: only the
    // first fleet is fitted by itself, and later reports do not take the view away from the user.
    EXPECT_FALSE(view.Contains(MarkerPixel(200)));

    ASSERT_TRUE(m_page->FitButton()->IsEnabled());
    wxCommandEvent click(wxEVT_BUTTON, m_page->FitButton()->GetId());
    // The handler runs inside this call and the new view applies at once, so the pixels are read
    // without a wait.
    m_page->FitButton()->GetEventHandler()->ProcessEvent(click);
    EXPECT_TRUE(view.Contains(MarkerPixel(100)));
    EXPECT_TRUE(view.Contains(MarkerPixel(200)));
}

TEST_P(FleetPageTest, WithoutTilesThePageSaysWhereToSwitchThemOn) {
    StoreFix(100, 52.2, 21.0, kFixTime);
    m_model.SetDatabase(&m_store.Store(), false);
    ASSERT_TRUE(Shown(1));
    CTileSettings settings = CTileSettings::Load(wxConfigBase::Get());
    settings.useTiles = false;
    // ApplyTileSettings() takes no arguments and reads the configuration, so the change has to be
    // saved before the call.
    settings.Save(wxConfigBase::Get());
    m_page->ApplyTileSettings();
    // Without tiles there is no map object at all. Code that uses Map() has to check for null, and
    // the fixture's helpers cannot be used until tiles are on again.
    EXPECT_EQ(m_page->Map(), nullptr);
    EXPECT_FALSE(m_page->FitButton()->IsEnabled());
    EXPECT_FALSE(m_page->DownloadBar()->Button()->IsEnabled());

    // Switched on again: a new map, the fleet fitted into it.
    settings.useTiles = true;
    // The configuration object is shared by the whole process, so this also leaves tiles switched
    // on when the test ends.
    settings.Save(wxConfigBase::Get());
    m_page->ApplyTileSettings();
    ASSERT_NE(m_page->Map(), nullptr);
    EXPECT_TRUE(m_page->DownloadBar()->Button()->IsEnabled());
    // The new map starts without a size or a fitted view, so the wait is needed again before any
    // marker pixel is read.
    ASSERT_TRUE(Shown(1));
    EXPECT_TRUE(wxRect(m_page->Map()->MapSize()).Contains(MarkerPixel(100)));
}

INSTANTIATE_TEST_SUITE_P(BothStores, FleetPageTest,
                         testing::Values(EStoreKind::SQLite, EStoreKind::PostgreSQL),
                         [](const testing::TestParamInfo<EStoreKind>& info) {
                             // The store kind becomes part of the test name, so the two runs can
                             // be told apart and filtered.
                             return StoreKindName(info.param);
                         });
