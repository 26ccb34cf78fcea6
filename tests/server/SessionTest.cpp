// A session over a real loopback connection, driven by a test terminal.
#include "ServerTestSupport.h"
#include "tests/support/LogCapture.h"

#include "protocol/PacketTypes.h"
#include "store/Database.h"

#include <lzf.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace {

uint16_t U16At(const std::vector<uint8_t>& bytes, size_t offset) {
    uint16_t value = 0;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

} // namespace

TEST_F(ServerFixture, LoginIsAnsweredThenFollowedByTheRequestsInOrder) {
    StartServer();
    CTestTerminal terminal;
    ASSERT_TRUE(terminal.Connect(m_port));
    const int64_t loginSent = NowMs();
    ASSERT_TRUE(terminal.SendLogin(kSerial, kPassPhrase));

    struct Seen {
        int type;
        std::vector<uint8_t> payload;
        int64_t at;
    };
    std::vector<Seen> seen;
    CTestFrame frame;
    while (seen.size() < 5 && terminal.Read(frame, kHangGuardMs)) {
        seen.push_back({frame.type, frame.payload, NowMs()});
    }
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0].type, PACKET_ID_ACK);
    EXPECT_EQ(seen[0].payload, (std::vector<uint8_t>{0x10, 0, 0, 0}));
    EXPECT_EQ(seen[1].type, PACKET_ID_FW_STATUS);
    EXPECT_EQ(seen[1].payload.size(), 52u);
    EXPECT_EQ(seen[2].type, PACKET_ID_CONFIG);
    EXPECT_EQ(seen[2].payload.size(), 116u);
    EXPECT_EQ(U16At(seen[2].payload, 0), CONFIG_READ);
    EXPECT_EQ(seen[3].type, PACKET_ID_GPRS_CONFIG);
    EXPECT_EQ(seen[3].payload.size(), 148u);
    EXPECT_EQ(U16At(seen[3].payload, 144), 0); // read request
    EXPECT_EQ(U16At(seen[3].payload, 146), 0); // record 0
    EXPECT_EQ(seen[4].type, PACKET_ID_RELAYS);
    EXPECT_EQ(U16At(seen[4].payload, 0), RELAYS_REPORT);
    // A pause of the login spacing before the configuration and another
    // before the relays (frames cannot arrive earlier than they are sent).
    const int pause = TestTiming().loginPauseMs;
    EXPECT_GE(seen[2].at - loginSent, pause);
    EXPECT_GE(seen[4].at - loginSent, 2 * pause);

    CClientDeviceItem item;
    ASSERT_TRUE(m_registry.CopyItem(0, item));
    EXPECT_EQ(item.m_serial, kSerial);
    EXPECT_EQ(item.m_devType, 3);
    // The pass phrase is checked and forgotten.
    const std::string kept = TextField(m_server->GetDevice(0)->m_auth.passPhrase);
    EXPECT_EQ(kept, "");
    EXPECT_TRUE(m_events.Has("login 0"));
    EXPECT_TRUE(m_server->GetDevice(0)->m_authorized);
}

TEST_F(ServerFixture, RefusedLoginGetsNothingAndIsClosedAtTheLoginDeadline) {
    CServerTiming timing = TestTiming();
    timing.loginDeadlineMs = 300;
    StartServer(timing);
    struct Case {
        const char* name;
        uint32_t serial;
        std::string pass;
        int length;
    };
    const Case cases[] = {
        {"wrong pass phrase", kSerial, "secret-43", 28},
        {"unknown serial", 99, kPassPhrase, 28},
        {"pass phrase prefix", kSerial, "secret", 28},
        {"short login record", kSerial, kPassPhrase, 27},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTestTerminal terminal;
        ASSERT_TRUE(terminal.Connect(m_port));
        xAuthInfo_t auth = {};
        auth.serial = c.serial;
        std::memcpy(auth.passPhrase, c.pass.data(), c.pass.size());
        const int64_t start = NowMs();
        ASSERT_TRUE(terminal.Send(PACKET_ID_AUTH, &auth, c.length));
        std::vector<int> frames;
        EXPECT_TRUE(terminal.WaitClosed(kHangGuardMs, &frames));
        EXPECT_TRUE(frames.empty());
        EXPECT_GE(NowMs() - start, timing.loginDeadlineMs * 8 / 10);
        EXPECT_EQ(m_registry.Size(), 0);
    }
}

