// The simulator against the station's own terminal server over loopback:
// logins, fixes acknowledged and stored, a configuration and a relay round
// trip, and a firmware transfer that ends with "image complete".
#include "FakeStation.h"
#include "LogCapture.h"
#include "protocol/Records.h"
#include "server/ClientDevice.h"
#include "server/ClientDeviceCollection.h"
#include "server/MtServer.h"
#include "server/ServerEvents.h"
#include "server/TerminalCredentials.h"
#include "store/Database.h"
#include "tools/sim/SimRunner.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace {

namespace fs = std::filesystem;

// Runs the station's server, device registry and fix database inside the test process, with two
// simulated terminals on a second thread connected over loopback. Server callbacks become short
// strings in an event log, and the test thread sends a request to a device and then polls the log,
// the registry or the simulator's counters for the effect. The phases build on each other: login,
// configuration, relays, firmware, then storage. At the end the simulator is joined, the server is
// stopped and only then is the database read.
constexpr char kPass[] = "loopback-9";
constexpr uint32_t kFirstSerial = 5000;

// Turns callbacks into text such as "relays 0 5" that a test can look up. The mutex is there
// because the server reports events while the test thread searches them. Events are never removed,
// so one that arrived before a wait began still satisfies it.
class CEventLog : public CServerEvents {
public:
    void OnDeviceListChanged() override {}
    void OnLogin(int) override {}
    void OnConfigStored(int slot, bool hasEntry) override {
        Add("config " + std::to_string(slot) + (hasEntry ? "" : " none"));
    }
    void OnRelays(int slot, uint32_t, unsigned bits) override {
        Add("relays " + std::to_string(slot) + " " + std::to_string(bits));
    }
    void OnBankStatus(int slot, int bank, unsigned version, uint32_t, int running) override {
        // The order is slot, bank, version, running; the expected strings in the test have to
        // follow it.
        Add("bank " + std::to_string(slot) + " " + std::to_string(bank) + " " +
            std::to_string(version) + " " + std::to_string(running));
    }
    void OnUploadProgress(int slot, int percent) override {
        Add("progress " + std::to_string(slot) + " " + std::to_string(percent));
    }
    void OnImageComplete(int slot) override { Add("complete " + std::to_string(slot)); }

    // Matches the whole string, so "progress 1 10" is not mistaken for "progress 1 100".
    bool Has(const std::string& event) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::find(m_events.begin(), m_events.end(), event) != m_events.end();
    }

private:
    void Add(const std::string& event) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(event);
    }
    std::mutex m_mutex;
    std::vector<std::string> m_events;
};

// A temporary folder as HOME and working directory (for gps.db).
class CTempPlace {
public:
    CTempPlace() {
        std::string pattern = (fs::temp_directory_path() / "kovrin-sim-XXXXXX").string();
        m_path = ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
        // Copied into a string before HOME is changed, because the pointer from getenv may not
        // stay valid after setenv.
        m_oldHome = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
        m_oldDir = fs::current_path();
        ::setenv("HOME", m_path.c_str(), 1);
        fs::current_path(m_path);
    }
    ~CTempPlace() {
        // The working directory moves back first, so the process is not left standing in a folder
        // that is about to be deleted.
        fs::current_path(m_oldDir);
        ::setenv("HOME", m_oldHome.c_str(), 1);
        std::error_code error;
        fs::remove_all(m_path, error);
    }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    std::string m_oldHome;
    fs::path m_oldDir;
};

