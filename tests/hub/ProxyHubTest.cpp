// The proxy server's side of the proxy link over loopback: simulated
// terminals log in to the terminal server, stations (the desktop's own
// report handling) follow them through the hub and command them.
#include "hub/ProxyHub.h"
#include "ProxyTestStation.h"
#include "ServerTestSupport.h"
#include "protocol/Packet.h"
#include "protocol/PacketTypes.h"
#include "protocol/ProxyAlarm.h"
#include "protocol/Records.h"
#include "tools/sim/SimRunner.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// SetUp adds credentials for 7000, 7001 and 7002, so StartTerminals can log in up to three
// terminals.
constexpr uint32_t kFirst = 7000;
constexpr char kPass[] = "hub-pass-1";

// 1000 bytes with the trailer a firmware image carries: version 205.
std::vector<uint8_t> TestImage() {
    std::vector<uint8_t> image(1000);
    for (size_t i = 0; i < image.size(); ++i) {
        // Starts 7, 38, 69 and, as 31 is odd, repeats only after 256 bytes, so a byte moved by a
        // small distance shows up in the image checksum.
        image[i] = static_cast<uint8_t>(i * 31 + 7);
    }
    // The trailer is the last 128 bytes, here offsets 872 to 999.
    uint8_t* trailer = image.data() + image.size() - 128;
    // Clears the pattern first, so trailer bytes that get no value below are zero.
    std::memset(trailer, 0, 128);
    const uint16_t version = 205;
    const uint32_t buildTime = 1710000000;
    std::memcpy(trailer, &version, 2);
    std::memcpy(trailer + 4, &buildTime, 4);
    const char description[] = "Tracker firmware\nBuild host OS: Linux";
    // sizeof counts the terminating zero, so 38 bytes land at trailer offset 8 and the text ends
    // inside the trailer.
    std::memcpy(trailer + 8, description, sizeof description);
    return image;
}

