/*
 * Drives the USB link against a fake terminal and checks what it reports back. A test first
 * attaches the fake and probes, so that the cable has an open port, and then calls the link.
 * Results arrive later through CRecordedEvents, which stores them under a lock; the tests wait for
 * a count of records or failures before they look at them. The return value alone says little, so
 * the refusal test also checks which frames the fake received.
 */
#include "control/UsbLink.h"
#include "FakeCableTerminal.h"
#include "LogCapture.h"
#include "Wait.h"
#include "control/UsbCable.h"
#include "protocol/PacketTypes.h"
#include "server/ServerEvents.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace {

namespace fs = std::filesystem;
using EMode = CFakeCableTerminal::EMode;

// What the link reported, as the window would see it.
class CRecordedEvents : public CServerEvents {
public:
    void OnCableConfig(const xDevCfg_t& cfg) override {
        Record([&] { configs.push_back(cfg); });
    }
    void OnCableGprsConfig(const xGprsCfg_t& cfg) override {
        Record([&] { gprs.push_back(cfg); });
    }
    void OnCommandFailed(uint32_t, const std::string& text) override {
        Record([&] { failures.push_back(text); });
    }
    // Waits until `done` holds (under the lock), at most 10 s.
    bool WaitFor(const std::function<bool()>& done) {
        // The condition is tested before the first wait as well, so an event that came earlier is
        // not missed. False means that the time ran out.
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), done);
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<xDevCfg_t> configs;
    std::vector<xGprsCfg_t> gprs;
    std::vector<std::string> failures;

private:
    void Record(const std::function<void()>& add) {
        // Adding under the same lock that WaitFor holds while testing means that a waiter never
        // sees a vector halfway through growing.
        std::lock_guard<std::mutex> lock(mutex);
        add();
        changed.notify_all();
    }
};

class UsbLinkTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a literal.
        char pattern[] = "/tmp/kovrin_usblink_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        // With a single name, a successful probe can only give port 1.
        m_names = {(m_dir / "port1").string()};
    }
    void TearDown() override {
        // Members would be destroyed in reverse order, m_events before m_cable. The reset here
        // ends the cable while the events object still exists.
        m_cable.reset();
        m_terminal.reset();
        fs::remove_all(m_dir);
    }
    // Attaches a device and probes for it, as the preferences do.
    int AttachAndProbe(EMode mode) {
        m_terminal = std::make_unique<CFakeCableTerminal>(m_names[0], mode);
        // The fake answers from a thread of this busy process: give a
        // terminal that answers longer than a real cable's probe allows.
        m_cable->SetProbeAnswerWait(mode == EMode::Silent ? kUsbProbeAnswerMs : kHangGuardMs);
        std::mutex mutex;
        std::condition_variable done;
        // 0 means no result yet, since a probe reports a port number from 1 or -1 for none. A
        // returned 0 therefore says that the callback did not come within ten seconds.
        int port = 0;
        m_cable->Probe(m_names, [&](const CUsbProbeResult& result) {
            std::lock_guard<std::mutex> lock(mutex);
            port = result.port;
            done.notify_all();
        });
        std::unique_lock<std::mutex> lock(mutex);
        done.wait_for(lock, std::chrono::seconds(10), [&] { return port != 0; });
        return port;
    }

    fs::path m_dir;
    std::vector<std::string> m_names;
    std::unique_ptr<CFakeCableTerminal> m_terminal;
    std::unique_ptr<CUsbCable> m_cable = std::make_unique<CUsbCable>();
    CRecordedEvents m_events;
    // Takes references to the cable and the events, so both must be declared above it.
    CUsbLink m_link{*m_cable, m_events};
    CLogCapture m_log;
};