// Writes a 1000-byte firmware file and returns its path. The last 128 bytes, from offset 872, form
// the trailer: version at 0, build time at 4 and description text at 8, the rest zero.
std::string WriteImage(const std::string& folder) {
    std::vector<uint8_t> image(1000);
    for (size_t i = 0; i < image.size(); ++i) {
        // The cast keeps the low byte, so the values wrap: index 1 gives 38, and index 9 gives 286
        // - 256 = 30. Neighbouring bytes differ, so swapped or shifted data would change the
        // content.
        image[i] = static_cast<uint8_t>(i * 31 + 7);
    }
    uint8_t* trailer = image.data() + image.size() - 128;
    std::memset(trailer, 0, 128);
    const uint16_t version = 205;
    const uint32_t buildTime = 1710000000;
    std::memcpy(trailer, &version, 2);
    std::memcpy(trailer + 4, &buildTime, 4);
    const char description[] = "Tracker firmware\nBuild host OS: Linux";
    // sizeof includes the terminating zero, so the text ends properly inside the trailer.
    std::memcpy(trailer + 8, description, sizeof description);
    const std::string path = folder + "/firmware.bin";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), 1000);
    return path;
}

TEST(SimServerTest, SimulatedTerminalsWorkWithTheStationServer) {
    // Declared first and so destroyed last: the folder and working directory stay in place until
    // the server and database are gone.
    CTempPlace place;
    CLogCapture log;
    CTerminalCredentials credentials(place.Path() + "/terminals");
    ASSERT_TRUE(credentials.Add(kFirstSerial, kPass));
    ASSERT_TRUE(credentials.Add(kFirstSerial + 1, kPass));
    CClientDeviceCollection registry;
    CEventLog events;
    CServerTiming timing;
    // Short pauses and periods keep the whole exchange quick, as each phase below waits for the
    // server to act.
    timing.loginPauseMs = 50;
    timing.acceptWaitMs = 100;
    timing.deadlineCheckMs = 100;
    timing.fixWriter.passPeriodMs = 100;
    timing.fixWriter.openRetryPauseMs = 10;
    // Declared before the server, which is given a pointer to it, so it outlives the server on
    // every way out of the test.
    CDatabase db;
    CMtServer server(registry, credentials, &events, timing);
    ASSERT_TRUE(server.SetDb(&db));
    // Port 0 lets the system pick a free port; the real number comes from WaitForListening, which
    // also makes sure the server listens before the simulator connects.
    ASSERT_EQ(server.Start(0), 0);
    const int port = server.WaitForListening(kHangGuardMs);
    ASSERT_GT(port, 0);

    CSimOptions options;
    options.port = static_cast<uint16_t>(port);
    options.count = 2;
    options.firstSerial = kFirstSerial;
    options.passPhrase = kPass;
    options.rate = 20;
    options.fixesPerPacket = 5;
    options.lzfRatio = 0.5;
    options.alarmSeconds = 0.2;
    options.keepAliveSeconds = 0.2;
    options.loginTimeoutSeconds = 5;
    options.progress = false;
    CSimRunner runner(options, {});
    std::string error;
    ASSERT_TRUE(runner.Resolve(error)) << error;
    std::atomic<bool> stop{false};
    std::thread simThread([&] { runner.Run(stop); });
    // Stops and joins the simulator when an ASSERT returns early. It is declared after runner,
    // stop and the thread, so its destructor runs while they still exist. The joinable test covers
    // the normal path, where the test has already joined the thread.
    struct CJoin {
        std::atomic<bool>& stop;
        std::thread& thread;
        ~CJoin() {
            stop = true;
            if (thread.joinable()) {
                thread.join();
            }
        }
    } join{stop, simThread};

    // Both log in, their fixes are acknowledged and the station has what it
    // asked for after the logins.
    ASSERT_TRUE(WaitUntil([&] {
        const CSimCounts c = runner.Stats().Counts();
        // 2 * 5 * 5 = 50 fixes, ten packets of five over both terminals together. At least one
        // compressed packet is also required, which the LZF share of 0.5 makes likely to come
        // soon.
        return c.loggedIn == 2 && c.fixesAcked >= 2 * 5 * 5 && c.lzfPackets > 0 &&
               registry.Size() == 2;
    }));
    // The slot is looked up by serial because either terminal may log in first; -1 stays if the
    // serial is not registered.
    int slot = -1;
    for (const CClientDeviceItem& item : registry.Snapshot()) {
        if (item.m_serial == kFirstSerial) {
            slot = item.m_index;
        }
    }
    ASSERT_GE(slot, 0);
    const std::string s = std::to_string(slot);
    ASSERT_TRUE(
        WaitUntil([&] { return events.Has("config " + s) && events.Has("relays " + s + " 0"); }));
    // Reads as bank 0 with version 100 and running index 0, the state before the firmware
    // transfer.
    EXPECT_TRUE(events.Has("bank " + s + " 0 100 0"));
    std::shared_ptr<CClientDevice> device = server.GetDevice(slot);
    ASSERT_NE(device, nullptr);

    // Configuration round trip: written from the kept copy, answered, kept.
    xDevCfgMsg_t config = device->CopyConfig();
    // The configuration came from the terminal, so it shows the five fixes per packet set in the
    // simulator's options.
    EXPECT_EQ(config.cfg.minFixesPerPacket, 5);
    config.cfg.fixSendInterval = 42;
    SetTextField(config.cfg.serverName, "tracking.example.org");
    ASSERT_GT(device->SetConfig(&config), 0);
    // Both places must follow the terminal's answer: the device's kept copy, and the registry item
    // with the server name.
    EXPECT_TRUE(WaitUntil([&] {
        CClientDeviceItem item;
        return device->CopyConfig().cfg.fixSendInterval == 42 && registry.CopyItem(slot, item) &&
               item.m_serverName == "tracking.example.org";
    }));

    // Relay round trip.
    ASSERT_GT(device->SetRelays(0x5), 0);
    // 0x5 sets bits 0 and 2 and is logged in decimal. The terminal reported 0 before, so this
    // event can only follow the change.
    EXPECT_TRUE(WaitUntil([&] { return events.Has("relays " + s + " 5"); }));

    // Firmware transfer: four pages pulled, CRC checked, image complete.
    ASSERT_EQ(device->StartUpload(WriteImage(place.Path())), 0);
    EXPECT_TRUE(WaitUntil([&] { return events.Has("complete " + s); }));
    EXPECT_TRUE(events.Has("progress " + s + " 100"));
    EXPECT_EQ(runner.Stats().Counts().imagesComplete, 1);
    EXPECT_EQ(runner.Stats().Counts().imageCrcFailures, 0);
    // The bank state is asked for again after the transfer: bank 1 now holds version 205 from the
    // image trailer, while the running index is still 0.
    ASSERT_GT(device->GetFwStatus(), 0);
    EXPECT_TRUE(WaitUntil([&] { return events.Has("bank " + s + " 1 205 0"); }));

    // The acknowledged fixes reach gps.db.
    stop = true;
    // Joined before the counters are read, so acked and sent are final and belong to the same
    // moment.
    simThread.join();
    const long acked = runner.Stats().Counts().fixesAcked;
    const long sent = runner.Stats().Counts().fixes;
    EXPECT_EQ(runner.Stats().Counts().failed, 0);
    // Stopped before the query, so that fixes still waiting in the server's writer are in the
    // database when the rows are counted.
    EXPECT_TRUE(server.Stop());
    std::vector<GpsFixView> rows;
    int stored = 0;
    for (uint32_t serial : {kFirstSerial, kFirstSerial + 1}) {
        int count = 0;
        const std::string statement = "SELECT * FROM gpsfix" + FormatSerial(serial);
        // A negative result is counted as 0, so a failed query can't reduce the number found for
        // the other terminal.
        stored += std::max(0, db.QueryFixes(statement, &rows, &count));
        ASSERT_FALSE(rows.empty());
        EXPECT_NEAR(rows.back().latitude, 52.23, 1.0);
    }
    // Every acknowledged fix is stored; a packet stored while the simulator
    // stopped reading its acknowledgement is stored and never acknowledged.
    EXPECT_GE(stored, acked);
    EXPECT_LE(stored, sent);
    EXPECT_FALSE(log.Contains("CRC Error"));
}

} // namespace
