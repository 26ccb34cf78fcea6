// Terminals logging in at the internal server appear in the terminal list
// and turn offline when they go, keeping their rows with their newest
// stored fix; commands reach the selected terminal's session.
#include "StationFixture.h"
#include "protocol/PacketTypes.h"
#include "server/ClientDevice.h"
#include "server/MtServer.h"
#include "server/TerminalCredentials.h"
#include "tests/server/TestTerminal.h"
#include "views/CommandIds.h"
#include "views/DevListCtrl.h"

#include <wx/time.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <memory>
#include <regex>

namespace {
class CTerminalListTest : public CStationFixture {
protected:
    void StartWithServer(const std::vector<uint32_t>& serials) {
        ASSERT_NO_FATAL_FAILURE(StartWithInternalServer(serials, m_port));
    }

    CTestTerminal& LogIn(uint32_t serial) {
        m_terminals.push_back(std::make_unique<CTestTerminal>());
        CTestTerminal& terminal = *m_terminals.back();
        EXPECT_TRUE(terminal.Connect(m_port));
        EXPECT_TRUE(terminal.SendLogin(serial, "pass" + std::to_string(serial)));
        EXPECT_EQ(terminal.ReadAck(kHangGuardMs), ACK_CODE_AUTH);
        return terminal;
    }

    bool ListShows(const std::vector<std::string>& rows) {
        return RunUntil([&] { return ListRows() == rows; });
    }

    // Clicks the terminal's row of the terminal list as a person would.
    void ClickRow(uint32_t serial) {
        CDevListCtrl* list = Frame()->m_devList;
        const long row = list->RowOfSerial(serial);
        ASSERT_GE(row, 0);
        wxRect rect;
        ASSERT_TRUE(list->GetItemRect(row, rect));
        wxUIActionSimulator mouse;
        mouse.MouseMove(list->ClientToScreen(wxPoint(rect.x + 20, rect.y + rect.height / 2)));
        mouse.MouseClick();
    }

    int m_port = 0;
    std::vector<std::unique_ptr<CTestTerminal>> m_terminals;
};

TEST_F(CTerminalListTest, TerminalsThatLeaveTurnOfflineAndKeepTheirRowsAndFixes) {
    ASSERT_NO_FATAL_FAILURE(StartWithServer({42, 1234567, 7}));
    // Rows keep the order the station learned of the terminals; each login
    // is awaited in the list before the next one starts.
    LogIn(42);
    ASSERT_TRUE(ListShows({"000042"}));
    CTestTerminal& second = LogIn(1234567);
    ASSERT_TRUE(ListShows({"000042", "1234567"}));
    LogIn(7);
    ASSERT_TRUE(ListShows({"000042", "1234567", "000007"})) << testing::PrintToString(ListRows());
    CDevListCtrl* list = Frame()->m_devList;
    const uint32_t serials[] = {42, 1234567, 7};
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(list->SerialAt(row), serials[row]);
    }
    EXPECT_EQ(AllListRows(CDevListCtrl::kFirmwareColumn),
              (std::vector<std::string>{"1.2.3", "1.2.3", "1.2.3"}));

    // A stored fix five seconds old, 10 knots.
    const auto fixTime = static_cast<uint32_t>(wxGetUTCTime() - 5);
    ASSERT_TRUE(second.SendFixes({xGpsFix_t{fixTime, 52.25f, 21.0f, 100, 10, 0}}));
    ASSERT_EQ(second.ReadAck(kHangGuardMs), ACK_CODE_FIX);
    ASSERT_TRUE(RunUntil([&] { return AllListRows(CDevListCtrl::kSpeedColumn)[1] != ""; }));
    EXPECT_EQ(AllListRows(CDevListCtrl::kSpeedColumn)[1], "19 km/h");
    EXPECT_EQ(AllListRows(CDevListCtrl::kPositionColumn)[1], "52.25000, 21.00000");
    EXPECT_EQ(AllListRows(CDevListCtrl::kAgeColumn)[0], ""); // no fix stored
    const std::string age = AllListRows(CDevListCtrl::kAgeColumn)[1];
    ASSERT_TRUE(std::regex_match(age, std::regex("\\d+ s"))) << age;
    // Its age grows as the clock goes on.
    EXPECT_TRUE(RunUntil([&] {
        const std::string now = AllListRows(CDevListCtrl::kAgeColumn)[1];
        return std::regex_match(now, std::regex("\\d+ s")) && std::stoi(now) > std::stoi(age);
    }));

