// The "Settings" page with terminals logged in at the internal server: a
// refresh fills every page, an apply sends what each page owns and nothing
// else, and the pages only ever show the selected terminal's own reports.
#include "ConfigKeys.h"
#include "FakeCableTerminal.h"
#include "FakeProxy.h"
#include "StationFixture.h"
#include "control/UsbCable.h"
#include "control/ui/DeviceConfDialog.h"
#include "control/ui/DigOutputPanel.h"
#include "control/ui/GprsPage.h"
#include "control/ui/GpsPage.h"
#include "control/ui/IOPage.h"
#include "control/ui/LedIndicator.h"
#include "control/ui/Rs485Page.h"
#include "control/ui/TcpPage.h"
#include "protocol/PacketTypes.h"
#include "server/ClientDevice.h"
#include "server/MtServer.h"
#include "server/TerminalCredentials.h"
#include "tests/server/TestTerminal.h"
#include "views/CommandIds.h"
#include "views/DevListCtrl.h"

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/config.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/treebook.h>
#include <wx/uiaction.h>

#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <thread>

namespace {
// Expected once per apply, however many thresholds were cut to zero.
const char kTruncated[] = "Some of the alarm threshold values have been\ntruncated to zero.";
const char kNotRead[] = "The settings of this terminal have not been read yet.\n"
                        "Press \"Refresh\" and apply when they are shown.";

// What a terminal reports: every field, the uninterpreted ones included,
// holds something a write must send back.
xDevCfgMsg_t ReportedConfig() {
    // Zeroed first, so the bytes behind each copied string are zero as well. The tests compare
    // whole messages with memcmp, and leftover bytes there would make equal settings differ.
    xDevCfgMsg_t msg = {};
    msg.reserved = 0x1234;
    xDevCfg_t& cfg = msg.cfg;
    cfg.tcpPort = 1244;
    cfg.fixSendInterval = 60;
    cfg.cfg8 = 240;
    cfg.minFixesPerPacket = 5;
    cfg.gpsFixDecimation = 7;
    std::strcpy(cfg.serverName, "old.example.org");
    cfg.keepAlivePeriod = 120;
    // Each uninterpreted block gets its own fill value, so a write that loses a block or swaps two
    // of them fails the comparison.
    std::memset(cfg.reserved48, 0x5A, sizeof cfg.reserved48);
    std::strcpy(cfg.passPhrase, "terminal's own");
    cfg.samplingPeriod = 30;
    cfg.cfg80 = 77;
    std::memset(cfg.reserved84, 0x84, sizeof cfg.reserved84);
    // Thresholds are kept in millivolts and shown in volts: 4200 appears on the page as "4.200".
    cfg.an1LowMv = 1000;
    cfg.an1HighMv = 4200;
    std::memset(cfg.reserved92, 0x92, sizeof cfg.reserved92);
    cfg.an2LowMv = 0;
    cfg.an2HighMv = 2500;
    // Bit k stands for digital input k. 0x3 sets the alarm for inputs 0 and 1, and 0x5 enables
    // inputs 0 and 2.
    cfg.digAlarmMask = 0x3;
    cfg.digEnableMask = 0x5;
    cfg.rs485Baud = 57600;
    cfg.rs485Format[0] = 8;
    cfg.rs485Format[1] = 1;
    cfg.rs485Format[2] = 'N';
    return msg;
}

xGprsCfgMsg_t ReportedGprs() {
    xGprsCfgMsg_t msg = {};
    std::strcpy(msg.cfg.apn, "internet");
    std::strcpy(msg.cfg.user, "gprs user");
    msg.cfg.pin = 1234;
    // A profile other than 0, so a page that ignored the report and kept a zero would be noticed.
    msg.cfg.index140 = 3;
    msg.cfg.index142 = 3;
    msg.index = 3;
    return msg;
}

// Base for the tests with terminals on the network. StartWithServer has to come first: it fills
// m_port, which LogIn connects to, and m_dialog, which the other helpers use. The terminals are
// held by pointer, so a reference returned by LogIn stays valid when a later login makes the
// vector grow.
class CSettingsPageTest : public CStationFixture {
protected:
    void StartWithServer(const std::vector<uint32_t>& serials) {
        // A failed ASSERT just leaves the function it stands in, so both this call and the calls
        // of this helper are wrapped to stop the test as well.
        ASSERT_NO_FATAL_FAILURE(StartWithInternalServer(serials, m_port));
        m_dialog = Frame()->m_confPanel;
    }

    // Has to agree with the phrase the server accepts for the serial; 42 logs in with "pass42".
    static std::string Pass(uint32_t serial) { return "pass" + std::to_string(serial); }

    // Logs in, waits until the station has sent the requests that follow a
    // login (the relay request comes last) and selects the terminal.
    CTestTerminal& LogIn(uint32_t serial) {
        m_terminals.push_back(std::make_unique<CTestTerminal>());
        CTestTerminal& terminal = *m_terminals.back();
        // EXPECT is used here because ASSERT can stand only in functions that return nothing, and
        // this one returns the terminal.
        EXPECT_TRUE(terminal.Connect(m_port));
        EXPECT_TRUE(terminal.SendLogin(serial, Pass(serial)));
        CTestFrame frame;
        // Reading up to the relay request also takes the earlier login requests off the
        // connection, so a test that later looks for a request does not find one from the login.
        EXPECT_TRUE(terminal.ReadType(PACKET_ID_RELAYS, frame, kHangGuardMs));
        // The device list entry is waited for as well, because selecting and applying look the
        // terminal up there.
        EXPECT_TRUE(RunUntil([&] {
            CClientDeviceItem item;
            return App().m_deviceList.CopyItemOfSerial(serial, item);
        }));
        return terminal;
    }

    // Selecting a row by program is followed by an explicit FollowSelection, so the pages have
    // switched to the terminal when this returns. The mouse test below goes through the list's own
    // handling instead.
    void Select(uint32_t serial) {
        Frame()->m_devList->SelectSerial(serial);
        m_dialog->FollowSelection();
    }

    // The button event does not say which page is meant, so the page is brought to the front first
    // and the handler works on that one.
    void Press(int button, int page) {
        m_dialog->m_treebook->SetSelection(static_cast<size_t>(page));
        wxCommandEvent event(wxEVT_BUTTON, button);
        m_dialog->GetEventHandler()->ProcessEvent(event);
    }

    // The terminal answers a read of its configuration and GPRS settings;
    // true once the selected terminal's pages show both.
    bool Report(CTestTerminal& terminal) {
        const xDevCfgMsg_t config = ReportedConfig();
        const xGprsCfgMsg_t gprs = ReportedGprs();
        return terminal.Send(PACKET_ID_CONFIG, &config, sizeof config) &&
               terminal.Send(PACKET_ID_GPRS_CONFIG, &gprs, sizeof gprs) && RunUntil([&] {
                   // The two answers are separate packets, so both pages are checked. The pages
                   // must not already show these values, or the wait would end before the new
                   // report arrived.
                   return m_dialog->m_tcpPage->m_serverName->GetValue() != "" &&
                          m_dialog->m_gprsPage->m_apn->GetValue() == "internet";
               });
    }