TEST_F(ServerFixture, AConnectionIsClosedAtItsFifthRefusedLogin) {
    StartServer();
    CLogCapture log;
    CTestTerminal guesser;
    ASSERT_TRUE(guesser.Connect(m_port));
    const uint64_t hashedBefore = m_credentials->HashIterations();
    // Sent without waiting: whatever follows the fifth refusal goes unread,
    // and sending fails once the station has closed the connection.
    for (int guess = 0; guess < 200; ++guess) {
        if (!guesser.SendLogin(kSerial, "guess-" + std::to_string(guess))) {
            break;
        }
    }
    guesser.SendLogin(kSerial, kPassPhrase);
    std::vector<int> frames;
    EXPECT_TRUE(guesser.WaitClosed(kHangGuardMs, &frames));
    EXPECT_TRUE(frames.empty());
    EXPECT_FALSE(m_events.Has("login 0"));
    EXPECT_EQ(m_credentials->HashIterations() - hashedBefore,
              5u * CTerminalCredentials::kIterations);
    EXPECT_EQ(log.Count("5 logins refused; connection closed"), 1);

    auto terminal = LoggedInTerminal();
    EXPECT_TRUE(terminal->IsConnected());
}

TEST_F(ServerFixture, ARepeatedLoginIsAnsweredWithoutAnotherCheckOrAnnouncement) {
    StartServer();
    CLogCapture log;
    auto terminal = LoggedInTerminal();
    // The login's announcement follows its ACK.
    ASSERT_TRUE(WaitUntil([&] { return m_events.Has("login 0"); }));
    const uint64_t hashedBefore = m_credentials->HashIterations();
    const size_t eventsBefore = m_events.Events().size();
    for (int again = 1; again < 5; ++again) {
        SCOPED_TRACE(again);
        ASSERT_TRUE(terminal->SendLogin(kSerial, kPassPhrase));
        EXPECT_EQ(terminal->ReadAck(5000), ACK_CODE_AUTH);
    }
    EXPECT_EQ(m_credentials->HashIterations(), hashedBefore);
    EXPECT_EQ(log.Count("CClientDeviceCollection::AddItem"), 1); // the first login's
    const std::vector<std::string> events = m_events.Events();
    EXPECT_EQ(std::count(events.begin() + static_cast<long>(eventsBefore), events.end(), "login 0"),
              0);
    // Counted: one more closes the connection.
    ASSERT_TRUE(terminal->SendLogin(kSerial, kPassPhrase));
    EXPECT_TRUE(terminal->WaitClosed(5000));
    EXPECT_EQ(log.Count("5 repeated logins; connection closed"), 1);
}

TEST_F(ServerFixture, EveryLoginOfAConnectionCountsTowardsItsFifthRefusal) {
    StartServer();
    CLogCapture log;
    CTestTerminal terminal;
    ASSERT_TRUE(terminal.Connect(m_port));
    for (int guess = 0; guess < 4; ++guess) {
        ASSERT_TRUE(terminal.SendLogin(kSerial, "guess-" + std::to_string(guess)));
    }
    ASSERT_TRUE(terminal.SendLogin(kSerial, kPassPhrase));
    ASSERT_EQ(terminal.ReadAck(kHangGuardMs), ACK_CODE_AUTH);
    // A logged-in session keeps its terminal: another serial is refused,
    // and it is the fifth refusal of this connection.
    ASSERT_TRUE(terminal.SendLogin(kSerial + 1, kPassPhrase));
    std::vector<int> frames;
    EXPECT_TRUE(terminal.WaitClosed(kHangGuardMs, &frames));
    EXPECT_EQ(std::count(frames.begin(), frames.end(), PACKET_ID_ACK), 0);
    EXPECT_EQ(log.Count("5 logins refused; connection closed"), 1);
}

