// Input alarms of a terminal at the internal server reach the "Alarms" page,
// the status bar, the tray's tooltip and the desktop's notifications; acknowledgements are stored
// with the operator's name and stay after a restart.
#include "views/AlarmsPage.h"
#include "FakeNotifications.h"
#include "FakeProxy.h"
#include "StationFixture.h"
#include "TaskBarIcon.h"
#include "protocol/PacketTypes.h"
#include "protocol/ProxyAlarm.h"
#include "tests/server/TestTerminal.h"
#include "views/CommandIds.h"
#include "views/DevListCtrl.h"

#include <wx/listctrl.h>
#include <wx/utils.h>

namespace {

constexpr uint32_t kSerial = 42;
using Rows = std::vector<std::string>;

// The values reappear in the page's columns: week 2400 plus 5000 ms counts from the GPS epoch to
// 2026-01-04 00:00:05, with no leap-second shift, and 12250 mV is shown as 12.250 V. In the input
// mask, bit 0 stands for input 1, so 0x6 means inputs 2 and 3.
xIoAlarm_t Alarm(uint16_t inputs) {
    xIoAlarm_t alarm{};
    alarm.gpsWeek = 2400;
    alarm.timeOfWeekMs = 5000;
    alarm.digInputs = inputs;
    alarm.supplyMv = 12250;
    alarm.input2 = 2500;
    alarm.input4 = 4000;
    alarm.input1 = 9;
    return alarm;
}

class CAlarmsPageTest : public CStationFixture {
protected:
    // An ASSERT inside a helper leaves only the helper, so the tests call this within
    // ASSERT_NO_FATAL_FAILURE. Waiting for the login's acknowledgement makes sure that alarms sent
    // afterwards come from a logged-in terminal.
    void StartAndLogIn() {
        ASSERT_NO_FATAL_FAILURE(StartWithInternalServer({kSerial}, m_port));
        m_terminal = std::make_unique<CTestTerminal>();
        ASSERT_TRUE(m_terminal->Connect(m_port));
        ASSERT_TRUE(m_terminal->SendLogin(kSerial, "pass" + std::to_string(kSerial)));
        ASSERT_EQ(m_terminal->ReadAck(kHangGuardMs), ACK_CODE_AUTH);
    }

    bool SendAlarm(uint16_t inputs) {
        const xIoAlarm_t alarm = Alarm(inputs);
        return m_terminal->Send(PACKET_ID_IO_ALARM, &alarm, sizeof alarm);
    }

    CAlarmsPage* Page() { return Frame()->m_alarmsPage; }
    wxListCtrl* List() { return Page()->List(); }

    // Runs the event loop until all three conditions hold at once. The row count alone would not
    // show an acknowledgement, which leaves the rows in place and lowers only the second number.
    bool PageShows(size_t rows, int64_t unacknowledged) {
        return RunUntil([&] {
            return !Page()->IsLoading() && List()->GetItemCount() == static_cast<int>(rows) &&
                   Page()->UnacknowledgedCount() == unacknowledged;
        });
    }

    bool Bold(long row) { return List()->GetItemFont(row).GetWeight() == wxFONTWEIGHT_BOLD; }
    std::string Cell(long row, int column) {
        return List()->GetItemText(row, column).utf8_string();
    }
    std::string AlarmStatus() { return Frame()->m_statusBar->GetStatusText(2).utf8_string(); }

    int m_port = 0;
    std::unique_ptr<CTestTerminal> m_terminal;
};

} // namespace

TEST_F(CAlarmsPageTest, AlarmsAreListedCountedAndAcknowledgedForGood) {
    ASSERT_NO_FATAL_FAILURE(StartAndLogIn());
    EXPECT_EQ(AlarmStatus(), "");
    EXPECT_EQ(Frame()->m_taskBarIcon->Tooltip(), "Tervala");

    ASSERT_TRUE(SendAlarm(0x1));
    ASSERT_TRUE(PageShows(1, 1));
    EXPECT_TRUE(Bold(0));
    EXPECT_EQ(Cell(0, 0), "2026-01-04 00:00:05.000");
    EXPECT_EQ(Cell(0, 1), "000042");
    EXPECT_EQ(Cell(0, 2), "1 on");
    EXPECT_EQ(Cell(0, 3), "9");
    EXPECT_EQ(Cell(0, 4), "2.500 V");
    EXPECT_EQ(Cell(0, 5), "4.000 V");
    EXPECT_EQ(Cell(0, 6), "12.250 V");
    EXPECT_EQ(AlarmStatus(), "Alarms: 1");
    EXPECT_EQ(Frame()->m_taskBarIcon->Tooltip(), "Tervala: 1 unacknowledged alarm(s)");
    // The terminal list shows the terminal in alarm.
    EXPECT_TRUE(RunUntil([&] { return AllListRows(CDevListCtrl::kStateColumn) == Rows{"alarm"}; }));

    // Newest first; what changed since the terminal's alarm before.
    ASSERT_TRUE(SendAlarm(0x6));
    ASSERT_TRUE(PageShows(2, 2));
    // Inputs went from 0x1 to 0x6: bit 0 was cleared, bits 1 and 2 were set.
    EXPECT_EQ(Cell(0, 2), "1 off, 2 on, 3 on");
    EXPECT_EQ(AlarmStatus(), "Alarms: 2");

    // One: shown at once, stored on the worker.
    Page()->Acknowledge(1);
    // Row 1 is the older alarm. These checks come before the next wait, so they see the immediate
    // change and do not depend on the stored result.
    EXPECT_FALSE(Bold(1));
    EXPECT_TRUE(Bold(0));
    EXPECT_EQ(AlarmStatus(), "Alarms: 1");
    ASSERT_TRUE(PageShows(2, 1));
    // rfind with position 0 can match only at the start, so this tests that the cell begins with
    // the user's name and a comma.
    EXPECT_EQ(Cell(1, 7).rfind(wxGetUserId().utf8_string() + ", ", 0), 0u) << Cell(1, 7);

    // The same inputs again still make a new, unacknowledged row: three rows, two of them open.
    ASSERT_TRUE(SendAlarm(0x6));
    ASSERT_TRUE(PageShows(3, 2));
    EXPECT_EQ(Cell(0, 2), "no change");
    Page()->AcknowledgeAll();
    EXPECT_FALSE(Bold(0));
    EXPECT_TRUE(
        RunUntil([&] { return AllListRows(CDevListCtrl::kStateColumn) == Rows{"online"}; }));
    EXPECT_EQ(AlarmStatus(), "");
    EXPECT_EQ(Frame()->m_taskBarIcon->Tooltip(), "Tervala");
    ASSERT_TRUE(PageShows(3, 0));

    // A restarted station raises none of them again.
    m_terminal.reset();
    Exit();
    ASSERT_TRUE(Start());
    // No terminal has logged in since the restart, so the rows and their acknowledgements can come
    // only from the store.
    ASSERT_TRUE(PageShows(3, 0));
    for (long row = 0; row < 3; ++row) {
        EXPECT_FALSE(Bold(row)) << row;
    }
    EXPECT_EQ(AlarmStatus(), "");
}