    second.Close();
    EXPECT_TRUE(ListShows({"000042", "000007"})) << testing::PrintToString(ListRows());
    EXPECT_EQ(AllListRows(), (std::vector<std::string>{"000042", "1234567", "000007"}));
    const std::string state = AllListRows(CDevListCtrl::kStateColumn)[1];
    EXPECT_EQ(state.rfind("offline since ", 0), 0u) << state;
    EXPECT_EQ(AllListRows(CDevListCtrl::kPositionColumn)[1], "52.25000, 21.00000");
    // Server log lines reach the pane with the time prefix.
    EXPECT_TRUE(std::regex_search(
        LogText(),
        std::regex("\\d\\d:\\d\\d:\\d\\d CClientDeviceCollection::AddItem: Ser= 000042")))
        << LogText();

    // Started again, the station lists the terminal with stored fixes
    // before any terminal logs in: offline, with its fix.
    m_terminals.clear();
    Exit();
    ASSERT_TRUE(Start());
    ASSERT_TRUE(RunUntil([&] { return AllListRows() == std::vector<std::string>{"1234567"}; }));
    EXPECT_EQ(AllListRows(CDevListCtrl::kStateColumn), std::vector<std::string>{"offline"});
    EXPECT_EQ(AllListRows(CDevListCtrl::kPositionColumn),
              std::vector<std::string>{"52.25000, 21.00000"});
    EXPECT_TRUE(ListRows().empty());
}

TEST_F(CTerminalListTest, DisconnectThroughTheListReachesTheSelectedSession) {
    ASSERT_NO_FATAL_FAILURE(StartWithServer({100, 200}));
    CTestTerminal& first = LogIn(100);
    CTestTerminal& second = LogIn(200);
    ASSERT_TRUE(ListShows({"000100", "000200"}));
    CDevListCtrl* list = Frame()->m_devList;
    ClickRow(200);
    ASSERT_TRUE(RunUntil([&] { return list->SelectedSerial() == 200u; }));

    Command(ID_DISCONNECT);
    EXPECT_TRUE(second.WaitClosed(kHangGuardMs));
    EXPECT_TRUE(ListShows({"000100"}));
    EXPECT_NE(LogText().find("trying to disconnect terminal 000200"), std::string::npos);
    // The selection keeps the terminal that left.
    EXPECT_EQ(list->SelectedSerial(), 200u);
    (void)first;
}

TEST_F(CTerminalListTest, ACommandForATerminalThatLeftNeverReachesTheNextOneInItsSlot) {
    ASSERT_NO_FATAL_FAILURE(StartWithServer({100, 200, 300, 400}));
    LogIn(100);
    CTestTerminal& leaving = LogIn(200);
    ASSERT_TRUE(ListShows({"000100", "000200"}));
    ClickRow(200);
    CDevListCtrl* list = Frame()->m_devList;
    ASSERT_TRUE(RunUntil([&] { return list->SelectedSerial() == 200u; }));
    leaving.Close();
    ASSERT_TRUE(ListShows({"000100"}));
    // The list drops the terminal before its session has ended; only an
    // ended session's slot is freed.
    ASSERT_TRUE(RunUntil([&] { return !App().m_server->GetDevice(1)->m_active; }));
    // The slot of 200 is freed by the sweep after the next accept, then
    // taken by the connection after that.
    LogIn(300);
    CTestTerminal& newcomer = LogIn(400);
    ASSERT_TRUE(ListShows({"000100", "000300", "000400"}));
    ASSERT_EQ(App().m_deviceList.Snapshot().back().m_index, 1); // the slot 200 held

    Command(ID_REBOOT);
    ASSERT_TRUE(RunUntil([&] {
        return Frame()->m_statusBar->GetStatusText(0) ==
               "Terminal 000200: Reboot failed: the terminal is not connected";
    }));
    EXPECT_NE(LogText().find("Terminal 000200: Reboot failed"), std::string::npos);

    // Everything sent to the newcomer arrives before its connection closes.
    ClickRow(400);
    ASSERT_TRUE(RunUntil([&] { return list->SelectedSerial() == 400u; }));
    Command(ID_DISCONNECT);
    std::vector<int> types;
    ASSERT_TRUE(newcomer.WaitClosed(kHangGuardMs, &types));
    for (int type : types) {
        EXPECT_NE(type, PACKET_ID_REBOOT);
    }
}
} // namespace

namespace {
TEST_F(CTerminalListTest, RebootTwentyTimesThenDisconnectReachTheSelectedTerminalInOrder) {
    ASSERT_NO_FATAL_FAILURE(StartWithServer({500}));
    CTestTerminal& terminal = LogIn(500);
    ASSERT_TRUE(ListShows({"000500"}));
    Frame()->m_devList->SelectSerial(500);
    // The terminal reads nothing meanwhile; every command returns at once.
    for (int i = 0; i < 20; ++i) {
        Command(ID_REBOOT);
    }
    Command(ID_DISCONNECT);
    std::vector<int> types;
    ASSERT_TRUE(terminal.WaitClosed(kHangGuardMs, &types));
    EXPECT_EQ(std::count(types.begin(), types.end(), PACKET_ID_REBOOT), 20);
    EXPECT_TRUE(ListShows({}));
}
} // namespace