TEST_F(ServerFixture, FixesBeforeTheLoginAreNotAcknowledged) {
    StartServer();
    CTraceCapture& trace = *m_trace;
    trace.Clear();
    CTestTerminal terminal;
    ASSERT_TRUE(terminal.Connect(m_port));
    ASSERT_TRUE(terminal.SendFixes({MakeFix(1), MakeFix(2)}));
    ASSERT_TRUE(terminal.SendLogin(kSerial, kPassPhrase));
    CTestFrame frame;
    ASSERT_TRUE(terminal.Read(frame, kHangGuardMs));
    EXPECT_EQ(frame.type, PACKET_ID_ACK);
    EXPECT_EQ(frame.AckCode(), static_cast<uint32_t>(ACK_CODE_AUTH));
    EXPECT_TRUE(trace.Contains("GPS packet received but not authorized yet!"));
    EXPECT_EQ(m_server->GetDevice(0)->m_fixQueue.Count(), 0u);
}

TEST_F(ServerFixture, PlainAndCompressedFixesAreStoredInOrderBeforeTheirAcknowledgement) {
    StartServer();
    auto terminal = LoggedInTerminal();
    CLogCapture log;

    ASSERT_TRUE(terminal->SendFixes({MakeFix(1), MakeFix(2), MakeFix(3)}));
    EXPECT_EQ(terminal->ReadAck(kHangGuardMs), ACK_CODE_FIX);
    EXPECT_EQ(StoredFixTimes(kSerial), (std::vector<uint32_t>{1, 2, 3}));

    // 50 bytes: two fixes stored, the packet kept whole for its last two bytes.
    std::vector<uint8_t> plain(50, 0xEE);
    const xGpsFix_t two[2] = {MakeFix(4), MakeFix(5)};
    std::memcpy(plain.data(), two, sizeof two);
    ASSERT_TRUE(terminal->Send(PACKET_ID_GPS_FIX, plain.data(), 50));
    EXPECT_EQ(terminal->ReadAck(kHangGuardMs), ACK_CODE_FIX);

    const xGpsFix_t packed[2] = {MakeFix(6), MakeFix(7)};
    uint8_t compressed[256];
    const unsigned size = lzf_compress(packed, sizeof packed, compressed, sizeof compressed);
    ASSERT_GT(size, 0u);
    ASSERT_TRUE(terminal->Send(PACKET_ID_GPS_FIX_LZF, compressed, static_cast<int>(size)));
    EXPECT_EQ(terminal->ReadAck(kHangGuardMs), ACK_CODE_FIX);
    EXPECT_EQ(StoredFixTimes(kSerial), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7}));

    // A block that does not expand is reported, kept whole and acknowledged,
    // so the terminal goes on with its next packet instead of sending it
    // again for ever.
    const uint8_t broken[] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    ASSERT_TRUE(terminal->Send(PACKET_ID_GPS_FIX_LZF, broken, sizeof broken));
    EXPECT_EQ(terminal->ReadAck(5000), ACK_CODE_FIX);
    ASSERT_TRUE(terminal->SendFixes({MakeFix(8)}));
    EXPECT_EQ(terminal->ReadAck(kHangGuardMs), ACK_CODE_FIX);
    EXPECT_EQ(StoredFixTimes(kSerial), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_TRUE(log.Contains("Device 0: compressed fix packet of 5 bytes does not expand"));
    EXPECT_EQ(log.Count("kept as a rejected packet"), 2);
    const std::vector<std::string> rejected = StoredRejectedPackets();
    ASSERT_EQ(rejected.size(), 2u);
    EXPECT_EQ(rejected[0].rfind("42|7|", 0), 0u) << rejected[0];
    EXPECT_EQ(rejected[0].size(), 5u + 2 * 50) << rejected[0];
    EXPECT_EQ(rejected[0].substr(rejected[0].size() - 4), "eeee");
    EXPECT_EQ(rejected[1], "42|6|ffffffff00");
    // Up to the end of the connection no other ACK comes.
    m_server->GetDevice(0)->Disconnect();
    CTestFrame frame;
    int acks = 0;
    while (terminal->Read(frame, kHangGuardMs)) {
        acks += frame.type == PACKET_ID_ACK ? 1 : 0;
    }
    EXPECT_TRUE(terminal->WaitClosed(kHangGuardMs));
    EXPECT_EQ(acks, 0);
}