    // The next frame of type whose payload begins with request (u16 or u8).
    static bool ReadRequest(CTestTerminal& terminal, int type, unsigned request,
                            CTestFrame& frame) {
        while (terminal.ReadType(type, frame, kHangGuardMs)) {
            // The code of a two-byte request has its low byte first, so byte 0 is enough for codes
            // below 256. The RS485 record carries its request at the end instead, as byte 7 of
            // eight. Frames with another request are dropped and the search goes on.
            const unsigned code =
                type == PACKET_ID_RS485_CONFIG ? frame.payload.at(7) : frame.payload.at(0);
            if (code == request) {
                return true;
            }
        }
        return false;
    }

    // Types of the frames the terminal gets before a reboot sent now.
    std::vector<int> TypesUntilReboot(CTestTerminal& terminal) {
        // The reboot serves as an end mark. It follows earlier commands on the same connection, so
        // whatever was sent before it is read before it, and a test can show that something was
        // not sent without waiting for a fixed time. If no reboot arrives, the check below the
        // loop fails.
        Command(ID_REBOOT);
        std::vector<int> types;
        CTestFrame frame;
        while (terminal.Read(frame, kHangGuardMs) && frame.type != PACKET_ID_REBOOT) {
            types.push_back(frame.type);
        }
        EXPECT_EQ(frame.type, PACKET_ID_REBOOT);
        return types;
    }

    // The texts in the order shown, counted from the start of the test, so a later check includes
    // the messages of earlier presses.
    std::vector<std::string> Messages() const {
        std::vector<std::string> messages;
        for (const CShownDialog& shown : m_dialogs.m_shown) {
            messages.push_back(shown.message);
        }
        return messages;
    }