TEST_F(CAlarmsPageTest, ANewAlarmRaisesANotificationThatSelectsItsTerminal) {
    CFakeNotifications service;
    // The service must own its bus name before the alarm is raised, or the station's call would
    // not reach it.
    ASSERT_TRUE(service.WaitUntilServing());
    ASSERT_NO_FATAL_FAILURE(StartAndLogIn());
    ASSERT_TRUE(PageShows(0, 0));
    // Nothing is selected yet, so a later selection must come from the click.
    EXPECT_FALSE(Frame()->m_devList->SelectedSerial());

    ASSERT_TRUE(SendAlarm(0x8));
    ASSERT_TRUE(RunUntil([&] { return service.Notices().size() == 1; }));
    const CFakeNotifications::CNotice& notice = service.Notices()[0];
    EXPECT_EQ(notice.appName, "Kovrin Server");
    EXPECT_EQ(notice.summary, "Input alarm: terminal 000042");
    EXPECT_EQ(notice.body, "Inputs: 4 on; supply 12.250 V");
    // Actions are pairs of key and label; "default" is the key that a click on the notification's
    // body invokes.
    EXPECT_EQ(notice.actions, (std::vector<std::string>{"default", "Select terminal"}));
    EXPECT_EQ(notice.urgency, 2);

    // A click brings the hidden window up with the terminal chosen.
    Frame()->Hide();
    service.Click(notice.id);
    ASSERT_TRUE(RunUntil(
        [&] { return Frame()->IsShown() && Frame()->m_devList->SelectedSerial() == kSerial; }));
    // The store knew it already: nothing more is raised.
    EXPECT_EQ(service.Notices().size(), 1u);
}

TEST_F(CAlarmsPageTest, AlarmsFromTheProxyAreKeptOnceAndListed) {
    CFakeProxy proxy;
    WriteConfig("[GpsServer]\nName=127.0.0.1\nPort=" + std::to_string(proxy.Port()) + "\n");
    ASSERT_TRUE(Start());
    Command(ID_CONNECT);
    ASSERT_TRUE(RunUntil([&] {
        proxy.Poll();
        return proxy.HasStation() && !proxy.m_frames.empty();
    }));
    xProxyAlarm_t record{};
    record.serial = kSerial;
    record.record = 0;
    // LL makes the product 64 bits wide; as int it would overflow.
    record.arrivalUs = 1797292800LL * 1000000;
    record.report = Alarm(0x2);
    // The same alarm twice (a proxy that reports it again after a reconnect).
    ASSERT_TRUE(proxy.Send(CMD_IO_ALARM, &record, sizeof record));
    ASSERT_TRUE(proxy.Send(CMD_IO_ALARM, &record, sizeof record));
    // One row could also be seen between the two copies, so this wait alone does not prove that
    // the second was dropped. The next alarm does: it follows both, and must bring the count to
    // exactly two.
    ASSERT_TRUE(RunUntil([&] {
        proxy.Poll();
        return !Page()->IsLoading() && Page()->UnacknowledgedCount() == 1 &&
               List()->GetItemCount() == 1;
    }));
    EXPECT_EQ(Cell(0, 1), "000042");
    EXPECT_EQ(Cell(0, 2), "2 on");
    EXPECT_TRUE(Bold(0));
    EXPECT_EQ(AlarmStatus(), "Alarms: 1");
    // The next one after both copies: two rows, not three.
    record.record = 1;
    record.report = Alarm(0x0);
    ASSERT_TRUE(proxy.Send(CMD_IO_ALARM, &record, sizeof record));
    ASSERT_TRUE(RunUntil([&] {
        proxy.Poll();
        return !Page()->IsLoading() && List()->GetItemCount() == 2;
    }));
    EXPECT_EQ(Cell(0, 2), "2 off");
    EXPECT_EQ(Page()->UnacknowledgedCount(), 2);
}