// Frames keep a session alive for twice its deadline, each sent once the
// session has taken the one before (its relay report reached the events), so
// no pace of the test's own decides; and the session ends no sooner than a
// deadline after the last frame.
TEST_F(ServerFixture, EveryCompleteFrameRestartsTheInactivityDeadline) {
    CServerTiming timing = TestTiming();
    timing.inactivityMs = 1000;
    StartServer(timing);
    auto terminal = LoggedInTerminal();
    const int64_t start = NowMs();
    int64_t lastSent = start;
    for (int round = 1; lastSent - start < 2 * timing.inactivityMs; ++round) {
        SCOPED_TRACE(round);
        m_events.Clear();
        // A frame of a type the station does not know, then a relay report.
        const uint8_t byte = 0;
        const xRelays_t relays = {RELAYS_REPORT, static_cast<uint16_t>(round % 2)};
        lastSent = NowMs();
        ASSERT_TRUE(terminal->Send(0x77, &byte, 1));
        ASSERT_TRUE(terminal->Send(PACKET_ID_RELAYS, &relays, sizeof relays));
        ASSERT_TRUE(m_events.WaitFor("relays 0 " + std::to_string(round % 2)));
    }
    // Taken more than two deadlines after the login: the session still ran.
    EXPECT_TRUE(terminal->WaitClosed(kHangGuardMs));
    EXPECT_GE(NowMs() - lastSent, timing.inactivityMs);
}

TEST_F(ServerFixture, DisconnectFrameEndsTheSessionAndTheSlotStaysUntilTheNextAccept) {
    StartServer();
    CTraceCapture& trace = *m_trace;
    trace.Clear();
    CTestTerminal terminal;
    ASSERT_TRUE(terminal.Connect(m_port));
    ASSERT_TRUE(WaitConnected(1));
    const uint8_t byte = 0;
    ASSERT_TRUE(terminal.Send(PACKET_ID_DISCONNECT, &byte, 1));
    EXPECT_TRUE(terminal.WaitClosed(kHangGuardMs));
    EXPECT_TRUE(trace.Contains("Connection terminated by remote host\n"));
    std::shared_ptr<CClientDevice> ended = m_server->GetDevice(0);
    ASSERT_NE(ended, nullptr);
    EXPECT_TRUE(WaitUntil([&] { return !ended->m_active; }));
    // The ended session keeps its slot: only an accept sweeps it away.
    EXPECT_EQ(m_server->GetDevice(0), ended);
    EXPECT_EQ(ended->SendPacket(PACKET_ID_RELAYS, &byte, 1), -11);
}

TEST_F(ServerFixture, SlotsAreTakenLowestFirstAndFreedByTheSweepAfterAnAccept) {
    StartServer();
    CTestTerminal terminals[5];
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(terminals[i].Connect(m_port));
        ASSERT_TRUE(WaitConnected(i + 1));
        ASSERT_NE(m_server->GetDevice(i), nullptr);
        EXPECT_TRUE(m_server->GetDevice(i)->m_active);
    }
    // Slot 3 is already reserved for the next connection.
    ASSERT_TRUE(WaitUntil([&] { return m_server->GetDevice(3) != nullptr; }));
    EXPECT_FALSE(m_server->GetDevice(3)->m_active);

    terminals[1].Close();
    ASSERT_TRUE(WaitConnected(2));
    // The count drops before the session has ended; only an ended one's slot is freed.
    ASSERT_TRUE(WaitUntil([&] { return !m_server->GetDevice(1)->m_active; }));
    ASSERT_TRUE(terminals[3].Connect(m_port));
    ASSERT_TRUE(WaitConnected(3));
    EXPECT_TRUE(m_server->GetDevice(3)->m_active);
    // The sweep after that accept freed slot 1, which the next connection takes.
    ASSERT_TRUE(terminals[4].Connect(m_port));
    ASSERT_TRUE(WaitConnected(4));
    ASSERT_NE(m_server->GetDevice(1), nullptr);
    EXPECT_TRUE(m_server->GetDevice(1)->m_active);
    EXPECT_EQ(m_server->GetDevice(200), nullptr);
    EXPECT_EQ(m_server->GetDevice(-1), nullptr);
}