TEST_F(UsbLinkTest, ReadsAndWritesTheConfigurationRecords) {
    ASSERT_EQ(AttachAndProbe(EMode::Terminal), 1);
    // One read brings two records: the configuration and the GPRS settings with index 0.
    EXPECT_TRUE(m_link.ReadConfig(7));
    ASSERT_TRUE(
        m_events.WaitFor([&] { return !m_events.configs.empty() && !m_events.gprs.empty(); }));
    EXPECT_STREQ(m_events.configs[0].serverName, "gps.example.net");
    EXPECT_EQ(m_events.gprs[0].index142, 0);

    xDevCfgMsg_t record{};
    record.request = CONFIG_WRITE;
    record.cfg = m_events.configs[0];
    // Changing one field of the record just read sends the other settings back as they were.
    record.cfg.tcpPort = 9100;
    EXPECT_TRUE(m_link.WriteConfig(7, record));
    // A write is followed by a fresh configuration report, the second one here. The fake's own
    // copy is compared too, to show that the value really reached it.
    ASSERT_TRUE(m_events.WaitFor([&] { return m_events.configs.size() == 2; }));
    EXPECT_EQ(m_events.configs[1].tcpPort, 9100u);
    EXPECT_EQ(m_terminal->Config().tcpPort, 9100u);

    // Asks for a single GPRS record by index; the answer must carry the same index and its
    // matching name.
    EXPECT_TRUE(m_link.ReadGprsConfig(7, 3));
    ASSERT_TRUE(m_events.WaitFor([&] { return m_events.gprs.size() == 2; }));
    EXPECT_EQ(m_events.gprs[1].index142, 3);
    EXPECT_STREQ(m_events.gprs[1].apn, "apn3");
    EXPECT_TRUE(m_events.failures.empty());
}

TEST_F(UsbLinkTest, RefusesWhatTheCableCannotCarry) {
    ASSERT_EQ(AttachAndProbe(EMode::Terminal), 1);
    // Each refusal both returns false and reports a failure, so three calls give three entries.
    // GPRS index 6 is refused, while 3 was accepted above.
    EXPECT_FALSE(m_link.Reboot(7));
    EXPECT_FALSE(m_link.StartUpload(7, "/tmp/image.bin"));
    EXPECT_FALSE(m_link.ReadGprsConfig(7, 6));
    ASSERT_TRUE(m_events.WaitFor([&] { return m_events.failures.size() == 3; }));
    EXPECT_EQ(m_events.failures[0], "Reboot: not available over the USB cable");
    EXPECT_EQ(m_events.failures[1], "Firmware upload: not available over the USB cable");
    // The fake has seen nothing but the probe from attaching: the refused commands sent no frame.
    EXPECT_EQ(m_terminal->ReceivedTypes(), std::vector<int>{USB_ID_PROBE});
}

TEST_F(UsbLinkTest, ShortAnswersAndAMissingTerminalAreReported) {
    ASSERT_EQ(AttachAndProbe(EMode::ShortRecords), 1);
    m_link.ReadConfig(7);
    // The two requests of one ReadConfig fail separately, so a bad first answer does not keep the
    // second from being asked for.
    ASSERT_TRUE(m_events.WaitFor([&] { return m_events.failures.size() == 2; }));
    EXPECT_EQ(m_events.failures[0],
              "Read configuration: unexpected answer over the USB cable: type 5, 100 bytes");
    EXPECT_EQ(m_events.failures[1],
              "Read GPRS settings: unexpected answer over the USB cable: type 3, 100 bytes");
    EXPECT_TRUE(m_events.configs.empty());
    EXPECT_TRUE(m_events.gprs.empty());

    // The old fake must be gone before the new one is built on the same path; assignment alone
    // would build the new one first.
    m_terminal.reset();
    ASSERT_EQ(AttachAndProbe(EMode::Silent), -1);
    m_link.ReadConfig(7);
    // Two failures from the short answers plus two from this read, again one per request.
    ASSERT_TRUE(m_events.WaitFor([&] { return m_events.failures.size() == 4; }));
    EXPECT_EQ(m_events.failures[2], "Read configuration: no terminal on the USB cable");
}

} // namespace
