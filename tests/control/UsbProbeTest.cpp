/*
 * Checks the search for a terminal over a list of serial ports, and the port object and name list
 * it relies on. Fake devices are attached under numbered paths in a temporary directory, and the
 * probe tries the names in order until one answers as a terminal. The winning port stays open in
 * m_port, which the fixture owns and hands to each probe, so a second probe starts from the state
 * the first one left. The log is checked along with the result.
 */
#include "control/UsbProbe.h"
#include "FakeCableTerminal.h"
#include "LogCapture.h"
#include "Wait.h"
#include "control/SerialPort.h"
#include "protocol/PacketTypes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

namespace {

namespace fs = std::filesystem;
using EMode = CFakeCableTerminal::EMode;

class UsbProbeTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kovrin_usb_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        // Names exist for six ports, but a path leads to a device only after Attach, so the other
        // numbers act as absent ports.
        for (int n = 1; n <= 6; ++n) {
            m_names.push_back(PortPath(n));
        }
    }
    void TearDown() override {
        // The port is closed before the fakes behind it go, and the directory is removed last.
        m_port.reset();
        m_devices.clear();
        fs::remove_all(m_dir);
    }

    std::string PortPath(int n) const { return (m_dir / ("port" + std::to_string(n))).string(); }
    CFakeCableTerminal& Attach(int n, EMode mode) {
        // Attaching again under a number replaces the device there. The returned reference is good
        // until then or until TearDown.
        auto& slot = m_devices[n];
        slot = std::make_unique<CFakeCableTerminal>(PortPath(n), mode);
        return *slot;
    }
    // Uses the default answer time, which suits a test where no answer is expected.
    CUsbProbeResult Probe() { return ProbeUsbDevice(m_port, m_names); }
    // The fake answers from a thread of this busy process and may take longer
    // than a real cable's probe allows: where it answers, the probe waits for
    // it as long as the hang guard, and no port of the test stays silent.
    CUsbProbeResult ProbeWaitingForTheFake() {
        return ProbeUsbDevice(m_port, m_names, nullptr, kHangGuardMs);
    }

    fs::path m_dir;
    std::vector<std::string> m_names;
    std::map<int, std::unique_ptr<CFakeCableTerminal>> m_devices;
    std::unique_ptr<CSerialPort> m_port;
    CLogCapture m_log;
};

TEST_F(UsbProbeTest, NoPortsAtAll) {
    const CUsbProbeResult result = Probe();
    EXPECT_EQ(result.port, -1);
    // Names without a device do not count as probed, and the log has no line about trying them.
    EXPECT_TRUE(result.probedPorts.empty());
    EXPECT_EQ(m_port, nullptr);
    EXPECT_TRUE(m_log.Contains("Device not found."));
    EXPECT_FALSE(m_log.Contains("Trying com"));
}

TEST_F(UsbProbeTest, FindsTheTerminalOnTheThirdPortAndKeepsItOpen) {
    Attach(1, EMode::Stranger);
    Attach(2, EMode::Stranger);
    CFakeCableTerminal& terminal = Attach(3, EMode::Terminal);
    // The strangers on ports 1 and 2 do not pass as terminals, so the search goes on to port 3.
    const CUsbProbeResult result = ProbeWaitingForTheFake();
    EXPECT_EQ(result.port, 3);
    EXPECT_EQ(result.probedPorts, (std::vector<int>{1, 2, 3}));
    ASSERT_NE(m_port, nullptr);
    EXPECT_TRUE(m_port->IsOpen());
    EXPECT_EQ(m_port->m_portNumber, 3);
    for (const char* line :
         {"Trying com1...", "Trying com2...", "Trying com3...", "Device found at COM3"}) {
        EXPECT_TRUE(m_log.Contains(line)) << line;
    }
    EXPECT_FALSE(m_log.Contains("Closed com3..."));
    EXPECT_EQ(terminal.ReceivedTypes(), std::vector<int>{USB_ID_PROBE});

    // The port stays usable: a configuration request is answered on it.
    const uint8_t request[116] = {};
    // The result counts the whole frame: 116 payload bytes plus 10 bytes of framing make 126.
    EXPECT_EQ(m_port->SendPacket(USB_ID_CONFIG_GET, request, sizeof(request)), 126);
    PacketRxState rx;
    ASSERT_TRUE(m_port->ReceivePacket(rx, 1000));
    EXPECT_EQ(rx.type, USB_ID_CONFIG);
    EXPECT_EQ(rx.length, sizeof(xDevCfg_t));
}

TEST_F(UsbProbeTest, OtherAnswersAndMisbehavingDevicesAreSkipped) {
    // Each bad device stands before the real one, so one that stopped the search would hide port
    // 6. Port 5 has no device and is missing from the probed list.
    Attach(1, EMode::Stranger);
    Attach(2, EMode::ShortAck);
    Attach(3, EMode::Flood);
    Attach(4, EMode::Vanish);
    Attach(6, EMode::Terminal);
    const CUsbProbeResult result = ProbeWaitingForTheFake();
    EXPECT_EQ(result.port, 6);
    EXPECT_EQ(result.probedPorts, (std::vector<int>{1, 2, 3, 4, 6}));
    EXPECT_TRUE(m_log.Contains("No frame in"));
    EXPECT_TRUE(m_log.Contains("Closed com4..."));
}