    int m_port = 0;
    CDeviceConfDialog* m_dialog = nullptr;
    std::vector<std::unique_ptr<CTestTerminal>> m_terminals;
};

TEST_F(CSettingsPageTest, ARefreshFillsEveryPageTogether) {
    ASSERT_NO_FATAL_FAILURE(StartWithServer({42}));
    CTestTerminal& terminal = LogIn(42);
    Select(42);
    Press(CDeviceConfDialog::ID_REFRESH, CDeviceConfDialog::kTcpPage);
    CTestFrame request;
    // The answer is given after the request has arrived, so this also shows that Refresh really
    // asked the terminal.
    ASSERT_TRUE(ReadRequest(terminal, PACKET_ID_CONFIG, CONFIG_READ, request));
    ASSERT_TRUE(Report(terminal));
    ASSERT_TRUE(RunUntil([&] { return m_dialog->m_gprsPage->m_apn->GetValue() == "internet"; }));

    EXPECT_EQ(m_dialog->m_gprsPage->m_user->GetValue(), "gprs user");
    EXPECT_EQ(m_dialog->m_gprsPage->m_pin->GetValue(), "1234");
    EXPECT_EQ(m_dialog->m_gprsPage->m_profileIndex, 3);
    const CTcpPage& tcp = *m_dialog->m_tcpPage;
    EXPECT_EQ(tcp.m_serverName->GetValue(), "old.example.org");
    // The pass phrase shown is the terminal's record's; the login's is never kept.
    EXPECT_EQ(tcp.m_passPhrase->GetValue(), "terminal's own");
    EXPECT_EQ(tcp.m_tcpPort->GetValue(), "1244");
    EXPECT_EQ(tcp.m_minFixes->GetValue(), "5");
    EXPECT_EQ(tcp.m_sendInterval->GetValue(), "60");
    EXPECT_EQ(tcp.m_keepAlive->GetValue(), "120");
    EXPECT_EQ(m_dialog->m_gpsPage->m_decimation->GetValue(), "7");
    const CIOPage& io = *m_dialog->m_ioPage;
    EXPECT_EQ(io.m_an1High->GetValue(), "4.200");
    EXPECT_EQ(io.m_an1Low->GetValue(), "1.000");
    EXPECT_EQ(io.m_an2High->GetValue(), "2.500");
    EXPECT_EQ(io.m_an2Low->GetValue(), "0.000");
    EXPECT_EQ(io.m_samplingPeriod->GetValue(), "30");
    // Taken from the masks in ReportedConfig, with input 0 first: 0x5 is on, off, on, off and 0x3
    // is on, on, off, off.
    const bool enabled[] = {true, false, true, false};
    const bool alarms[] = {true, true, false, false};
    for (int k = 0; k < CIOPage::kDigitalInputs; ++k) {
        EXPECT_EQ(io.m_enable[k]->GetValue(), enabled[k]) << k;
        EXPECT_EQ(io.m_alarmEnable[k]->GetValue(), alarms[k]) << k;
    }
    // 57600 with 8 data bits.
    EXPECT_EQ(m_dialog->m_rs485Page->m_portConfig->GetSelection(), 3);
    EXPECT_NE(LogText().find("CDeviceConfDialog::OnRefresh: selected: 1"), std::string::npos);
}

TEST_F(CSettingsPageTest, TcpApplyChangesOnlyTheFourNumbers) {
    ASSERT_NO_FATAL_FAILURE(StartWithServer({42}));
    CTestTerminal& terminal = LogIn(42);
    Select(42);
    ASSERT_TRUE(Report(terminal));
    CTcpPage& tcp = *m_dialog->m_tcpPage;
    // Server name and pass phrase are typed too, but over the network they must stay behind: the
    // expected record below keeps the reported ones. Over the cable they are written.
    tcp.m_serverName->SetValue("new.example.org");
    tcp.m_passPhrase->SetValue("new pass");
    tcp.m_tcpPort->SetValue("2000");
    tcp.m_minFixes->SetValue("9");
    tcp.m_sendInterval->SetValue("30");
    tcp.m_keepAlive->SetValue("45");
    Press(CDeviceConfDialog::ID_APPLY, CDeviceConfDialog::kTcpPage);

    CTestFrame write;
    ASSERT_TRUE(ReadRequest(terminal, PACKET_ID_CONFIG, CONFIG_WRITE, write));
    // Starting from the full report makes the comparison cover the fields the page does not show,
    // which must go back exactly as they came.
    xDevCfgMsg_t expected = ReportedConfig();
    expected.request = CONFIG_WRITE;
    expected.cfg.tcpPort = 2000;
    expected.cfg.minFixesPerPacket = 9;
    expected.cfg.fixSendInterval = 30;
    expected.cfg.keepAlivePeriod = 45;
    ASSERT_EQ(write.payload.size(), sizeof expected);
    EXPECT_EQ(std::memcmp(write.payload.data(), &expected, sizeof expected), 0);
    EXPECT_NE(LogText().find("CTcpPage::OnApply: sizeof(xDevCfg_t)= 112"), std::string::npos);
}

TEST_F(CSettingsPageTest, AlertsApplySendsTheAlarmBlockWith300AndReportsTruncationOnce) {
    ASSERT_NO_FATAL_FAILURE(StartWithServer({42}));
    CTestTerminal& terminal = LogIn(42);
    Select(42);
    ASSERT_TRUE(Report(terminal));
    CIOPage& io = *m_dialog->m_ioPage;
    // Two thresholds that are no numbers both become 0 V, and still a single message is shown for
    // the apply.
    io.m_an1High->SetValue("abc");
    io.m_an2Low->SetValue("x");
    io.m_an1Low->SetValue("2.5");
    // Input 1 joins inputs 0 and 2, so the enable mask goes from 0x5 to 0x7.
    io.m_enable[1]->SetValue(true);
    Press(CDeviceConfDialog::ID_APPLY, CDeviceConfDialog::kIOPage);

    EXPECT_EQ(Messages(), std::vector<std::string>{kTruncated});
    EXPECT_EQ(io.m_an1High->GetValue(), "0.00");
    EXPECT_EQ(io.m_an2Low->GetValue(), "0.00");
    // After an apply the page shows volts with two decimals, while a report fills it with three:
    // 2500 mV is "2.50" here and would be "2.500" from a report.
    EXPECT_EQ(io.m_an1Low->GetValue(), "2.50");
    CTestFrame write;
    ASSERT_TRUE(ReadRequest(terminal, PACKET_ID_CONFIG, CONFIG_WRITE, write));
    xDevCfgMsg_t expected = ReportedConfig();
    expected.request = CONFIG_WRITE;
    // Over the network this page sends 300 here whatever the terminal reported, 77 in this case.
    // Over the cable the terminal's own value goes back.
    expected.cfg.cfg80 = 300;
    expected.cfg.an1HighMv = 0;
    expected.cfg.an2LowMv = 0;
    expected.cfg.an1LowMv = 2500;
    expected.cfg.digEnableMask = 0x7;
    ASSERT_EQ(write.payload.size(), sizeof expected);
    EXPECT_EQ(std::memcmp(write.payload.data(), &expected, sizeof expected), 0);
}

TEST_F(CSettingsPageTest, RelaysApplySendsTheBoxesAndWaitsForTheReport) {
    ASSERT_NO_FATAL_FAILURE(StartWithServer({42}));
    CTestTerminal& terminal = LogIn(42);
    Select(42);
    CDigOutputPanel& relays = *m_dialog->m_relaysPage;
    relays.m_boxes[1]->SetValue(true);
    relays.m_boxes[3]->SetValue(true);
    Press(CDeviceConfDialog::ID_APPLY, CDeviceConfDialog::kRelaysPage);

    CTestFrame write;
    ASSERT_TRUE(ReadRequest(terminal, PACKET_ID_RELAYS, RELAYS_SET, write));
    // Two little-endian 16-bit values, the request and the relay mask. Boxes 1 and 3 give 0x2 +
    // 0x8 = 0xA.
    EXPECT_EQ(write.payload, (std::vector<uint8_t>{0x01, 0x00, 0x0A, 0x00}));
    // The boxes are locked until the terminal reports; queued window work is run first so that the
    // locked state is in place when it is checked.
    RunQueued();
    for (wxCheckBox* box : relays.m_boxes) {
        EXPECT_FALSE(box->IsEnabled());
    }

    // Bit 0 turns on the first relay, while bit 4 must light nothing on this page. The report also
    // wins over the boxes: 1 and 3 were ticked and have to end up clear.
    const xRelays_t report{RELAYS_REPORT, 0x0011};
    ASSERT_TRUE(terminal.Send(PACKET_ID_RELAYS, &report, sizeof report));
    ASSERT_TRUE(RunUntil([&] { return relays.m_boxes[0]->IsEnabled(); }));
    for (int k = 0; k < CDigOutputPanel::kRelays; ++k) {
        EXPECT_EQ(relays.m_leds[k]->IsOn(), k == 0) << k;
        EXPECT_EQ(relays.m_boxes[k]->GetValue(), k == 0) << k;
        EXPECT_TRUE(relays.m_boxes[k]->IsEnabled()) << k;
    }
}

TEST_F(CSettingsPageTest, RelayBoxesWaitingForATerminalThatLeftAreReadyAgain) {
    ASSERT_NO_FATAL_FAILURE(StartWithServer({42}));
    CTestTerminal& terminal = LogIn(42);
    Select(42);
    CDigOutputPanel& relays = *m_dialog->m_relaysPage;
    Press(CDeviceConfDialog::ID_APPLY, CDeviceConfDialog::kRelaysPage);
    CTestFrame write;
    ASSERT_TRUE(ReadRequest(terminal, PACKET_ID_RELAYS, RELAYS_SET, write));
    ASSERT_FALSE(relays.m_boxes[0]->IsEnabled());
    // The connection closes while the boxes wait, so their report cannot arrive. They must be
    // unlocked all the same, or they would stay grey for good.
    terminal.Close();
    ASSERT_TRUE(RunUntil([&] { return relays.m_boxes[0]->IsEnabled(); }));
    EXPECT_NE(LogText().find("Relays of terminal 000042: no report will come"), std::string::npos);
}

// One apply that must send nothing. An empty messages list means that no dialog may appear, and an
// empty status means that the status bar stays blank.
struct CSilentApply {
    const char* name;
    int page;
    std::function<void(CDeviceConfDialog&)> type; // what the operator types first
    std::vector<std::string> messages;
    std::string status; // the link's refusal, in the status bar
};

void PrintTo(const CSilentApply& row, std::ostream* out) {
    *out << row.name;
}

class CSilentApplyTest : public CSettingsPageTest,
                         public testing::WithParamInterface<CSilentApply> {};

TEST_P(CSilentApplyTest, SendsNothingAndSaysWhyWhereThereIsAReason) {
    ASSERT_NO_FATAL_FAILURE(StartWithServer({42}));
    CTestTerminal& terminal = LogIn(42);
    Select(42);
    ASSERT_TRUE(Report(terminal));
    GetParam().type(*m_dialog);
    // Cleared so that text left over from the login or the report cannot pass for the link's
    // refusal.
    Frame()->m_statusBar->SetStatusText(wxEmptyString, 0);
    Press(CDeviceConfDialog::ID_APPLY, GetParam().page);
    EXPECT_EQ(Messages(), GetParam().messages);
    const auto status = [this] { return Frame()->m_statusBar->GetStatusText(0).ToStdString(); };
    // The result is ignored on purpose: the wait only gives a refusal time to arrive, and the
    // check after it prints the actual text when it differs. With an empty expected status it ends
    // at the first look.
    RunUntil([&] { return status() == GetParam().status; });
    EXPECT_EQ(status(), GetParam().status);
    // No reboot is asked for until the messages and the status have been checked, so a write sent
    // by the apply would be among these frames.
    for (int type : TypesUntilReboot(terminal)) {
        EXPECT_NE(type, PACKET_ID_RS485_CONFIG);
        EXPECT_NE(type, PACKET_ID_GPRS_CONFIG);
        EXPECT_NE(type, PACKET_ID_CONFIG);
    }
}

// The limits follow the fields: a port runs from 1 to 65535, the other 16-bit numbers from 0, and
// a threshold ends at 65.535 V because 65535 mV is the largest value that fits, so 70 V is
// refused. Text is taken as a whole: "12ab" is an error and not 12.
INSTANTIATE_TEST_SUITE_P(
    Pages, CSilentApplyTest,
    testing::Values(
        CSilentApply{"Rs485WithoutEntry",
                     CDeviceConfDialog::kRs485Page,
                     [](CDeviceConfDialog& dialog) {
                         // An RS485 page without a selected entry has nothing to send and gives no
                         // message.
                         dialog.m_rs485Page->m_portConfig->SetSelection(wxNOT_FOUND);
                     },
                     {},
                     ""},
        CSilentApply{"Gprs",
                     CDeviceConfDialog::kGprsPage,
                     [](CDeviceConfDialog&) {},
                     {},
                     "GPRS settings can be written over the USB cable only"},
        CSilentApply{"TcpPortZero",
                     CDeviceConfDialog::kTcpPage,
                     [](CDeviceConfDialog& dialog) { dialog.m_tcpPage->m_tcpPort->SetValue("0"); },
                     {"\"TCP port\" must be a number from 1 to 65535."},
                     ""},
        CSilentApply{"ThresholdTooHigh",
                     CDeviceConfDialog::kIOPage,
                     [](CDeviceConfDialog& dialog) { dialog.m_ioPage->m_an2High->SetValue("70"); },
                     {"\"INPUT 2 High threshold [V]\" must be a voltage from 0 to 65.535."},
                     ""},
        // A number that does not fit its field, or text that is no number,
        // would reach the terminal as some other value.
        CSilentApply{"KeepAliveTooLarge",
                     CDeviceConfDialog::kTcpPage,
                     [](CDeviceConfDialog& d) { d.m_tcpPage->m_keepAlive->SetValue("70000"); },
                     {"\"Keep alive period (seconds)\" must be a number from 0 to 65535."},
                     ""},
        CSilentApply{"SendIntervalNotANumber",
                     CDeviceConfDialog::kTcpPage,
                     [](CDeviceConfDialog& d) { d.m_tcpPage->m_sendInterval->SetValue("abc"); },
                     {"\"Fix send interval (seconds)\" must be a number from 0 to 65535."},
                     ""},
        CSilentApply{"SendIntervalWithLetters",
                     CDeviceConfDialog::kTcpPage,
                     [](CDeviceConfDialog& d) { d.m_tcpPage->m_sendInterval->SetValue("12ab"); },
                     {"\"Fix send interval (seconds)\" must be a number from 0 to 65535."},
                     ""},
        CSilentApply{"MinFixesEmpty",
                     CDeviceConfDialog::kTcpPage,
                     [](CDeviceConfDialog& d) { d.m_tcpPage->m_minFixes->SetValue(""); },
                     {"\"Min GPS fixes/packet\" must be a number from 0 to 65535."},
                     ""},
        CSilentApply{"DecimationNegative",
                     CDeviceConfDialog::kGpsPage,
                     [](CDeviceConfDialog& d) { d.m_gpsPage->m_decimation->SetValue("-1"); },
                     {"\"Decimation [secs]\" must be a number from 0 to 65535."},
                     ""},
        CSilentApply{"SamplingPeriodNotANumber",
                     CDeviceConfDialog::kIOPage,
                     [](CDeviceConfDialog& d) { d.m_ioPage->m_samplingPeriod->SetValue("5 s"); },
                     {"\"Sampling period [s]\" must be a number from 0 to 2147483647."},
                     ""},
        CSilentApply{"PinTooLarge",
                     CDeviceConfDialog::kGprsPage,
                     [](CDeviceConfDialog& d) { d.m_gprsPage->m_pin->SetValue("99999"); },
                     {"\"PIN\" must be a number from 0 to 65535."},
                     ""}),
    [](const testing::TestParamInfo<CSilentApply>& info) { return info.param.name; });

TEST_F(CSettingsPageTest, WithoutASelectedTerminalThatIsConnectedNothingIsSent) {
    ASSERT_NO_FATAL_FAILURE(StartWithServer({42}));
    // No terminal is selected at all: the apply ends without a message and leaves just the log
    // line with index -1.
    Press(CDeviceConfDialog::ID_APPLY, CDeviceConfDialog::kTcpPage);
    EXPECT_TRUE(Messages().empty());
    EXPECT_NE(LogText().find("CDeviceConfDialog::OnApply: dev index= -1, sel: 1"),
              std::string::npos);
    // A terminal chosen in the list that is not connected (any more).
    Select(42);
    // The list accepts serial 42 although that terminal never logged in. Now there is a selection
    // without a connection, and Refresh and Apply each ask for a device, giving two equal
    // messages.
    Press(CDeviceConfDialog::ID_REFRESH, CDeviceConfDialog::kGpsPage);
    Press(CDeviceConfDialog::ID_APPLY, CDeviceConfDialog::kRelaysPage);
    const char kSelect[] = "Please select a device from the list of devices first.";
    EXPECT_EQ(Messages(), std::vector<std::string>(2, kSelect));
}

TEST_F(CSettingsPageTest, Rs485ApplySendsTheSelectedEntry) {
    ASSERT_NO_FATAL_FAILURE(StartWithServer({42}));
    CTestTerminal& terminal = LogIn(42);
    Select(42);
    // No report was sent before this, and the write goes out nevertheless: the entry alone
    // supplies the whole record, unlike on the TCP, GPS and IO pages, which need one that has been
    // read.
    m_dialog->m_rs485Page->m_portConfig->SetSelection(1);
    Press(CDeviceConfDialog::ID_APPLY, CDeviceConfDialog::kRs485Page);
    CTestFrame write;
    ASSERT_TRUE(ReadRequest(terminal, PACKET_ID_RS485_CONFIG, RS485_WRITE, write));
    // The first four bytes are the baud rate with the low byte first: 0x12C0 is 4800. The format
    // bytes and the request follow.
    EXPECT_EQ(write.payload, (std::vector<uint8_t>{0xC0, 0x12, 0, 0, 8, 1, 'N', RS485_WRITE}));
}

TEST_F(CSettingsPageTest, PagesShowOnlyTheSelectedTerminalsReports) {
    ASSERT_NO_FATAL_FAILURE(StartWithServer({100, 200}));
    CTestTerminal& a = LogIn(100);
    CTestTerminal& b = LogIn(200);
    Select(200);
    ASSERT_TRUE(Report(b));
    // Relay states arrive in a packet of their own, so they are sent in addition to what Report
    // covers.
    const xRelays_t relayReport{RELAYS_REPORT, 0x1};
    ASSERT_TRUE(b.Send(PACKET_ID_RELAYS, &relayReport, sizeof relayReport));
    ASSERT_TRUE(RunUntil([&] { return m_dialog->m_relaysPage->m_leds[0]->IsOn(); }));

    // A person chooses A in the list.
    CDevListCtrl* list = Frame()->m_devList;
    // The row's rectangle makes sense only once both terminals have their rows.
    ASSERT_TRUE(RunUntil([&] { return list->GetItemCount() == 2; }));
    wxRect rect;
    ASSERT_TRUE(list->GetItemRect(list->RowOfSerial(100), rect));
    wxUIActionSimulator mouse;
    // A real click, aimed a little inside the row and at half its height, so the list's own
    // selection handling has to reach the pages without the Select helper.
    mouse.MouseMove(list->ClientToScreen(wxPoint(rect.x + 20, rect.y + rect.height / 2)));
    mouse.MouseClick();
    ASSERT_TRUE(RunUntil([&] { return list->SelectedSerial() == 100u; }));
    // Terminal 100 has reported nothing, so its pages must be blank and not go on showing what
    // terminal 200 sent.
    EXPECT_EQ(m_dialog->m_tcpPage->m_serverName->GetValue(), "");
    EXPECT_EQ(m_dialog->m_gpsPage->m_decimation->GetValue(), "");
    EXPECT_EQ(m_dialog->m_gprsPage->m_apn->GetValue(), "");
    EXPECT_EQ(m_dialog->m_rs485Page->m_portConfig->GetSelection(), wxNOT_FOUND);
    EXPECT_FALSE(m_dialog->m_relaysPage->m_leds[0]->IsOn());

    // B reporting again does not reach A's pages.
    xDevCfgMsg_t again = ReportedConfig();
    // Differs from the 7 of the first report, so the wait below can tell when the second one has
    // been stored.
    again.cfg.gpsFixDecimation = 9;
    ASSERT_TRUE(b.Send(PACKET_ID_CONFIG, &again, sizeof again));
    CClientDeviceItem entryOfB;
    // The wait watches the device list, because on the pages nothing is supposed to change.
    ASSERT_TRUE(RunUntil([&] {
        return App().m_deviceList.CopyItemOfSerial(200, entryOfB) &&
               entryOfB.m_GpsFixDecimation == 9;
    }));
    // The window is told directly that B's record was stored. This way the notice has surely been
    // handled before the page is checked, and it must be ignored because A is selected.
    m_dialog->OnConfigStored(entryOfB.m_index);
    EXPECT_EQ(m_dialog->m_gpsPage->m_decimation->GetValue(), "");
    for (int page :
         {CDeviceConfDialog::kTcpPage, CDeviceConfDialog::kGpsPage, CDeviceConfDialog::kIOPage}) {
        Press(CDeviceConfDialog::ID_APPLY, page);
    }
    // A is connected, but no record of it has been read. Each of the three pages builds its write
    // on such a record, so each apply is refused.
    EXPECT_EQ(Messages(), std::vector<std::string>(3, kNotRead));
    // The reboot goes to the selected terminal A, whose connection must show no configuration
    // packet before it.
    for (int type : TypesUntilReboot(a)) {
        EXPECT_NE(type, PACKET_ID_CONFIG);
    }
    EXPECT_EQ(m_dialog->m_tcpPage->m_serverName->GetValue(), "");

    // Back on B, its own reports are shown again.
    Select(200);
    // B was not asked again: the values come from what the station kept for it while A was shown.
    EXPECT_EQ(m_dialog->m_tcpPage->m_serverName->GetValue(), "old.example.org");
    EXPECT_TRUE(m_dialog->m_relaysPage->m_leds[0]->IsOn());
}
TEST_F(CSettingsPageTest,
       ThroughAProxyTheReportFillsThePagesConfigurationIsWrittenAndRelaysAreRefused) {
    CFakeProxy proxy;
    WriteConfig("[GpsServer]\nName=127.0.0.1\nPort=" + std::to_string(proxy.Port()) + "\n");
    ASSERT_TRUE(Start());
    // StartWithServer is not used in this test, so the pointer is set here; Press and Select
    // depend on it.
    m_dialog = Frame()->m_confPanel;
    Command(ID_CONNECT);
    xProxyClientAdd_t add = {};
    // The proxy names its terminals by slot. The requests and records exchanged below carry this
    // 7, while the list shows the serial as 004242.
    add.slot = 7;
    add.totalCount = 8;
    add.auth.serial = 4242;
    ASSERT_TRUE(RunUntil([&] {
        // The fake proxy is served from inside the wait, so both ends make progress in turn. A
        // wait that left this out could stall with the station's bytes unread.
        proxy.Poll();
        return proxy.HasStation();
    }));
    ASSERT_TRUE(proxy.Send(CMD_CLIENT_ADD, &add, sizeof add));
    ASSERT_TRUE(RunUntil([&] {
        proxy.Poll();
        return ListRows() == std::vector<std::string>{"004242"};
    }));
    Select(4242);
    Press(CDeviceConfDialog::ID_REFRESH, CDeviceConfDialog::kGpsPage);
    ASSERT_TRUE(RunUntil([&] {
        proxy.Poll();
        return !proxy.m_frames.empty() && proxy.m_frames.back().type == CMD_GET_CONFIG;
    }));
    EXPECT_EQ(proxy.m_frames.back().payload.at(0), 7);

    const xProxyConfig_t report{7, ReportedConfig()};
    ASSERT_TRUE(proxy.Send(CMD_CONFIG, &report, sizeof report));
    ASSERT_TRUE(RunUntil([&] {
        proxy.Poll();
        return m_dialog->m_tcpPage->m_serverName->GetValue() == "old.example.org";
    }));
    EXPECT_EQ(m_dialog->m_gpsPage->m_decimation->GetValue(), "7");

    // A configuration write goes as an explicit write, unlike the copy that
    // answers the report, so the proxy can tell the two apart.
    Press(CDeviceConfDialog::ID_APPLY, CDeviceConfDialog::kTcpPage);
    xProxyConfig_t written = {};
    ASSERT_TRUE(RunUntil([&] {
        proxy.Poll();
        // All frames received so far are searched, because the copy that answers the report has
        // the same type and size. Only its request field sets the explicit write apart.
        for (const auto& frame : proxy.m_frames) {
            if (frame.type == CMD_CONFIG && frame.payload.size() == sizeof written) {
                std::memcpy(&written, frame.payload.data(), sizeof written);
                if (written.msg.request == CONFIG_WRITE) {
                    return true;
                }
            }
        }
        return false;
    }));
    EXPECT_EQ(written.slot, 7u);
    EXPECT_EQ(written.msg.request, CONFIG_WRITE);
    // The page was not edited, so the server name in the write has to be the one that was
    // reported.
    EXPECT_STREQ(written.msg.cfg.serverName, "old.example.org");

    Frame()->m_statusBar->SetStatusText(wxEmptyString, 0);
    Press(CDeviceConfDialog::ID_APPLY, CDeviceConfDialog::kRelaysPage);
    EXPECT_TRUE(RunUntil([&] {
        return Frame()->m_statusBar->GetStatusText(0).Contains("not available through the proxy");
    }));
    // The relay boxes do not wait for a report that cannot come.
    EXPECT_TRUE(m_dialog->m_relaysPage->m_boxes[0]->IsEnabled());
    EXPECT_TRUE(Messages().empty());
}

// Waits for done while the window's loop stands still; false after 10 s.
bool WaitStill(const std::function<bool()>& done) {
    // Unlike RunUntil this does not run the event loop, so calls queued for the window stay
    // queued. The server's threads go on working, and the slot test below depends on both.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

TEST_F(CSettingsPageTest, ARelayReportStaysWithItsTerminalWhenAnotherTakesItsSlot) {
    ASSERT_NO_FATAL_FAILURE(StartWithServer({100, 200, 300}));
    CTestTerminal& leaving = LogIn(100);
    CClientDeviceItem entry;
    ASSERT_TRUE(App().m_deviceList.CopyItemOfSerial(100, entry));
    // The slot is remembered because another terminal is going to take it while this terminal's
    // report is still queued for the window.
    const int slot = entry.m_index;
    // The report is handed to the window, whose loop does not run again
    // until the slot holds another terminal.
    const xRelays_t report{RELAYS_REPORT, 0x1};
    // Report and goodbye travel on the same connection in this order, so the report has been
    // handed over before the session ends.
    ASSERT_TRUE(leaving.Send(PACKET_ID_RELAYS, &report, sizeof report));
    // The session ends after handling the report.
    const uint8_t bye = 0;
    ASSERT_TRUE(leaving.Send(PACKET_ID_DISCONNECT, &bye, sizeof bye));
    ASSERT_TRUE(WaitStill([&] {
        const std::shared_ptr<CClientDevice> device = App().m_server->GetDevice(slot);
        return device == nullptr || !device->m_active;
    }));
    // The listener has the next slot ready; the one after reuses the freed one.
    std::vector<CTestTerminal> next(2);
    for (size_t i = 0; i < next.size(); ++i) {
        const uint32_t serial = i == 0 ? 200 : 300;
        ASSERT_TRUE(next[i].Connect(m_port));
        ASSERT_TRUE(next[i].SendLogin(serial, Pass(serial)));
        // The relay request shows that the server has finished the login, without a turn of the
        // window's loop. LogIn cannot be used here because it runs that loop.
        CTestFrame frame;
        ASSERT_TRUE(next[i].ReadType(PACKET_ID_RELAYS, frame, kHangGuardMs));
    }
    // The case exists only if serial 300 really got the freed slot; otherwise the final check
    // would pass without testing anything.
    ASSERT_TRUE(WaitStill(
        [&] { return App().m_deviceList.CopyItemOfSerial(300, entry) && entry.m_index == slot; }));
    // Calls are handed over in order: the report's comes before this one.
    bool handedOver = false;
    App().CallAfter([&handedOver] { handedOver = true; });
    ASSERT_TRUE(RunUntil([&handedOver] { return handedOver; }));
    // The window has now handled the old report. A report matched by slot number would have lit
    // the first relay of terminal 300, so the dark light shows that it was matched by terminal.
    Select(300);
    EXPECT_FALSE(m_dialog->m_relaysPage->m_leds[0]->IsOn());
}

// The station with terminal 42 logged in and selected, a terminal on the
// USB cable found by a probe, and the commands moved to the cable.
class CCableSettingsTest : public CSettingsPageTest {
protected:
    using EMode = CFakeCableTerminal::EMode;

    // Here the station goes first and the fake second, so the cable's other end is still there
    // while the station shuts down.
    void TearDown() override {
        CSettingsPageTest::TearDown();
        m_cable.reset();
    }

    // Without the network terminal nothing is selected in the list.
    void StartOnCable(EMode mode, bool networkTerminal = true) {
        ASSERT_NO_FATAL_FAILURE(StartWithServer({42}));
        if (networkTerminal) {
            // Points into m_terminals and stays null without a network terminal, so NetworkReport
            // may be called only when there is one.
            m_network = &LogIn(42);
            Select(42);
        }
        const std::string port = m_home + "/port1";
        m_cable = std::make_unique<CFakeCableTerminal>(port, mode);
        // Given to the fake before the probe, so there is no moment at which the station could
        // read other settings from it.
        m_cable->SetConfig(CableConfig());
        // Written after Start, so the probe has to take the port names from the configuration at
        // the time it runs. With this single entry the terminal is found as port 1.
        wxConfigBase::Get()->Write(ConfigKeys::kUsbPortNames.path, wxString(port + ";"));
        // The fake answers from a thread of this busy process: it may take
        // longer than a real cable's probe allows.
        App().m_usbCable->SetProbeAnswerWait(kHangGuardMs);
        ASSERT_EQ(Probe(), 1);
        Command(ID_USB_MODE);
        ASSERT_TRUE(App().CommandsOverCable());
    }

    int Probe() {
        // Port numbers start at 1, so 0 means that the callback has not come yet. A probe that
        // reported 0 would keep the wait going until it gives up.
        int found = 0;
        App().ProbeUsbDevice([&found](int port) { found = port; });
        EXPECT_TRUE(RunUntil([&found] { return found != 0; }));
        return found;
    }

    // Differs from what terminal 42 reports over the network.
    static xDevCfg_t CableConfig() {
        xDevCfg_t cfg = ReportedConfig().cfg;
        // The whole field is cleared before the copy, so the bytes after the new name are zero
        // when records are compared.
        std::memset(cfg.serverName, 0, sizeof cfg.serverName);
        std::strcpy(cfg.serverName, "cable.example.org");
        cfg.tcpPort = 3000;
        cfg.gpsFixDecimation = 11;
        // 4800 baud with 7 data bits is entry 0 of the port list, while the network record's 57600
        // with 8 is entry 3, so the selection tells which record is shown.
        cfg.rs485Baud = 4800;
        cfg.rs485Format[0] = 7;
        return cfg;
    }

    std::string Status() { return Frame()->m_statusBar->GetStatusText(0).ToStdString(); }

    // Terminal 42 reports its configuration over the network.
    void NetworkReport() {
        const xDevCfgMsg_t own = ReportedConfig();
        ASSERT_TRUE(m_network->Send(PACKET_ID_CONFIG, &own, sizeof own));
        ASSERT_TRUE(RunUntil([&] {
            CClientDeviceItem entry;
            // Waits for the entry in the device list, since the pages must not show this report
            // while the commands go over the cable.
            return App().m_deviceList.CopyItemOfSerial(42, entry) && entry.m_configRead;
        }));
    }

    CTestTerminal* m_network = nullptr;
    std::unique_ptr<CFakeCableTerminal> m_cable;
};

struct CCableRefresh {
    const char* name;
    int page;
    std::string status;
    std::vector<int> requests; // what the cable terminal gets after the probe
};

void PrintTo(const CCableRefresh& row, std::ostream* out) {
    *out << row.name;
}

class CCableRefreshTest : public CCableSettingsTest,
                          public testing::WithParamInterface<CCableRefresh> {};

TEST_P(CCableRefreshTest, FillsThePagesTogetherFromTheCable) {
    ASSERT_NO_FATAL_FAILURE(StartOnCable(EMode::Terminal));
    // Terminal 42's own report does not reach the pages while they show the cable.
    ASSERT_NO_FATAL_FAILURE(NetworkReport());
    EXPECT_EQ(m_dialog->m_tcpPage->m_serverName->GetValue(), "");
    Press(CDeviceConfDialog::ID_REFRESH, GetParam().page);
    // Checked without a wait: the status text has to be there when the button's handler returns.
    EXPECT_EQ(Status(), GetParam().status);
    ASSERT_TRUE(RunUntil(
        [&] { return m_dialog->m_tcpPage->m_serverName->GetValue() == "cable.example.org"; }));
    // The probe made by StartOnCable is the first thing the fake received, so it is put ahead of
    // the row's own requests.
    std::vector<int> expected{USB_ID_PROBE};
    expected.insert(expected.end(), GetParam().requests.begin(), GetParam().requests.end());
    ASSERT_TRUE(RunUntil([&] { return m_cable->ReceivedTypes().size() >= expected.size(); }));
    EXPECT_EQ(m_cable->ReceivedTypes(), expected);
    // Two requests mean that the page asked for the GPRS record too. The RS485 row reads just the
    // configuration, so there is no access point name to wait for.
    if (GetParam().requests.size() == 2) {
        ASSERT_TRUE(RunUntil([&] { return m_dialog->m_gprsPage->m_apn->GetValue() == "apn0"; }));
    }
    EXPECT_EQ(m_dialog->m_tcpPage->m_tcpPort->GetValue(), "3000");
    EXPECT_EQ(m_dialog->m_tcpPage->m_passPhrase->GetValue(), "terminal's own");
    EXPECT_EQ(m_dialog->m_gpsPage->m_decimation->GetValue(), "11");
    EXPECT_EQ(m_dialog->m_ioPage->m_an1High->GetValue(), "4.200");
    // 4800 with 7 data bits.
    EXPECT_EQ(m_dialog->m_rs485Page->m_portConfig->GetSelection(), 0);
    EXPECT_NE(LogText().find("Rxed pkt"), std::string::npos);
    // An answer taken for a broken one would be logged as skipped, even if a later one filled the
    // pages.
    EXPECT_EQ(LogText().find("ERROR: Skipping packet"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, CCableRefreshTest,
    testing::Values(
        CCableRefresh{
            "Gprs", CDeviceConfDialog::kGprsPage, "", {USB_ID_CONFIG_GET, USB_ID_GPRS_GET}},
        CCableRefresh{"Tcp",
                      CDeviceConfDialog::kTcpPage,
                      "TCP/IP conf. page",
                      {USB_ID_CONFIG_GET, USB_ID_GPRS_GET}},
        CCableRefresh{
            "Gps", CDeviceConfDialog::kGpsPage, "GPS page", {USB_ID_CONFIG_GET, USB_ID_GPRS_GET}},
        CCableRefresh{"Alerts",
                      CDeviceConfDialog::kIOPage,
                      "IO setup page",
                      {USB_ID_CONFIG_GET, USB_ID_GPRS_GET}},
        CCableRefresh{"Rs485", CDeviceConfDialog::kRs485Page, "", {USB_ID_CONFIG_GET}}),
    [](const testing::TestParamInfo<CCableRefresh>& info) { return info.param.name; });

// One edit told twice: edit makes it on the page, and change makes it in the record the terminal
// is expected to hold afterwards. A field touched by one and not the other makes the comparison
// fail.
struct CCableWrite {
    const char* name;
    int page;
    std::function<void(CDeviceConfDialog&)> edit;
    std::function<void(xDevCfg_t&)> change; // what the edit changes in the record
};

void PrintTo(const CCableWrite& row, std::ostream* out) {
    *out << row.name;
}

class CCableWriteTest : public CCableSettingsTest,
                        public testing::WithParamInterface<CCableWrite> {};

TEST_P(CCableWriteTest, StartsFromTheRecordReadOverTheCableAndChangesOnlyWhatWasEdited) {
    ASSERT_NO_FATAL_FAILURE(StartOnCable(EMode::Terminal));
    // Terminal 42's network record is no base for a write over the cable.
    ASSERT_NO_FATAL_FAILURE(NetworkReport());
    const char kCableNotRead[] = "The settings of the terminal on the USB cable have not been "
                                 "read yet.\nPress \"Refresh\" and apply when they are shown.";
    // The station already holds terminal 42's network record here. The apply must still be
    // refused, or that terminal's settings would be written to the one on the cable.
    Press(CDeviceConfDialog::ID_APPLY, GetParam().page);
    EXPECT_EQ(Messages(), std::vector<std::string>{kCableNotRead});

    Press(CDeviceConfDialog::ID_REFRESH, GetParam().page);
    ASSERT_TRUE(RunUntil(
        [&] { return m_dialog->m_tcpPage->m_serverName->GetValue() == "cable.example.org"; }));
    GetParam().edit(*m_dialog);
    Press(CDeviceConfDialog::ID_APPLY, GetParam().page);
    xDevCfg_t expected = CableConfig();
    GetParam().change(expected);
    const xDevCfg_t read = CableConfig();
    // Waits for any difference from the record that was read, not for the expected one. A wrong
    // write then fails the comparison below at once instead of running into the time limit.
    ASSERT_TRUE(RunUntil([&] {
        const xDevCfg_t held = m_cable->Config();
        return std::memcmp(&held, &read, sizeof held) != 0;
    }));
    const xDevCfg_t written = m_cable->Config();
    EXPECT_EQ(std::memcmp(&written, &expected, sizeof expected), 0);

    // Another probe may find another terminal: its record is read first.
    ASSERT_EQ(Probe(), 1);
    Press(CDeviceConfDialog::ID_APPLY, GetParam().page);
    EXPECT_EQ(Messages(), std::vector<std::string>(2, kCableNotRead));
}

INSTANTIATE_TEST_SUITE_P(
    Pages, CCableWriteTest,
    testing::Values(
        // Over the cable the server name and pass phrase are written too.
        CCableWrite{"Tcp", CDeviceConfDialog::kTcpPage,
                    [](CDeviceConfDialog& d) {
                        d.m_tcpPage->m_tcpPort->SetValue("2000");
                        d.m_tcpPage->m_serverName->SetValue("new.example.org");
                        d.m_tcpPage->m_passPhrase->SetValue("new pass");
                    },
                    [](xDevCfg_t& cfg) {
                        cfg.tcpPort = 2000;
                        std::memset(cfg.serverName, 0, sizeof cfg.serverName);
                        std::strcpy(cfg.serverName, "new.example.org");
                        // Clearing matters most here: "new pass" is shorter than "terminal's own",
                        // and a plain copy would leave "s own" behind its end, which the byte
                        // comparison would count as a difference.
                        std::memset(cfg.passPhrase, 0, sizeof cfg.passPhrase);
                        std::strcpy(cfg.passPhrase, "new pass");
                    }},
        CCableWrite{"Gps", CDeviceConfDialog::kGpsPage,
                    [](CDeviceConfDialog& d) { d.m_gpsPage->m_decimation->SetValue("3"); },
                    [](xDevCfg_t& cfg) { cfg.gpsFixDecimation = 3; }},
        // Offset 80 goes back as the terminal has it.
        CCableWrite{"Alerts", CDeviceConfDialog::kIOPage,
                    [](CDeviceConfDialog& d) { d.m_ioPage->m_an1Low->SetValue("2.5"); },
                    [](xDevCfg_t& cfg) { cfg.an1LowMv = 2500; }}),
    [](const testing::TestParamInfo<CCableWrite>& info) { return info.param.name; });

TEST_F(CCableSettingsTest, GprsWriteReachesTheCableTerminalThatIsNotOnTheNetwork) {
    // Nothing is selected in the list, so this also shows that over the cable the buttons need no
    // selection.
    ASSERT_NO_FATAL_FAILURE(StartOnCable(EMode::Terminal, false));
    Press(CDeviceConfDialog::ID_REFRESH, CDeviceConfDialog::kGprsPage);
    ASSERT_TRUE(RunUntil([&] { return m_dialog->m_gprsPage->m_apn->GetValue() == "apn0"; }));
    m_dialog->m_gprsPage->m_apn->SetValue("internet.cable");
    m_dialog->m_gprsPage->m_pin->SetValue("4321");
    Press(CDeviceConfDialog::ID_APPLY, CDeviceConfDialog::kGprsPage);
    ASSERT_TRUE(
        RunUntil([&] { return std::string(m_cable->GprsConfig(0).apn) == "internet.cable"; }));
    // Name and PIN belong to the same record and are written together, so no second wait is made
    // for the PIN.
    EXPECT_EQ(m_cable->GprsConfig(0).pin, 4321);
    EXPECT_TRUE(Messages().empty());
    EXPECT_NE(LogText().find("CGprsPage::OnApply"), std::string::npos);
}

TEST_F(CCableSettingsTest, GprsApplyWaitsForTheCableRecordAfterEveryProbe) {
    ASSERT_NO_FATAL_FAILURE(StartOnCable(EMode::Terminal, false));
    const char kGprsNotRead[] = "The GPRS settings of the terminal on the USB cable have not "
                                "been read yet.\nPress \"Refresh\" and apply when they are shown.";
    // Right after the probe the page holds no record of this terminal: a
    // write would replace its mobile settings with empty ones.
    Press(CDeviceConfDialog::ID_APPLY, CDeviceConfDialog::kGprsPage);
    EXPECT_EQ(Messages(), std::vector<std::string>{kGprsNotRead});
    Press(CDeviceConfDialog::ID_REFRESH, CDeviceConfDialog::kGprsPage);
    ASSERT_TRUE(RunUntil([&] { return m_dialog->m_gprsPage->m_apn->GetValue() == "apn0"; }));
    // The refused apply left no trace at the terminal: there is just the probe and the two reads
    // of the Refresh.
    EXPECT_EQ(m_cable->ReceivedTypes(),
              (std::vector<int>{USB_ID_PROBE, USB_ID_CONFIG_GET, USB_ID_GPRS_GET}));

    // A PIN that does not fit is not sent either.
    m_dialog->m_gprsPage->m_pin->SetValue("12ab");
    Press(CDeviceConfDialog::ID_APPLY, CDeviceConfDialog::kGprsPage);
    EXPECT_EQ(Messages(), (std::vector<std::string>{kGprsNotRead,
                                                    "\"PIN\" must be a number from 0 to 65535."}));

    // Another terminal may be on the cable after the next probe.
    ASSERT_EQ(Probe(), 1);
    // A probe empties the page, so the name of the earlier terminal cannot be taken for that of
    // the one now connected.
    EXPECT_EQ(m_dialog->m_gprsPage->m_apn->GetValue(), "");
    Press(CDeviceConfDialog::ID_APPLY, CDeviceConfDialog::kGprsPage);
    EXPECT_EQ(Messages().size(), 3u);
    EXPECT_EQ(Messages().back(), kGprsNotRead);
    // The next request is the first the terminal gets after the probe.
    Press(CDeviceConfDialog::ID_REFRESH, CDeviceConfDialog::kGprsPage);
    ASSERT_TRUE(RunUntil([&] { return m_dialog->m_gprsPage->m_apn->GetValue() == "apn0"; }));
    // The complete traffic of the test: two rounds of probe, configuration and GPRS. None of the
    // three refused applies added a request.
    EXPECT_EQ(m_cable->ReceivedTypes(),
              (std::vector<int>{USB_ID_PROBE, USB_ID_CONFIG_GET, USB_ID_GPRS_GET, USB_ID_PROBE,
                                USB_ID_CONFIG_GET, USB_ID_GPRS_GET}));
}

struct CCableFault {
    const char* name;
    CFakeCableTerminal::EMode mode;
    const char* logLine;
};

void PrintTo(const CCableFault& row, std::ostream* out) {
    *out << row.name;
}

class CCableFaultTest : public CCableSettingsTest,
                        public testing::WithParamInterface<CCableFault> {};

TEST_P(CCableFaultTest, LeavesThePageAsItWasWithoutHoldingTheWindow) {
    // Both kinds of fault still answer the probe, otherwise StartOnCable would fail here; they
    // show only when settings are read.
    ASSERT_NO_FATAL_FAILURE(StartOnCable(GetParam().mode));
    // Typed by hand before anything has been read. A failed refresh that cleared or refilled the
    // page would lose this value.
    m_dialog->m_gpsPage->m_decimation->SetValue("5");
    Press(CDeviceConfDialog::ID_REFRESH, CDeviceConfDialog::kGpsPage);
    // The window's loop turns while the cable waits out the silence.
    int loopTurns = 0;
    ASSERT_TRUE(RunUntil([&] {
        ++loopTurns;
        return LogText().find(GetParam().logLine) != std::string::npos;
    }));
    // Only silence has to be waited out. A short record may be answered and skipped before the
    // loop has turned twice, so no count is asked of it.
    if (GetParam().mode == EMode::Mute) {
        EXPECT_GT(loopTurns, 1);
    }
    EXPECT_EQ(m_dialog->m_gpsPage->m_decimation->GetValue(), "5");
    // Compares two truths: the log tells of a received packet exactly when the fake is not mute. A
    // short record is logged as received and is skipped afterwards.
    EXPECT_EQ(LogText().find("Rxed pkt") != std::string::npos, GetParam().mode != EMode::Mute);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, CCableFaultTest,
    testing::Values(CCableFault{"Silent", CFakeCableTerminal::EMode::Mute,
                                "ERROR: Skipping packet 0x0"},
                    CCableFault{"ShortRecord", CFakeCableTerminal::EMode::ShortRecords,
                                "ERROR: Skipping packet 0x5"}),
    [](const testing::TestParamInfo<CCableFault>& info) { return info.param.name; });
} // namespace