TEST_F(ServerFixture, OperatorRequestsReachTheTerminalAsFrames) {
    StartServer();
    CLogCapture log;
    auto terminal = LoggedInTerminal();
    CTestFrame frame;
    ASSERT_TRUE(terminal->ReadType(PACKET_ID_RELAYS, frame, kHangGuardMs)); // end of the handshake
    std::shared_ptr<CClientDevice> device = m_server->GetDevice(0);

    // A parity other than N, E or O sends nothing: the next frame is the relays.
    device->SetRs485Config(9600, 8, 1, 'X');
    EXPECT_EQ(device->SetRelays(0x1F), 14);
    ASSERT_TRUE(terminal->Read(frame, kHangGuardMs));
    EXPECT_EQ(frame.type, PACKET_ID_RELAYS);
    EXPECT_EQ(frame.payload, (std::vector<uint8_t>{0x01, 0x00, 0x0F, 0x00}));

    EXPECT_EQ(device->SetRs485Config(57600, 8, 1, 'N'), 18);
    ASSERT_TRUE(terminal->Read(frame, kHangGuardMs));
    EXPECT_EQ(frame.type, PACKET_ID_RS485_CONFIG);
    EXPECT_EQ(frame.payload,
              (std::vector<uint8_t>{0x00, 0xE1, 0x00, 0x00, 0x08, 0x01, 0x4E, 0x02}));

    EXPECT_GT(device->GetRs485Config(), 0);
    ASSERT_TRUE(terminal->Read(frame, kHangGuardMs));
    EXPECT_EQ(frame.payload, std::vector<uint8_t>(8, 0));

    EXPECT_EQ(device->Reboot(), 26);
    ASSERT_TRUE(terminal->Read(frame, kHangGuardMs));
    EXPECT_EQ(frame.type, PACKET_ID_REBOOT);

    xDevCfgMsg_t config = {};
    config.cfg.tcpPort = 1244;
    EXPECT_EQ(device->SetConfig(&config), 126);
    EXPECT_EQ(device->SetConfig(nullptr), -22);
    ASSERT_TRUE(terminal->Read(frame, kHangGuardMs));
    EXPECT_EQ(frame.type, PACKET_ID_CONFIG);
    EXPECT_EQ(U16At(frame.payload, 0), CONFIG_WRITE);
    EXPECT_EQ(device->SendPacket(PACKET_ID_RELAYS, nullptr, 4), -22);
    EXPECT_EQ(device->SendPacket(PACKET_ID_RELAYS, &config, 0), -22);
    EXPECT_TRUE(log.Contains("CClientDevice::SendPacket: dev 0, dpkt id= 8"));
    EXPECT_TRUE(log.Contains("Sending SET config request to device 0"));

    // The terminal's answer is kept by the session and stored in its entry.
    config.cfg.gpsFixDecimation = 5;
    config.request = 0;
    ASSERT_TRUE(terminal->Send(PACKET_ID_CONFIG, &config, sizeof config));
    ASSERT_TRUE(WaitUntil([&] { return m_events.Has("config 0 entry"); }));
    const uint16_t decimation = device->CopyConfig().cfg.gpsFixDecimation;
    EXPECT_EQ(decimation, 5);
    CClientDeviceItem item;
    ASSERT_TRUE(m_registry.CopyItem(0, item));
    EXPECT_EQ(item.m_tcpPort, 1244);
    EXPECT_TRUE(log.Contains("Dev. index= 0:  cfg: port= 1244, gps decimation= 5"));

    EXPECT_TRUE(device->Disconnect());
    EXPECT_TRUE(terminal->WaitClosed(kHangGuardMs));
    ASSERT_TRUE(WaitUntil([&] { return !device->m_active; }));
    EXPECT_EQ(device->SetRelays(1), -11);
    EXPECT_EQ(m_registry.Size(), 0);
}

