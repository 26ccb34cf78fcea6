// Terminals at the station's internal server on the "Fleet" page: their
// markers follow their reports, a click on one selects it in the terminal
// list, a selection in the list centres the map on it, and a terminal that
// leaves turns grey.
#include "Pointer.h"
#include "StationFixture.h"
#include "protocol/PacketTypes.h"
#include "tests/server/TestTerminal.h"
#include "views/CommandIds.h"
#include "views/DevListCtrl.h"
#include "views/FleetOverlay.h"
#include "views/FleetPage.h"
#include "views/TileMap.h"

#include <cmath>
#include <memory>
#include <string>

namespace {

struct CSimulated {
    uint32_t serial;
    float latitude;
    float longitude;
};

const CSimulated kTerminals[] = {
    {100, 52.200f, 21.000f}, {200, 52.210f, 21.020f}, {300, 52.220f, 21.010f}};

class CFleetMapTest : public CStationFixture {
protected:
    void Report(CTestTerminal& terminal, uint32_t time, float latitude, float longitude) {
        ASSERT_TRUE(terminal.SendFixes({{time, latitude, longitude, 80, 3, 0}}));
        ASSERT_EQ(terminal.ReadAck(kHangGuardMs), ACK_CODE_FIX);
    }
    CFleetPage* Page() { return Frame()->m_fleetPage; }
    // The page shows the terminal's marker there, in that state.
    testing::AssertionResult Shows(uint32_t serial, float latitude, float longitude,
                                   EMarkerState state) {
        if (RunUntil([&] {
                const CFleetMarker* marker = Page()->Overlay().Find(serial);
                return marker != nullptr && std::abs(marker->position.latitude - latitude) < 1e-5 &&
                       std::abs(marker->position.longitude - longitude) < 1e-5 &&
                       marker->state == state;
            })) {
            return testing::AssertionSuccess();
        }
        return testing::AssertionFailure() << "no marker of " << serial << " there";
    }
    wxPoint Pixel(uint32_t serial) {
        return Page()->Map()->ScreenPixel(Page()->Overlay().Find(serial)->position);
    }
};

} // namespace

TEST_F(CFleetMapTest, SimulatedTerminalsMoveAndAreSelectedFromTheMapAndTheList) {
    int port = 0;
    ASSERT_NO_FATAL_FAILURE(StartWithInternalServer({100, 200, 300}, port));
    Command(ID_FLEET);
    std::vector<std::unique_ptr<CTestTerminal>> terminals;
    for (const CSimulated& simulated : kTerminals) {
        auto terminal = std::make_unique<CTestTerminal>();
        ASSERT_TRUE(terminal->Connect(port));
        ASSERT_TRUE(
            terminal->SendLogin(simulated.serial, "pass" + std::to_string(simulated.serial)));
        ASSERT_EQ(terminal->ReadAck(kHangGuardMs), ACK_CODE_AUTH);
        ASSERT_NO_FATAL_FAILURE(Report(*terminal, 100, simulated.latitude, simulated.longitude));
        terminals.push_back(std::move(terminal));
    }
    for (const CSimulated& simulated : kTerminals) {
        EXPECT_TRUE(
            Shows(simulated.serial, simulated.latitude, simulated.longitude, EMarkerState::Online));
    }
    // Each reports again, further north-east: the markers follow.
    for (size_t i = 0; i < terminals.size(); ++i) {
        ASSERT_NO_FATAL_FAILURE(Report(*terminals[i], 200, kTerminals[i].latitude + 0.003f,
                                       kTerminals[i].longitude + 0.004f));
    }
    for (const CSimulated& simulated : kTerminals) {
        EXPECT_TRUE(Shows(simulated.serial, simulated.latitude + 0.003f,
                          simulated.longitude + 0.004f, EMarkerState::Online));
    }
    CTileMap* map = Page()->Map();
    ASSERT_NE(map, nullptr);
    ASSERT_TRUE(RunUntil([&] { return map->MapSize().x > 100 && map->Zoom() > 3; }));

    // A click on a marker selects its terminal in the list.
    const wxPoint marker = Pixel(200);
    PressLeftButton(map->Widget(), marker, marker);
    EXPECT_EQ(Frame()->m_devList->SelectedSerial(), 200u);
    EXPECT_EQ(Page()->SelectedTerminal(), 200u);

    // A terminal chosen in the list: the map centres on it.
    const std::vector<std::string> rows = ListRows();
    const auto row = std::find(rows.begin(), rows.end(), "000300");
    ASSERT_NE(row, rows.end());
    Frame()->m_devList->SetItemState(row - rows.begin(), wxLIST_STATE_SELECTED,
                                     wxLIST_STATE_SELECTED);
    EXPECT_EQ(Page()->SelectedTerminal(), 300u);
    const wxPoint centred = Pixel(300);
    EXPECT_NEAR(centred.x, map->MapSize().x / 2, 2);
    EXPECT_NEAR(centred.y, map->MapSize().y / 2, 2);

    // One leaves: its marker turns grey where it was.
    terminals[0]->Close();
    ASSERT_TRUE(Shows(100, kTerminals[0].latitude + 0.003f, kTerminals[0].longitude + 0.004f,
                      EMarkerState::Offline));
    map->CenterOn(Page()->Overlay().Find(100)->position);
    ASSERT_TRUE(wxRect(map->MapSize()).Contains(Pixel(100)));
    EXPECT_EQ(map->PixelAt(Pixel(100)), CFleetOverlay::Colour(EMarkerState::Offline));
}