// A TCP connection to port on 127.0.0.1 from the loopback address from;
// the descriptor, or -1.
int ConnectFrom(const std::string& from, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the system picks a free one and only the source address is fixed by
    // bind.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<uint16_t>(port));
    if (fd < 0 || ::inet_pton(AF_INET, from.c_str(), &local.sin_addr) != 1 ||
        ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        // Reached with fd at -1 when the socket itself failed; otherwise the descriptor is
        // released here, since the caller gets only -1.
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    return fd;
}

// Sends one frame on a raw connection.
bool SendFrame(int fd, int type, const std::vector<uint8_t>& payload) {
    CBufferSink frame;
    if (WritePacket(type, payload.data(), static_cast<int>(payload.size()), frame) < 0) {
        return false;
    }
    // MSG_NOSIGNAL turns a send on a connection the proxy has closed into a false return instead
    // of a signal that would end the test program. A partly sent frame counts as a failure too.
    return ::send(fd, frame.bytes.data(), frame.bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(frame.bytes.size());
}

// True once the proxy has closed the connection; what it sends is skipped.
bool WaitPeerClosed(int fd, int timeoutMs = 10000) {
    const int64_t end = NowMs() + timeoutMs;
    uint8_t buffer[4096];
    while (NowMs() < end) {
        // Waits in slices of 100 ms, so the deadline is checked again even when nothing arrives.
        pollfd polled = {fd, POLLIN, 0};
        if (::poll(&polled, 1, 100) <= 0) {
            continue;
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // A reset counts as closed just like an orderly end, because a proxy that closes with
        // unread input can cause either one.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            return true;
        }
    }
    return false;
}

// Builds a hello record whose key field is zero after the key's last character. The key is copied
// by its own length, so it must fit that field; the longest one used here has 9 characters.
std::vector<uint8_t> Greeting(uint32_t magic, const std::string& key) {
    xProxyHello_t hello = {};
    hello.magic = magic;
    std::memcpy(hello.key, key.data(), key.size());
    std::vector<uint8_t> bytes(sizeof hello);
    std::memcpy(bytes.data(), &hello, sizeof hello);
    return bytes;
}

// Runs a terminal server and a proxy hub on ports the system picks, with simulated terminals on a
// thread of their own. A test calls Start first, because StartTerminals and the stations need the
// ports it stores.
class ProxyHubTest : public testing::Test {
protected:
    void SetUp() override {
        m_home = std::make_unique<CTempHome>();
        m_previousDir = std::filesystem::current_path();
        // Files that are opened by a relative path during a test end up in the temporary home, not
        // in the folder the tests were started from.
        std::filesystem::current_path(m_home->Path());
        m_credentials = std::make_unique<CTerminalCredentials>(m_home->Path() + "/terminals");
        for (uint32_t serial = kFirst; serial < kFirst + 3; ++serial) {
            ASSERT_TRUE(m_credentials->Add(serial, kPass));
        }
    }

    // Works from the outside in: terminals, then hub, then server. The server goes before the hub
    // because it was built with a plain pointer to it, and the working directory is restored
    // before the temporary home is released. The null checks cover a test that ended before Start
    // built them.
    void TearDown() override {
        StopTerminals();
        if (m_hub != nullptr) {
            m_hub->Stop();
        }
        if (m_server != nullptr) {
            m_server->Stop();
        }
        m_server.reset();
        m_hub.reset();
        std::filesystem::current_path(m_previousDir);
        m_home.reset();
    }

    // The hub is created first because the server's constructor takes its address, and it listens
    // before the server starts, so stations can connect before any terminal. Database and slot
    // count are set while the server is not yet running.
    void Start(CProxyHubSettings settings = CProxyHubSettings(), int slots = CMtServer::kSlots) {
        settings.port = 0;
        settings.imageFolder = m_home->Path();
        m_hub = std::make_unique<CProxyHub>(settings);
        m_server =
            std::make_unique<CMtServer>(m_registry, *m_credentials, m_hub.get(), TestTiming());
        ASSERT_TRUE(m_server->SetDb(&m_db));
        ASSERT_TRUE(m_server->SetSlotCount(slots));
        m_stationPort = m_hub->Start(*m_server);
        ASSERT_GT(m_stationPort, 0);
        // Port 0 leaves the choice to the system; the port really in use is known only once
        // WaitForListening returns.
        ASSERT_EQ(m_server->Start(0), 0);
        m_terminalPort = m_server->WaitForListening(kHangGuardMs);
        ASSERT_GT(m_terminalPort, 0);
    }

    // Starts count terminals from serial kFirst upwards and returns without waiting for their
    // logins, so tests poll for the result. A pressInput of 0 leaves the inputs alone.
    void StartTerminals(int count, bool flood = false, int pressInput = 0) {
        CSimOptions options;
        options.port = static_cast<uint16_t>(m_terminalPort);
        options.count = count;
        options.firstSerial = kFirst;
        options.passPhrase = kPass;
        options.rate = 20;
        options.flood = flood;
        // Keep-alive and reconnect intervals of 0.2 s let a test that reboots a terminal see it
        // return quickly.
        options.keepAliveSeconds = 0.2;
        options.alarmSeconds = 0;
        options.pressInput = pressInput;
        options.reconnectSeconds = 0.2;
        options.progress = false;
        m_sim = std::make_unique<CSimRunner>(options, CSimReport());
        std::string error;
        ASSERT_TRUE(m_sim->Resolve(error)) << error;
        // StopTerminals leaves the flag true, so it is cleared before the new thread looks at it.
        m_simStop = false;
        m_simThread = std::thread([this] { m_sim->Run(m_simStop); });
    }

    // Can be called twice or with no terminals running, as TearDown does after a test that has
    // already stopped them. The thread is joined before m_sim is released because it runs inside
    // that object.
    void StopTerminals() {
        m_simStop = true;
        if (m_simThread.joinable()) {
            m_simThread.join();
        }
        // The terminals' connections close with their runner.
        m_sim.reset();
    }

    // Valid only between StartTerminals and StopTerminals, while m_sim exists. Each call takes new
    // figures, so a WaitUntil condition has to call it again on each try.
    CSimCounts Counts() { return m_sim->Stats().Counts(); }

    std::unique_ptr<CTempHome> m_home;
    std::filesystem::path m_previousDir;
    // The server gets the address of this database, and references to the credentials and the
    // registry, so all three have to outlive m_server.
    CDatabase m_db;
    std::unique_ptr<CTerminalCredentials> m_credentials;
    CClientDeviceCollection m_registry;
    std::unique_ptr<CProxyHub> m_hub;
    std::unique_ptr<CMtServer> m_server;
    // Both ports are 0 until Start has filled them in.
    int m_terminalPort = 0;
    int m_stationPort = 0;
    std::unique_ptr<CSimRunner> m_sim;
    // Written by the test's thread and handed to the simulator's thread as its stop signal, hence
    // atomic.
    std::atomic<bool> m_simStop{false};
    std::thread m_simThread;
};

TEST_F(ProxyHubTest, StationsSeeTerminalsArriveAndLeave) {
    Start();
    CProxyTestStation early(m_stationPort, "");
    // Once admitted before the first login, this station has to learn of the terminals as they
    // arrive, not from what a new station is told at its greeting.
    ASSERT_TRUE(WaitUntil([&] { return m_hub->AdmittedStations() == 1; }));
    StartTerminals(3);
    ASSERT_TRUE(WaitUntil([&] { return early.m_registry.Size() == 3; }));
    EXPECT_GE(early.Received(CMD_CLIENT_CONNECTED), 3);

    // A station that comes later is told about every terminal already in.
    CProxyTestStation late(m_stationPort, "");
    ASSERT_TRUE(WaitUntil([&] { return late.m_registry.Size() == 3; }));
    for (uint32_t serial = kFirst; serial < kFirst + 3; ++serial) {
        const int slot = early.SlotOf(serial);
        EXPECT_GE(slot, 0);
        // Both stations must use the proxy's slot number, since a command names its terminal by
        // slot.
        EXPECT_EQ(late.SlotOf(serial), slot);
        CClientDeviceItem item;
        EXPECT_TRUE(late.m_registry.CopyItem(slot, item));
    }

    StopTerminals();
    EXPECT_TRUE(
        WaitUntil([&] { return early.m_registry.Size() == 0 && late.m_registry.Size() == 0; }));
    // Exactly one removal for each terminal. The reader counts a frame before handling it, so an
    // empty registry means all three are already counted.
    EXPECT_EQ(early.Received(CMD_CLIENT_REMOVE), 3);
}

TEST_F(ProxyHubTest, StoredAlarmsReachEveryStation) {
    Start();
    CProxyTestStation station(m_stationPort, "");
    ASSERT_TRUE(WaitUntil([&] { return m_hub->AdmittedStations() == 1; }));
    StartTerminals(1, false, 2);
    // Input 2 pressed: stored at the proxy, then told to the station.
    const std::string alarm = "alarm " + std::to_string(kFirst) + " 0 2";
    ASSERT_TRUE(station.m_events.WaitFor(alarm));
    std::vector<StoredAlarm> stored;
    // Queried once without polling: the row has to be in the database by the time the station
    // hears of the alarm.
    ASSERT_EQ(m_db.QueryNewestAlarms(10, &stored), 1);
    EXPECT_EQ(stored[0].serial, kFirst);
    EXPECT_EQ(stored[0].digInputs, 2u);
    EXPECT_EQ(station.Received(CMD_IO_ALARM), 1);
    EXPECT_EQ(station.Last(CMD_IO_ALARM).size(), sizeof(xProxyAlarm_t));
}

TEST_F(ProxyHubTest, NoStrangerAndNoPassPhraseReachesAStation) {
    Start();
    CProxyTestStation station(m_stationPort, "");
    ASSERT_TRUE(WaitUntil([&] { return m_hub->AdmittedStations() == 1; }));
    // A connection that never logs in reports a configuration and banks.
    CTestTerminal stranger;
    ASSERT_TRUE(stranger.Connect(m_terminalPort));
    xDevCfgMsg_t config = {};
    // A recognizable server name, so SawText can find the stranger's record in whatever the
    // station receives.
    SetTextField(config.cfg.serverName, "stranger.example");
    const xFwStatus_t status = {};
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(stranger.Send(PACKET_ID_CONFIG, &config, sizeof config));
        ASSERT_TRUE(stranger.Send(PACKET_ID_FW_STATUS, &status, sizeof status));
    }
    // Its session has handled all of them once it closes at this frame.
    const uint8_t byte = 0;
    ASSERT_TRUE(stranger.Send(PACKET_ID_DISCONNECT, &byte, 1));
    ASSERT_TRUE(stranger.WaitClosed(5000));
    // A real terminal then logs in and answers the configuration request,
    // its record carrying its pass phrase as a terminal's does.
    StartTerminals(1);
    // Waiting for this later report gives the absence checks below their meaning: frames reach the
    // station in order, so a report passed on from the stranger earlier would have been recorded
    // by now.
    ASSERT_TRUE(WaitUntil([&] { return station.Received(CMD_CONFIG) >= 1; }, 10000));
    const int slot = station.SlotOf(kFirst);
    ASSERT_GE(slot, 0);
    EXPECT_FALSE(station.SawText("stranger.example"));
    uint32_t configSlot = 0;
    // A configuration report begins with the slot as a 32-bit number, ahead of the terminal's
    // record.
    std::memcpy(&configSlot, station.Last(CMD_CONFIG).data(), sizeof configSlot);
    EXPECT_EQ(configSlot, static_cast<uint32_t>(slot));
    // Searches all payloads received so far, not just the last configuration.
    EXPECT_FALSE(station.SawText(kPass));
}

TEST_F(ProxyHubTest, StationRequestsReachTheTerminal) {
    Start();
    CProxyTestStation station(m_stationPort, "");
    StartTerminals(1);
    ASSERT_TRUE(WaitUntil([&] { return station.SlotOf(kFirst) >= 0; }));
    const int slot = station.SlotOf(kFirst);
    // The configuration the session asks for after the login arrives and is
    // answered by the station with four values changed: that echo is a
    // read, so the terminal's settings stay.
    ASSERT_TRUE(WaitUntil([&] { return station.Received(CMD_CONFIG) >= 1; }));
    ASSERT_TRUE(station.SendSlot(CMD_GET_CONFIG, slot, sizeof(xProxyGetConfig_t)));
    ASSERT_TRUE(WaitUntil([&] { return station.Received(CMD_CONFIG) >= 2; }));
    // Zero writes proves something only after the terminal has been sent packets that could have
    // been writes, so at least two configuration packets are awaited first.
    ASSERT_TRUE(WaitUntil([&] { return Counts().stationPackets[PACKET_ID_CONFIG] >= 2; }));
    EXPECT_EQ(Counts().configWrites, 0);

    // An explicit write reaches it, and its answer comes back to the station.
    xProxyConfig_t write = {};
    // The write starts from the last report, so the slot and the other settings keep their
    // reported values and just the request kind and one interval change.
    std::vector<uint8_t> report = station.Last(CMD_CONFIG);
    ASSERT_TRUE(ReadRecord(report.data(), report.size(), write));
    EXPECT_EQ(write.msg.request, CONFIG_READ);
    write.msg.request = CONFIG_WRITE;
    write.msg.cfg.fixSendInterval = 77;
    ASSERT_TRUE(station.Send(CMD_CONFIG, &write, sizeof write));
    EXPECT_TRUE(WaitUntil([&] {
        CClientDeviceItem item;
        // The value 77 can get into this registry only by way of the terminal's answer, so it
        // shows the whole round trip.
        return station.m_registry.CopyItem(slot, item) && item.m_fixSendInterval == 77;
    }));
    EXPECT_EQ(Counts().configWrites, 1);

    // Bank 0 of the simulator runs version 1.0.0.
    ASSERT_TRUE(station.SendSlot(CMD_FW_STATUS, slot, sizeof(xProxySlotCmd_t)));
    // For slot 0 this is "bank 0 0 100 ". The space at the end keeps a version such as 1000 from
    // matching, and rfind from position 0 tests for a prefix.
    const std::string bank0 = "bank " + std::to_string(slot) + " 0 100 ";
    EXPECT_TRUE(WaitUntil([&] {
        for (const std::string& event : station.m_events.Events()) {
            if (event.rfind(bank0, 0) == 0) {
                return true;
            }
        }
        return false;
    }));

    // Reboot: the terminal restarts, leaves and logs in again.
    const long logins = Counts().logins;
    ASSERT_TRUE(station.SendSlot(CMD_CLIENT_REBOOT, slot, sizeof(xProxySlot_t)));
    EXPECT_TRUE(WaitUntil([&] { return Counts().reboots == 1 && Counts().logins > logins; }));
    EXPECT_GE(station.Received(CMD_CLIENT_REMOVE), 1);
    EXPECT_TRUE(WaitUntil([&] { return station.SlotOf(kFirst) >= 0; }));

    // Disconnect: the terminal's session ends.
    ASSERT_TRUE(
        station.SendSlot(CMD_CLIENT_DISCONNECT, station.SlotOf(kFirst), sizeof(xProxySlot_t)));
    // The first removal belongs to the reboot, so the disconnect has to bring the count to two.
    EXPECT_TRUE(WaitUntil([&] { return station.Received(CMD_CLIENT_REMOVE) >= 2; }));
}

// Slots above the desktop's 200 are commanded like any other: 250
// connections that never log in, each from an address of its own, hold the
// lowest slots, so the terminal logs in to slot 250 of 300.
TEST_F(ProxyHubTest, StationCommandsTheTerminalInAHighSlot) {
    constexpr int kHeld = 250;
    Start(CProxyHubSettings(), 300);
    std::vector<int> silent;
    for (int i = 0; i < kHeld; ++i) {
        const std::string from = "127.0.1." + std::to_string(i + 1);
        const int fd = ConnectFrom(from, m_terminalPort);
        ASSERT_GE(fd, 0) << from;
        silent.push_back(fd);
    }
    // The terminal may start only when slot 249 is taken; earlier it could get one of the lower
    // slots.
    ASSERT_TRUE(WaitUntil([&] { return m_server->GetDevice(kHeld - 1) != nullptr; }));
    CProxyTestStation station(m_stationPort, "");
    StartTerminals(1);
    ASSERT_TRUE(WaitUntil([&] { return station.SlotOf(kFirst) >= 0; }));
    // Slots count from 0, so 250 held connections fill 0 to 249 and the next one is 250.
    ASSERT_EQ(station.SlotOf(kFirst), kHeld);

    ASSERT_TRUE(station.SendSlot(CMD_CLIENT_REBOOT, kHeld, sizeof(xProxySlot_t)));
    EXPECT_TRUE(WaitUntil([&] { return Counts().reboots == 1; }));
    for (int fd : silent) {
        ::close(fd);
    }
}

TEST_F(ProxyHubTest, FirmwareUploadThroughTheProxyCompletes) {
    Start();
    CProxyTestStation station(m_stationPort, "");
    StartTerminals(1);
    ASSERT_TRUE(WaitUntil([&] { return station.SlotOf(kFirst) >= 0; }));
    const int slot = station.SlotOf(kFirst);
    ASSERT_TRUE(station.Upload(slot, TestImage()));
    // Counted by the terminal, so the image has passed through both the station's link and the
    // terminal's own transfer.
    ASSERT_TRUE(WaitUntil([&] { return Counts().imagesComplete == 1; }));
    EXPECT_EQ(Counts().imageCrcFailures, 0);
    EXPECT_TRUE(WaitUntil(
        [&] { return station.m_events.Has("progress " + std::to_string(slot) + " 100"); }));
    // Upload and upgrade are separate requests; the rewrite is expected only after this one.
    ASSERT_TRUE(station.SendSlot(CMD_FW_UPGRADE, slot, sizeof(xProxySlotCmd_t)));
    EXPECT_TRUE(WaitUntil([&] { return Counts().flashRewrites == 1; }));
}

TEST_F(ProxyHubTest, StationWithoutTheKeyReceivesNothing) {
    CProxyHubSettings settings;
    settings.key = "right-key";
    Start(settings);
    CLogCapture log;
    StartTerminals(1);
    // A terminal is logged in before the first attempt, so there is something a refused station
    // could wrongly be told.
    ASSERT_TRUE(WaitUntil([&] { return m_registry.Size() == 1; }));
    // No key, a different key, and the right key without its last letter, which a comparison by
    // prefix would let in.
    for (const std::string key : {"", "wrong-key", "right-ke"}) {
        CProxyTestStation refused(m_stationPort, key);
        EXPECT_TRUE(WaitUntil([&] { return refused.Closed(); })) << key;
        EXPECT_EQ(refused.m_registry.Size(), 0) << key;
        EXPECT_EQ(refused.Received(CMD_CLIENT_ADD), 0) << key;
    }
    EXPECT_EQ(log.Count("refused: its greeting does not carry the access key"), 3);
    // The same proxy still admits the right key after three refusals, and this station learns of
    // the terminal that was there all along.
    CProxyTestStation admitted(m_stationPort, "right-key");
    EXPECT_TRUE(WaitUntil([&] { return admitted.m_registry.Size() == 1; }));
}

TEST_F(ProxyHubTest, ARefusedGreetingIsLoggedWithWhatIsWrongWithIt) {
    const struct {
        const char* key; // the proxy's
        std::vector<uint8_t> greeting;
        const char* says;
    } cases[] = {
        {"", Greeting(0, ""), "its greeting does not start with the FF FF FF FF marker"},
        {"", Greeting(0x12345678, "abc"),
         "its greeting does not start with the FF FF FF FF marker"},
        {"", {0xFF, 0xFF, 0xFF, 0xFF}, "its greeting is 4 bytes long, not 36"},
        {"", Greeting(kProxyHelloMagic, "abc"),
         "its greeting carries an access key, and none is set here"},
        {"right-key", Greeting(0, "right-key"),
         "its greeting does not start with the FF FF FF FF marker"},
        {"right-key", Greeting(kProxyHelloMagic, "right-kez"),
         "its greeting does not carry the access key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        CProxyHubSettings settings;
        settings.key = c.key;
        // The key is passed in when the hub is built, so each case gets a hub and server of its
        // own.
        Start(settings);
        CLogCapture log;
        const int fd = ConnectFrom("127.0.0.1", m_stationPort);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(SendFrame(fd, CMD_HELLO, c.greeting));
        // The log is read only after the close, when the proxy has made its decision.
        EXPECT_TRUE(WaitPeerClosed(fd));
        ::close(fd);
        EXPECT_EQ(log.Count(std::string("refused: ") + c.says), 1) << c.key;
        // No second reason may be logged: this counts refusals of any kind.
        EXPECT_EQ(log.Count("refused: "), 1) << c.key;
        // Both are stopped here because the next round's Start replaces them.
        m_hub->Stop();
        m_server->Stop();
    }
}

TEST_F(ProxyHubTest, AStationThatNeverGreetsIsCutOffAtTheDeadline) {
    CProxyHubSettings settings;
    settings.greetingTimeoutMs = 2000;
    Start(settings);
    CLogCapture log;
    CProxyTestStation greeted(m_stationPort, "");
    ASSERT_TRUE(WaitUntil([&] { return m_hub->AdmittedStations() == 1; }));
    // Taken before connecting, so the time measured below cannot come out shorter than the
    // deadline that starts afterwards.
    const int64_t start = NowMs();
    const int fd = ConnectFrom("127.0.0.1", m_stationPort);
    ASSERT_GE(fd, 0);
    // Requests without a greeting are ignored and do not keep the connection.
    std::vector<uint8_t> request(sizeof(xProxyGetConfig_t));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(SendFrame(fd, CMD_GET_CONFIG, request));
    }
    EXPECT_TRUE(WaitPeerClosed(fd, 20000));
    ::close(fd);
    EXPECT_GE(NowMs() - start, settings.greetingTimeoutMs);
    EXPECT_EQ(log.Count("cut off: it sent no greeting within 2000 ms"), 1);
    // The station that greeted stays.
    EXPECT_FALSE(greeted.Closed());
    EXPECT_EQ(m_hub->AdmittedStations(), 1);
}

TEST_F(ProxyHubTest, StalledStationIsCutOffWhileTerminalsGoOn) {
    CProxyHubSettings settings;
    // With just 16 KB allowed to wait for a station, the stalled one reaches its limit after a
    // moderate number of reports.
    settings.stationBufferBytes = 16 * 1024;
    Start(settings);
    CLogCapture log;
    StartTerminals(2, true);
    CProxyTestStation healthy(m_stationPort, "");
    CProxyTestStation stalled(m_stationPort, "", false);
    ASSERT_TRUE(WaitUntil([&] { return healthy.m_registry.Size() == 2; }));
    // Asked of the healthy station, as the stalled one reads nothing and its registry stays empty.
    const int slot = healthy.SlotOf(kFirst);
    // Every configuration answer goes to both stations; the stalled one
    // asks for many and reads none.
    for (int i = 0; i < 2000 && !log.Contains("cut off"); ++i) {
        // The result is ignored because the proxy may cut the connection at any point in this
        // loop.
        stalled.SendSlot(CMD_GET_CONFIG, slot, sizeof(xProxyGetConfig_t));
        // After each 100 requests, first at i = 99, the loop waits up to 200 ms for the proxy to
        // notice before sending more.
        if (i % 100 == 99) {
            WaitUntil([&] { return log.Contains("cut off"); }, 200);
        }
    }
    ASSERT_TRUE(WaitUntil([&] { return log.Contains("cut off"); }));
    EXPECT_EQ(m_hub->AdmittedStations(), 1);
    // More than 100 further acknowledged fixes show that terminals are still served after the cut.
    const long acked = Counts().fixesAcked;
    EXPECT_TRUE(WaitUntil([&] { return Counts().fixesAcked > acked + 100; }));
    const int reports = healthy.Received(CMD_CONFIG);
    ASSERT_TRUE(healthy.SendSlot(CMD_GET_CONFIG, slot, sizeof(xProxyGetConfig_t)));
    EXPECT_TRUE(WaitUntil([&] { return healthy.Received(CMD_CONFIG) > reports; }));
}

// Requests with payloads too short for their record, or for slots without
// a terminal, are logged and ignored; the station stays connected.
TEST_F(ProxyHubTest, MalformedRequestsAreIgnored) {
    Start();
    CLogCapture log;
    CProxyTestStation station(m_stationPort, "");
    StartTerminals(1);
    ASSERT_TRUE(WaitUntil([&] { return station.SlotOf(kFirst) >= 0; }));
    // The first four bytes make the slot 0xFFFFFFFF, which no terminal has, so even requests of
    // full length find no target.
    const uint8_t bytes[200] = {0xFF, 0xFF, 0xFF, 0xFF};
    const struct {
        int type;
        // Lengths 3, 119 and 11 are one byte short of their records; the longer ones are complete
        // but name the missing slot, and 99 is a type of no known request.
        int length;
    } cases[] = {{CMD_CLIENT_REBOOT, 3},
                 {CMD_CLIENT_REBOOT, 4},
                 {CMD_GET_CONFIG, 2},
                 {CMD_CONFIG, 119},
                 {CMD_FW_STATUS, 1},
                 {CMD_FW_UPLOAD, 80},
                 {CMD_FW_IMAGE, 11},
                 {CMD_FW_IMAGE, 200},
                 {CMD_FW_CANCEL, 80},
                 {CMD_FW_UPGRADE, 80},
                 {99, 5}};
    for (const auto& c : cases) {
        ASSERT_TRUE(station.Send(c.type, bytes, c.length)) << c.type;
    }
    // A good request on the same connection, which must still be answered after all the bad ones.
    ASSERT_TRUE(
        station.SendSlot(CMD_GET_CONFIG, station.SlotOf(kFirst), sizeof(xProxyGetConfig_t)));
    const int before = station.Received(CMD_CONFIG);
    EXPECT_TRUE(WaitUntil([&] { return station.Received(CMD_CONFIG) > before; }));
    EXPECT_FALSE(station.Closed());
    EXPECT_EQ(Counts().reboots, 0);
    EXPECT_GE(log.Count("ignored"), 8);
}

} // namespace