TEST_F(UsbProbeTest, ProbingAgainWhileOpenFindsTheTerminalAgain) {
    Attach(2, EMode::Terminal);
    ASSERT_EQ(ProbeWaitingForTheFake().port, 2);
    // Kept to show that the second probe goes on with the same port object instead of making a new
    // one.
    CSerialPort* first = m_port.get();
    m_log.Clear();
    const CUsbProbeResult again = ProbeWaitingForTheFake();
    ASSERT_EQ(again.port, 2); // else the port object is gone
    EXPECT_EQ(again.probedPorts, std::vector<int>{2});
    EXPECT_EQ(m_port.get(), first);
    EXPECT_TRUE(m_port->IsOpen());
    // Two probe frames at the device: an open port is asked again, not taken for granted.
    EXPECT_EQ(m_devices[2]->ReceivedTypes(), (std::vector<int>{USB_ID_PROBE, USB_ID_PROBE}));
}

TEST_F(UsbProbeTest, AStopEndsTheProbeBeforeTheNextPort) {
    Attach(1, EMode::Terminal);
    // Set before the probe begins, so even the terminal waiting on port 1 is not tried and no port
    // object is made.
    const std::atomic<bool> stop{true};
    const CUsbProbeResult result = ProbeUsbDevice(m_port, m_names, &stop);
    EXPECT_EQ(result.port, -1);
    EXPECT_TRUE(result.probedPorts.empty());
    EXPECT_EQ(m_port, nullptr);
}

TEST_F(UsbProbeTest, AnOpenPortIsNotOpenedTwice) {
    Attach(1, EMode::Silent);
    CSerialPort first(m_names);
    CSerialPort second(m_names);
    // While one object holds the port, a second cannot open it; closing the first frees it again.
    // Port numbers start at 1, so 0 is refused, as is 41, which lies beyond the six names.
    ASSERT_EQ(first.OpenPort(1), 0);
    EXPECT_EQ(second.OpenPort(1), -1);
    first.ClosePort();
    EXPECT_EQ(second.OpenPort(1), 0);
    EXPECT_EQ(first.OpenPort(0), -1);
    EXPECT_EQ(first.OpenPort(41), -1);
}

TEST_F(UsbProbeTest, SendPacketWritesWholeFramesOnly) {
    CFakeCableTerminal& terminal = Attach(1, EMode::Silent);
    CSerialPort port(m_names);
    ASSERT_EQ(port.OpenPort(1), 0);
    const uint8_t payload[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // An empty or null payload gives 0 and puts nothing on the line. The valid call returns 8 + 10
    // = 18, and the fake must end up with that one frame alone.
    EXPECT_EQ(port.SendPacket(USB_ID_CONFIG_GET, payload, 0), 0);
    EXPECT_EQ(port.SendPacket(USB_ID_CONFIG_GET, nullptr, 8), 0);
    EXPECT_EQ(port.SendPacket(USB_ID_GPRS_GET, payload, 8), 18);
    // The fake reads on its own thread, so the frame may arrive some time after SendPacket
    // returns.
    ASSERT_TRUE(WaitUntil([&terminal] { return !terminal.ReceivedTypes().empty(); }));
    EXPECT_EQ(terminal.ReceivedTypes(), std::vector<int>{USB_ID_GPRS_GET});
}

TEST(UsbPortNamesTest, SettingGivesTheNamesOfPortsOneToForty) {
    const std::vector<std::string> defaults = UsbPortNames(kDefaultUsbPortNames);
    // Two patterns of 20 numbers each: index 19 is the last of the first pattern and index 20
    // starts the second at 0.
    ASSERT_EQ(defaults.size(), 40u);
    EXPECT_EQ(defaults[0], "/dev/ttyUSB0");
    EXPECT_EQ(defaults[19], "/dev/ttyUSB19");
    EXPECT_EQ(defaults[20], "/dev/ttyACM0");
    EXPECT_EQ(defaults[39], "/dev/ttyACM19");
    EXPECT_EQ(UsbPortNames("/tmp/a;/tmp/b"), (std::vector<std::string>{"/tmp/a", "/tmp/b"}));
    // Empty entries between separators are dropped and take no port number.
    EXPECT_EQ(UsbPortNames(";/tmp/a;;"), std::vector<std::string>{"/tmp/a"});
    EXPECT_TRUE(UsbPortNames("").empty());
    // Three patterns at 20 names each would give 60; the list stops at 40.
    EXPECT_EQ(UsbPortNames("/dev/ttyS%d;/dev/ttyUSB%d;/dev/ttyACM%d").size(), 40u);
    // A plain name takes one place, so the pattern after it starts at index 1, still counting from
    // 0.
    EXPECT_EQ(UsbPortNames("/dev/x;/dev/ttyS%d")[1], "/dev/ttyS0");
}

} // namespace