TEST_F(ServerFixture, FirmwareRetryIsSentOnceWhenTheTerminalStaysSilent) {
    CServerTiming timing = TestTiming();
    timing.firmwareStartRetryMs = 200;
    StartServer(timing);
    auto terminal = LoggedInTerminal();
    CTestFrame frame;
    ASSERT_TRUE(terminal->ReadType(PACKET_ID_RELAYS, frame, kHangGuardMs));
    // Any readable file with a valid trailer serves as an image.
    const std::string path = m_home->Path() + "/image.bin";
    std::vector<uint8_t> image(600, 0x5A);
    const uint16_t version = 205;
    std::memcpy(image.data() + 600 - 128, &version, 2);
    std::memcpy(image.data() + 600 - 120, "Build host OS: test", 20);
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(image.data(), 1, image.size(), file);
    std::fclose(file);

    ASSERT_EQ(m_server->GetDevice(0)->StartUpload(path), 0);
    ASSERT_TRUE(terminal->Read(frame, kHangGuardMs));
    EXPECT_EQ(frame.type, PACKET_ID_ROM_FILE);
    EXPECT_EQ(U16At(frame.payload, 0), ROM_CMD_START);
    EXPECT_EQ(U16At(frame.payload, 4), 3); // pages
    // The terminal asked for no page yet: the start packet again.
    const std::vector<uint8_t> start = frame.payload;
    ASSERT_TRUE(terminal->Read(frame, kHangGuardMs));
    EXPECT_EQ(frame.payload, start);
    // Once: after two more retry periods of silence the session answers a
    // repeated login, and each turn of its loop sends a due retry before it
    // reads, so a second retry would come before that ACK.
    const int64_t retried = NowMs();
    ASSERT_TRUE(WaitUntil([&] { return NowMs() - retried > 2 * timing.firmwareStartRetryMs; }));
    ASSERT_TRUE(terminal->SendLogin(kSerial, kPassPhrase));
    ASSERT_TRUE(terminal->Read(frame, kHangGuardMs));
    EXPECT_EQ(frame.type, PACKET_ID_ACK);
}

TEST_F(ServerFixture, ASessionWaitingForTheStoreEndsAtOnceWhenStopped) {
    // A store that cannot be opened yet: the writer keeps trying, so the
    // session waits with the fixes unacknowledged.
    std::filesystem::remove("gps.db");
    std::filesystem::create_directory("gps.db");
    CServerTiming timing = TestTiming();
    constexpr int kRetryPauseMs = 60000;
    timing.fixWriter.openRetryPauseMs = kRetryPauseMs;
    StartServer(timing);
    auto terminal = LoggedInTerminal();

    ASSERT_TRUE(terminal->SendFixes({MakeFix(1)}));
    // Once the session has taken the packet up it waits for the store, which
    // cannot open before the writer's next attempt a minute on: no ACK can
    // have come.
    ASSERT_TRUE(WaitUntil([&] { return m_trace->Contains("Packet type 0x7 received"); }));
    EXPECT_EQ(terminal->ReadAck(0), -1);
    std::shared_ptr<CClientDevice> device = m_server->GetDevice(0);
    EXPECT_TRUE(device->m_active);
    EXPECT_EQ(device->m_fixQueue.Count(), 0u);

    const int64_t start = NowMs();
    device->Disconnect();
    EXPECT_TRUE(terminal->WaitClosed(kHangGuardMs));
    EXPECT_LT(NowMs() - start, kRetryPauseMs); // did not wait out the writer
}
