// Operator commands through the internal server: addressed by serial
// number, safe against the session ending under them, and never waiting on
// a terminal that does not read.
#include "ServerTestSupport.h"
#include "tests/support/LogCapture.h"

#include "protocol/PacketTypes.h"
#include "server/ServerLink.h"

#include <atomic>
#include <thread>

namespace {

bool HasEventStartingWith(CRecordingEvents& events, const std::string& prefix) {
    for (const std::string& event : events.Events()) {
        if (event.compare(0, prefix.size(), prefix) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

bool ServerFixture::SlotHeldBy(uint32_t serial, bool runningOnly) {
    for (int slot = 0; slot < CMtServer::kSlots; ++slot) {
        const std::shared_ptr<CClientDevice> device = m_server->GetDevice(slot);
        if (device != nullptr && device->Serial() == serial && (!runningOnly || device->m_active)) {
            return true;
        }
    }
    return false;
}

TEST_F(ServerFixture, CommandsFindTheTerminalBySerialAndRefuseOneThatIsNotThere) {
    StartServer();
    CServerLink link(*m_server);
    std::unique_ptr<CTestTerminal> terminal = LoggedInTerminal();
    ASSERT_TRUE(link.Reboot(kSerial));
    CTestFrame frame;
    ASSERT_TRUE(terminal->ReadType(PACKET_ID_REBOOT, frame, kHangGuardMs));
    EXPECT_EQ(frame.payload.size(), 16u);

    CLogCapture log;
    EXPECT_FALSE(link.Reboot(kSerial + 1));
    EXPECT_TRUE(log.Contains("Terminal 000043: Reboot failed: the terminal is not connected"));
    EXPECT_TRUE(m_events.Has("failed 43: Terminal 000043: Reboot failed: the terminal is not "
                             "connected"));
    // A request the session turns down is a failure too, not a silent success.
    EXPECT_FALSE(link.SendRs485Data(kSerial, {}));
    EXPECT_TRUE(
        log.Contains("Terminal 000042: Sending RS485 data failed: the request is not valid"));

    ASSERT_TRUE(link.Disconnect(kSerial));
    EXPECT_TRUE(terminal->WaitClosed(kHangGuardMs));
    ASSERT_TRUE(WaitUntil([&] { return m_server->FindTerminal(kSerial) == nullptr; }));
    EXPECT_FALSE(link.Reboot(kSerial));
}

// Run under AddressSanitizer this catches a command using a session the
// listener has destroyed.
TEST_F(ServerFixture, ACommandRacingTheEndOfItsSessionNeverUsesAFreedSession) {
    CServerTiming timing = TestTiming();
    timing.acceptWaitMs = 20;
    StartServer(timing);
    CServerLink link(*m_server);
    std::atomic<bool> done{false};
    std::atomic<int> sent{0};
    std::thread commander([&] {
        while (!done) {
            if (link.SetRelays(kSerial, 1)) {
                ++sent;
            }
            link.ReadConfig(kSerial);
        }
    });
    for (int round = 0; round < 20; ++round) {
        std::unique_ptr<CTestTerminal> terminal = LoggedInTerminal();
        ASSERT_NE(terminal, nullptr);
        // A command reaches the live session before its end races the next.
        const int sentBefore = sent;
        ASSERT_TRUE(WaitUntil([&] { return sent > sentBefore; }));
        terminal->Close();
        ASSERT_TRUE(WaitUntil([&] { return !SlotHeldBy(kSerial, true); }));
        // The next connection makes the listener sweep the ended session.
        CTestTerminal sweeper;
        ASSERT_TRUE(sweeper.Connect(m_port));
        ASSERT_TRUE(WaitUntil([&] { return !SlotHeldBy(kSerial, false); }));
    }
    done = true;
    commander.join();
    EXPECT_GT(sent, 0);
    EXPECT_TRUE(HasEventStartingWith(m_events, "failed 42: "));
}

TEST_F(ServerFixture, ATerminalThatStopsReadingNeverHoldsUpACommand) {
    CServerTiming timing = TestTiming();
    timing.sendTimeoutMs = 300;
    StartServer(timing);
    CServerLink link(*m_server);
    CTestTerminal terminal;
    ASSERT_TRUE(terminal.Connect(m_port, 4096));
    ASSERT_TRUE(terminal.SendLogin(kSerial, kPassPhrase));
    ASSERT_EQ(terminal.ReadAck(kHangGuardMs), ACK_CODE_AUTH);
    CLogCapture log;
    // The terminal reads nothing from now on. Commands queue until the
    // socket and the outbox are full, then they are refused; none waits.
    std::atomic<bool> refused{false};
    std::thread operatorThread([&] {
        const std::vector<uint8_t> block(kMaxPayload, 0x55);
        for (int i = 0; i < 100000 && !refused; ++i) {
            refused = !link.SendRs485Data(kSerial, block);
        }
        for (int i = 0; i < 20; ++i) {
            link.Reboot(kSerial);
        }
    });
    // Guards against a hang: a command that waits on the socket never ends.
    const bool finished = WaitUntil([&] { return refused.load(); }, 20000);
    operatorThread.join();
    ASSERT_TRUE(finished);
    EXPECT_TRUE(log.Contains("Sending RS485 data failed: the terminal is not taking data"));
    // A terminal that takes nothing for the send timeout is disconnected.
    EXPECT_TRUE(WaitUntil([&] { return m_server->FindTerminal(kSerial) == nullptr; }));
    EXPECT_TRUE(log.Contains("the terminal has taken no data for 300 ms; disconnecting"));
}
