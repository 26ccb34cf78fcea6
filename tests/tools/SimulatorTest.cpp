// The simulator against a fake station over loopback.
#include "FakeStation.h"
#include "protocol/Crc16.h"
#include "protocol/PacketTypes.h"
#include "protocol/Records.h"
#include "tools/sim/SimOptions.h"
#include "tools/sim/SimRunner.h"

#include <gtest/gtest.h>
#include <lzf.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace {

// Runs the terminal simulator on its own thread against a fake station on loopback, then judges it
// from both ends: by the frames the station recorded and by the simulator's counters and report
// lines. A test that needs a station creates it first, because its port goes into the options,
// then starts the simulator and polls until a condition holds. Requests go out through the station
// on a connection number, and the answer is picked from the recorded frames of that connection.
// The firmware and reboot tests follow a terminal across a reconnect by looking up its serial
// again.
constexpr char kPass[] = "sim-pass";

// Shared starting point for the tests, with times short enough for a quick run. A test changes
// only the settings it is about.
CSimOptions TestOptions(int port, int count) {
    CSimOptions o;
    o.port = static_cast<uint16_t>(port);
    o.count = count;
    o.passPhrase = kPass;
    o.rate = 50;
    // Several expected numbers rest on this 4: the 72 fixes awaited in the first test, the
    // configuration's minFixesPerPacket and the flood's 200 fixes.
    o.fixesPerPacket = 4;
    o.alarmSeconds = 0;
    o.loginTimeoutSeconds = 3;
    // The reboot and firmware tests wait for a second login, so a long pause here would eat into
    // their waiting time.
    o.reconnectSeconds = 0.1;
    o.pageTimeoutSeconds = 1;
    o.progress = false;
    return o;
}

// A simulator run on its own thread, with its report lines collected.
class CSimRun {
public:
    // The runner and the collected lines live in the same object, so the callback may use them for
    // as long as the runner exists. The thread starts in the body, after Resolve, when every
    // member is already constructed.
    explicit CSimRun(const CSimOptions& options)
        : m_runner(options, [this](const std::string& line) {
              // Lines can arrive from the running simulator while the test thread searches them in
              // HasLine, so both sides take the same mutex.
              std::lock_guard<std::mutex> lock(m_mutex);
              m_lines.push_back(line);
          }) {
        std::string error;
        EXPECT_TRUE(m_runner.Resolve(error)) << error;
        // Run blocks until it is told to stop or has nothing left to do. The finished flag is set
        // only after it returns, which lets a test see a run that ended without Stop.
        m_thread = std::thread([this] {
            m_runner.Run(m_stop);
            m_finished = true;
        });
    }
    ~CSimRun() { Stop(); }
    // May be called more than once: after the first join the thread is no longer joinable. A test
    // can therefore stop early to get steady counters, and the destructor's call then has nothing
    // to wait for.
    void Stop() {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    // Matches part of a line, so callers can leave out whatever else the simulator prints around
    // the text.
    bool HasLine(const std::string& text) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const std::string& line : m_lines) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    // Gives a copy of the counters at one moment. Two calls in one condition may see different
    // moments while the simulator runs.
    CSimCounts Counts() { return m_runner.Stats().Counts(); }
    CSimRunner& Runner() { return m_runner; }
    bool Finished() const { return m_finished; }

private:
    // Declaration order matters here: the mutex, lines and flags come before the runner and thread
    // that use them, so they are built earlier and destroyed later.
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_finished{false};
    CSimRunner m_runner;
    std::thread m_thread;
};

// A payload that cannot be read as the record marks the test failed but does not end it; the
// caller still gets a record, which started out zeroed.
template <class Record> Record As(const CStationFrame& frame) {
    Record record{};
    EXPECT_TRUE(ReadRecord(frame.payload.data(), frame.payload.size(), record));
    return record;
}

// Turns a plain or compressed fix frame into records, so that callers need not care which kind
// arrived.
std::vector<xGpsFix_t> FixesOf(const CStationFrame& frame) {
    std::vector<uint8_t> plain = frame.payload;
    if (frame.type == PACKET_ID_GPS_FIX_LZF) {
        plain.assign(1500, 0);
        // lzf_decompress returns 0 for damaged data or when the result does not fit in the 1500
        // bytes. The list then comes out empty and the caller's check for four fixes fails.
        const unsigned size =
            lzf_decompress(frame.payload.data(), static_cast<unsigned>(frame.payload.size()),
                           plain.data(), static_cast<unsigned>(plain.size()));
        plain.resize(size);
    }
    EXPECT_EQ(plain.size() % sizeof(xGpsFix_t), 0u);
    std::vector<xGpsFix_t> fixes(RecordCount<xGpsFix_t>(plain.size()));
    // The bytes are copied into real records rather than read in place, since a byte buffer
    // promises no alignment for them.
    std::memcpy(fixes.data(), plain.data(), fixes.size() * sizeof(xGpsFix_t));
    return fixes;
}

class SimulatorTest : public testing::Test {
protected:
    // Sends a request to the terminal's connection and waits for the next
    // frame of the answer type on it.
    bool Exchange(int connection, int type, const void* payload, int length, int answerType,
                  CStationFrame& answer, int timeoutMs = 3000) {
        const auto match = [&](const CStationFrame& f) {
            return f.connection == connection && f.type == answerType;
        };
        // Frames of the answer type may already be recorded, for example from the login. With one
        // there, before is 1, the wait ends at two frames, and index 1 is the new one.
        const size_t before = m_station->Frames(match).size();
        if (!m_station->Send(connection, type, payload, length)) {
            return false;
        }
        // A timeout is an ordinary false, not a test failure, so the same method can also show
        // that a request draws no answer.
        if (!WaitUntil([&] { return m_station->Frames(match).size() > before; }, timeoutMs)) {
            return false;
        }
        answer = m_station->Frames(match)[before];
        return true;
    }

    // Starts one logged-in terminal; returns its connection.
    int StartOne(const CSimOptions& options) {
        // Replaces any earlier run. The caller must have created m_station already, as the wait
        // below asks it for the connection.
        m_sim = std::make_unique<CSimRun>(options);
        int connection = -1;
        // Logged in and through the requests that follow a login.
        EXPECT_TRUE(WaitUntil([&] {
            // Looked up afresh on each poll, and negative until the terminal has logged in. If
            // that never happens the method returns a negative number, which callers can check
            // for.
            connection = m_station->ConnectionOf(options.firstSerial);
            // The relay answer serves as the mark that the login requests are done. Without this
            // wait, a late login answer could be counted by Exchange as the answer to the test's
            // own request.
            return connection >= 0 && !m_station
                                           ->Frames([&](const CStationFrame& f) {
                                               return f.connection == connection &&
                                                      f.type == PACKET_ID_RELAYS;
                                           })
                                           .empty();
        }));
        return connection;
    }

    // Declared before m_sim and so destroyed after it: the simulator's thread is joined while the
    // station still exists.
    std::unique_ptr<CFakeStation> m_station;
    std::unique_ptr<CSimRun> m_sim;
};

TEST_F(SimulatorTest, TerminalsLogInReportFixesAndAnswerTheLoginRequests) {
    m_station = std::make_unique<CFakeStation>(std::set<uint32_t>{1000, 1001, 1002}, kPass);
    CSimOptions options = TestOptions(m_station->Port(), 3);
    // Asks for a mix of compressed and plain packets, so both branches of FixesOf get used.
    options.lzfRatio = 0.5;
    options.alarmSeconds = 0.05;
    m_sim = std::make_unique<CSimRun>(options);
    ASSERT_TRUE(WaitUntil([&] {
        // One copy of the counters for all three conditions, so they are judged at the same
        // moment.
        const CSimCounts c = m_sim->Counts();
        // 3 terminals times 4 fixes times 6 packets makes 72 acknowledged fixes. It is a total
        // over all terminals, not a minimum for each.
        return c.fixesAcked >= 3 * 4 * 6 && c.alarms >= 3 && c.lzfPackets >= 3;
    }));
    // Stopped before the checks, so that the counters no longer move while they are compared.
    m_sim->Stop();

    const CSimCounts counts = m_sim->Counts();
    EXPECT_EQ(counts.loggedIn, 3);
    EXPECT_EQ(counts.failed, 0);
    EXPECT_TRUE(m_sim->HasLine("001001: logged in"));
    int64_t median = 0, p99 = 0;
    size_t samples = 0;
    EXPECT_TRUE(m_sim->Runner().Stats().Latency(median, p99, samples));
    EXPECT_LE(median, p99);

    // Packets of the three terminals arrive interleaved. The checks between neighbouring fixes
    // make sense only within one terminal's route, so fixes are sorted by connection first.
    std::map<int, std::vector<xGpsFix_t>> byConnection;
    for (const CStationFrame& frame : m_station->Frames([](const CStationFrame& f) {
             return f.type == PACKET_ID_GPS_FIX || f.type == PACKET_ID_GPS_FIX_LZF;
         })) {
        const std::vector<xGpsFix_t> fixes = FixesOf(frame);
        EXPECT_EQ(fixes.size(), 4u);
        auto& route = byConnection[frame.connection];
        // Frames are appended in the order the station returns them, so a packet out of order
        // would show up below as time running backwards.
        route.insert(route.end(), fixes.begin(), fixes.end());
    }
    ASSERT_EQ(byConnection.size(), 3u);
    for (const auto& [connection, route] : byConnection) {
        for (size_t i = 0; i < route.size(); ++i) {
            const xGpsFix_t& fix = route[i];
            EXPECT_NEAR(fix.latitude, 52.23, 1.0);
            EXPECT_NEAR(fix.longitude, 21.01, 1.0);
            EXPECT_GE(fix.velocity, 0);
            EXPECT_LE(fix.velocity, 60);
            if (i > 0) {
                const xGpsFix_t& last = route[i - 1];
                // Fatal, unlike the checks around it, because the speed limit below multiplies by
                // this time difference and needs it to be positive.
                ASSERT_GT(fix.time, last.time);
                // No jumps: at most 60 knots (about 31 m/s) between fixes.
                const double metres = std::hypot(fix.latitude - last.latitude,
                                                 (fix.longitude - last.longitude) * 0.61) *
                                      111320;
                // One degree of latitude is about 111320 m, and 0.61 is roughly the cosine of
                // 52.23 degrees, which shortens a degree of longitude. Two seconds between fixes
                // allow 31 * 2 + 5 = 67 m, where the 5 m is slack.
                EXPECT_LE(metres, 31.0 * (fix.time - last.time) + 5);
                // The distance is a running total: it may stand still between fixes but must not
                // fall.
                EXPECT_GE(fix.distance, last.distance);
            }
        }
    }

    // The answers to the station's login requests, one of each per terminal.
    const std::map<int, size_t> answerSizes = {
        {PACKET_ID_FW_STATUS, sizeof(xFwStatus_t)},
        {PACKET_ID_CONFIG, sizeof(xDevCfgMsg_t)},
        {PACKET_ID_GPRS_CONFIG, sizeof(xGprsCfgMsg_t)},
        {PACKET_ID_RELAYS, sizeof(xRelays_t)},
    };
    for (const auto& [type, size] : answerSizes) {
        // The type is copied into a new variable in the capture because, before C++20, a lambda
        // cannot capture a structured binding by name.
        const auto frames =
            m_station->Frames([type = type](const CStationFrame& f) { return f.type == type; });
        EXPECT_EQ(frames.size(), 3u) << PacketTypeName(type);
        for (const CStationFrame& frame : frames) {
            EXPECT_EQ(frame.payload.size(), size) << PacketTypeName(type);
        }
    }
    const auto config = As<xDevCfgMsg_t>(
        m_station->Frames([](const CStationFrame& f) { return f.type == PACKET_ID_CONFIG; })[0]);
    // The reported configuration must agree with the options the simulator was started with, not
    // with fixed defaults.
    EXPECT_EQ(config.cfg.tcpPort, options.port);
    EXPECT_EQ(config.cfg.minFixesPerPacket, 4);
    const auto status = As<xFwStatus_t>(
        m_station->Frames([](const CStationFrame& f) { return f.type == PACKET_ID_FW_STATUS; })[0]);
    EXPECT_EQ(status.runningBank, 0u);
    EXPECT_EQ(status.bank[0].version, options.firmwareVersion);
    for (const CStationFrame& alarm :
         m_station->Frames([](const CStationFrame& f) { return f.type == PACKET_ID_IO_ALARM; })) {
        EXPECT_EQ(alarm.payload.size(), sizeof(xIoAlarm_t));
        EXPECT_NE(As<xIoAlarm_t>(alarm).gpsWeek, 0xFFFF);
    }
}

// The station knows only serial 1000, so terminal 1001 connects but gets no acknowledgement for
// its login.
TEST_F(SimulatorTest, RefusedLoginIsReportedWhileTheOthersRun) {
    m_station = std::make_unique<CFakeStation>(std::set<uint32_t>{1000}, kPass);
    CSimOptions options = TestOptions(m_station->Port(), 2);
    // Cut from 3 s so that the refusal comes quickly. The report line quotes this value, so the
    // text checked below must change with it.
    options.loginTimeoutSeconds = 0.3;
    m_sim = std::make_unique<CSimRun>(options);
    ASSERT_TRUE(
        WaitUntil([&] { return m_sim->Counts().failed == 1 && m_sim->Counts().fixesAcked > 20; }));
    EXPECT_TRUE(m_sim->HasLine("001001: login not acknowledged within 0.3 s"));
    EXPECT_EQ(m_sim->Counts().online, 1);
    // One terminal is still online, so a single failure must not end the run.
    EXPECT_FALSE(m_sim->Finished());
}

TEST_F(SimulatorTest, RefusedConnectionIsReportedAndEndsARunWithNothingLeft) {
    // A port that nothing listens on.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 lets the system pick a free port at bind, and getsockname then reads back which one.
    // The socket never listens and is closed, so connecting to that port is refused.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ::close(fd);

    m_sim = std::make_unique<CSimRun>(TestOptions(ntohs(address.sin_port), 2));
    // Nobody calls Stop here: the run has to end by itself once both terminals have failed.
    ASSERT_TRUE(WaitUntil([&] { return m_sim->Finished(); }));
    EXPECT_TRUE(m_sim->HasLine("001000: connection refused"));
    EXPECT_TRUE(m_sim->HasLine("001001: connection refused"));
    EXPECT_EQ(m_sim->Counts().failed, 2);
}

TEST_F(SimulatorTest, AnswersReadsAndWritesWithItsCurrentState) {
    m_station = std::make_unique<CFakeStation>(std::set<uint32_t>{1000}, kPass);
    const int connection = StartOne(TestOptions(m_station->Port(), 1));
    ASSERT_GE(connection, 0);
    CStationFrame answer;

    // Configuration write: kept and answered; a later read returns it.
    xDevCfgMsg_t write = As<xDevCfgMsg_t>(
        m_station->Frames([](const CStationFrame& f) { return f.type == PACKET_ID_CONFIG; })[0]);
    write.request = CONFIG_WRITE;
    write.cfg.fixSendInterval = 77;
    SetTextField(write.cfg.serverName, "tracker.example.org");
    ASSERT_TRUE(
        Exchange(connection, PACKET_ID_CONFIG, &write, sizeof write, PACKET_ID_CONFIG, answer));
    EXPECT_EQ(As<xDevCfgMsg_t>(answer).cfg.fixSendInterval, 77u);
    // An all-zero message asks for the configuration without changing it, as the comparison below
    // confirms.
    const xDevCfgMsg_t read{};
    ASSERT_TRUE(
        Exchange(connection, PACKET_ID_CONFIG, &read, sizeof read, PACKET_ID_CONFIG, answer));
    const xDevCfgMsg_t readBack = As<xDevCfgMsg_t>(answer);
    // Compares the whole configuration byte by byte, so a field that was lost or altered by the
    // write is caught as well as the two that were set.
    EXPECT_EQ(0, std::memcmp(&readBack.cfg, &write.cfg, sizeof write.cfg));

    // Relays: set (only four relays) and report.
    const xRelays_t set{RELAYS_SET, 0x1F};
    ASSERT_TRUE(Exchange(connection, PACKET_ID_RELAYS, &set, sizeof set, PACKET_ID_RELAYS, answer));
    // 0x1F sets five bits. The fifth has no relay behind it and is dropped, leaving 0x0F.
    EXPECT_EQ(As<xRelays_t>(answer).bits, 0x0F);
    const xRelays_t report{RELAYS_REPORT, 0};
    ASSERT_TRUE(
        Exchange(connection, PACKET_ID_RELAYS, &report, sizeof report, PACKET_ID_RELAYS, answer));
    // Asking without setting returns the same bits, which shows that they were stored and not
    // merely echoed.
    EXPECT_EQ(As<xRelays_t>(answer).bits, 0x0F);

    // RS485 settings: written, answered, read back, and part of the configuration.
    const xRs485Cfg_t rs485{57600, 8, 1, 'E', RS485_WRITE};
    ASSERT_TRUE(Exchange(connection, PACKET_ID_RS485_CONFIG, &rs485, sizeof rs485,
                         PACKET_ID_RS485_CONFIG, answer));
    const xRs485Cfg_t rs485Read{};
    ASSERT_TRUE(Exchange(connection, PACKET_ID_RS485_CONFIG, &rs485Read, sizeof rs485Read,
                         PACKET_ID_RS485_CONFIG, answer));
    const xRs485Cfg_t got = As<xRs485Cfg_t>(answer);
    EXPECT_EQ(got.baudRate, 57600u);
    EXPECT_EQ(got.parity, 'E');
    ASSERT_TRUE(
        Exchange(connection, PACKET_ID_CONFIG, &read, sizeof read, PACKET_ID_CONFIG, answer));
    // The baud rate was written through the RS485 record but is read here through the
    // configuration, so both must draw on the same setting.
    EXPECT_EQ(As<xDevCfgMsg_t>(answer).cfg.rs485Baud, 57600u);

    // GPRS settings: the record asked for, with its index.
    xGprsCfgMsg_t gprs{};
    gprs.index = 3;
    ASSERT_TRUE(Exchange(connection, PACKET_ID_GPRS_CONFIG, &gprs, sizeof gprs,
                         PACKET_ID_GPRS_CONFIG, answer));
    EXPECT_EQ(As<xGprsCfgMsg_t>(answer).index, 3);
    // The index appears twice in an answer, in the message and inside the record itself, and both
    // must name the record asked for.
    EXPECT_EQ(As<xGprsCfgMsg_t>(answer).cfg.index142, 3);

    // RS485 bytes come back as the port received them.
    const uint8_t bus[] = {'h', 'i', 0};
    // The trailing zero byte shows that the data is handled by length and not as text that ends at
    // the first zero.
    ASSERT_TRUE(
        Exchange(connection, PACKET_ID_GPRS_DATA, bus, sizeof bus, PACKET_ID_GPRS_DATA, answer));
    EXPECT_EQ(answer.payload, std::vector<uint8_t>(bus, bus + sizeof bus));
    EXPECT_EQ(m_sim->Counts().rs485Echoes, 1);

    // Requests it cannot use draw no answer and do not disturb it.
    struct CIgnored {
        int type;
        std::vector<uint8_t> payload;
        int answerType;
    };
    xGprsCfgMsg_t badIndex{};
    // A full-sized record this time, so it is the index alone that makes the request unusable.
    badIndex.index = 9;
    const std::vector<uint8_t> badIndexBytes(reinterpret_cast<uint8_t*>(&badIndex),
                                             reinterpret_cast<uint8_t*>(&badIndex) +
                                                 sizeof badIndex);
    // After the bad index come payloads of 10, 3, 7 and 6 bytes. Each entry names the answer type
    // that must not appear.
    const std::vector<CIgnored> ignored = {
        {PACKET_ID_GPRS_CONFIG, badIndexBytes, PACKET_ID_GPRS_CONFIG},
        {PACKET_ID_CONFIG, std::vector<uint8_t>(10, 0), PACKET_ID_CONFIG},
        {PACKET_ID_RELAYS, std::vector<uint8_t>(3, 1), PACKET_ID_RELAYS},
        {PACKET_ID_RS485_CONFIG, std::vector<uint8_t>(7, 2), PACKET_ID_RS485_CONFIG},
        {PACKET_ID_ROM_FILE, std::vector<uint8_t>(6, 0), PACKET_ID_ROM_FILE},
    };
    for (const CIgnored& request : ignored) {
        SCOPED_TRACE(PacketTypeName(request.type));
        // False is the expected result. The wait is only 150 ms because each of the five cases
        // uses it up in full.
        EXPECT_FALSE(Exchange(connection, request.type, request.payload.data(),
                              static_cast<int>(request.payload.size()), request.answerType, answer,
                              150));
    }
    // Read after the ignored requests, so any growth proves that the terminal still sends fixes
    // and gets them acknowledged.
    const long acked = m_sim->Counts().fixesAcked;
    EXPECT_TRUE(WaitUntil([&] { return m_sim->Counts().fixesAcked > acked; }));
    EXPECT_EQ(m_sim->Counts().failed, 0);
}

TEST_F(SimulatorTest, RebootDropsTheConnectionAndLogsInAgain) {
    m_station = std::make_unique<CFakeStation>(std::set<uint32_t>{1000}, kPass);
    const int connection = StartOne(TestOptions(m_station->Port(), 1));
    const uint8_t reboot[kPacketIdRebootSize] = {};
    ASSERT_TRUE(m_station->Send(connection, PACKET_ID_REBOOT, reboot, sizeof reboot));
    // A higher connection number for the same serial means the terminal came back on a new
    // connection, not that the old one lived on.
    ASSERT_TRUE(WaitUntil([&] { return m_station->ConnectionOf(1000) > connection; }));
    // logins counts each login, so it reaches 2, while loggedIn counts terminals and stays at 1.
    EXPECT_TRUE(
        WaitUntil([&] { return m_sim->Counts().logins == 2 && m_sim->Counts().online == 1; }));
    EXPECT_EQ(m_sim->Counts().reboots, 1);
    EXPECT_EQ(m_sim->Counts().loggedIn, 1);
}

struct CTransferCase {
    const char* name;
    bool corruptCrc;
    uint16_t expectedCommand;
    // GoogleTest finds this when it prints a parameter, so messages show the case name instead of
    // raw bytes.
    friend void PrintTo(const CTransferCase& c, std::ostream* os) { *os << c.name; }
};

class SimulatorFirmwareTest : public SimulatorTest,
                              public testing::WithParamInterface<CTransferCase> {};

// Both cases go through the same transfer and part only at the verdict. The intact image goes on
// to be flashed and started.
TEST_P(SimulatorFirmwareTest, PullsEveryPageAndChecksTheImage) {
    m_station = std::make_unique<CFakeStation>(std::set<uint32_t>{1000}, kPass);
    std::vector<uint8_t> image(1024, 0);
    // Byte i is i * 13 + 1 cut to eight bits, so byte 20 is 261 - 256 = 5. The last 24 of the 1024
    // bytes stay zero.
    for (size_t i = 0; i < 1000; ++i) {
        image[i] = static_cast<uint8_t>(i * 13 + 1);
    }
    m_station->SetImage(image);
    const int connection = StartOne(TestOptions(m_station->Port(), 1));

    xRomFilePkt_t start{};
    // Announces version 205 in 4 pages, which makes 256 bytes of the image per page.
    start.hdr = {ROM_CMD_START, 205, 4, 0};
    const uint32_t buildTime = 1710000000;
    // Covers all 1024 bytes, the zero tail included, since the terminal checks the image as whole
    // pages.
    uint16_t crc = Crc16(0xFFFF, image.data(), static_cast<int>(image.size()));
    if (GetParam().corruptCrc) {
        // Flips one bit in each byte of the CRC, so it cannot match the image any more.
        crc ^= 0x0101;
    }
    // The start packet's data holds the build time in bytes 0 to 3 and the CRC in bytes 4 and 5.
    std::memcpy(start.data, &buildTime, 4);
    std::memcpy(start.data + 4, &crc, 2);
    ASSERT_TRUE(m_station->Send(connection, PACKET_ID_ROM_FILE, &start, sizeof start));

    const auto romFrames = [&] {
        return m_station->Frames(
            [](const CStationFrame& f) { return f.type == PACKET_ID_ROM_FILE; });
    };
    ASSERT_TRUE(WaitUntil([&] {
        const auto frames = romFrames();
        // The terminal keeps asking for pages until it has them all, so the first frame that is
        // not a page request is its verdict.
        return !frames.empty() && As<xRomFileHdr_t>(frames.back()).command != ROM_CMD_REQUEST_PAGE;
    }));
    const auto frames = romFrames();
    // Four page requests and one verdict. A page asked for twice would make six frames.
    ASSERT_EQ(frames.size(), 5u);
    for (uint16_t page = 0; page < 4; ++page) {
        const xRomFileHdr_t request = As<xRomFileHdr_t>(frames[page]);
        EXPECT_EQ(request.command, ROM_CMD_REQUEST_PAGE);
        EXPECT_EQ(request.pageNum, page);
    }
    EXPECT_EQ(As<xRomFileHdr_t>(frames[4]).command, GetParam().expectedCommand);
    if (GetParam().corruptCrc) {
        EXPECT_EQ(m_sim->Counts().imageCrcFailures, 1);
        // An image that failed its check is not flashed, so the remaining steps apply only to the
        // intact one.
        return;
    }
    EXPECT_EQ(m_sim->Counts().imagesComplete, 1);

    // The image sits in the spare bank until the flash is rewritten.
    CStationFrame answer;
    const uint8_t statusRequest[52] = {};
    ASSERT_TRUE(Exchange(connection, PACKET_ID_FW_STATUS, statusRequest, sizeof statusRequest,
                         PACKET_ID_FW_STATUS, answer));
    xFwStatus_t status = As<xFwStatus_t>(answer);
    // Receiving an image must not switch firmware: bank 0 still runs while bank 1 already shows
    // the new version and build time.
    EXPECT_EQ(status.runningBank, 0u);
    EXPECT_EQ(status.bank[1].version, 205u);
    EXPECT_EQ(status.bank[1].buildTime, buildTime);

    xRomFilePkt_t rewrite{};
    rewrite.hdr = {ROM_CMD_REWRITE_FLASH, 205, 4, 0};
    // The CRC sits at the same offset as in the start packet, followed by the two-byte mark.
    std::memcpy(rewrite.data + 4, &crc, 2);
    const uint16_t mark = 0xFFFF;
    std::memcpy(rewrite.data + 6, &mark, 2);
    ASSERT_TRUE(m_station->Send(connection, PACKET_ID_ROM_FILE, &rewrite, sizeof rewrite));
    int again = -1;
    ASSERT_TRUE(WaitUntil([&] {
        again = m_station->ConnectionOf(1000);
        return again > connection;
    }));
    const auto logins = m_station->Frames(
        [&](const CStationFrame& f) { return f.connection == again && f.type == PACKET_ID_AUTH; });
    ASSERT_EQ(logins.size(), 1u);
    // The login itself must already carry the new version, before the station asks for any status.
    EXPECT_EQ(As<xAuthInfo_t>(logins[0]).fwVersion, 205);
    ASSERT_TRUE(Exchange(again, PACKET_ID_FW_STATUS, statusRequest, sizeof statusRequest,
                         PACKET_ID_FW_STATUS, answer));
    EXPECT_EQ(As<xFwStatus_t>(answer).runningBank, 1u);
}

INSTANTIATE_TEST_SUITE_P(Images, SimulatorFirmwareTest,
                         testing::Values(CTransferCase{"intact", false, ROM_CMD_IMAGE_COMPLETE},
                                         CTransferCase{"bad_crc", true, ROM_CMD_IMAGE_CRC_FAILURE}),
                         [](const testing::TestParamInfo<CTransferCase>& info) {
                             // Becomes the end of the test's name, so names may hold only letters,
                             // digits and underscores.
                             return info.param.name;
                         });

TEST_F(SimulatorTest, BoundedFloodEndsByItselfWithEveryPacketAcknowledged) {
    m_station = std::make_unique<CFakeStation>(std::set<uint32_t>{1000, 1001}, kPass);
    CSimOptions options = TestOptions(m_station->Port(), 2);
    options.flood = true;
    options.floodCount = 25;
    // Run directly on the test's thread, without CSimRun, because its return by itself is what is
    // being tested.
    CSimRunner runner(options, {});
    std::string error;
    ASSERT_TRUE(runner.Resolve(error));
    std::atomic<bool> stop{false};
    std::thread guard([&] {
        // Only a guard against a hang.
        WaitUntil([&] { return stop.load(); }, 20000);
        stop = true;
    });
    runner.Run(stop);
    // exchange does two jobs: it tells whether the guard had already fired, and it sets the flag
    // that lets the guard's wait finish so that join returns at once.
    const bool timedOut = stop.exchange(true);
    guard.join();
    ASSERT_FALSE(timedOut);

    const CSimCounts counts = runner.Stats().Counts();
    // 2 terminals times 25 packets make 50, and 4 fixes in each make 200.
    EXPECT_EQ(counts.fixPackets, 50);
    EXPECT_EQ(counts.fixPacketsAcked, 50);
    EXPECT_EQ(counts.fixesAcked, 200);
    const std::string summary = runner.Stats().Summary(runner.Elapsed());
    EXPECT_NE(summary.find("2 started, 2 logged in, 0 failed"), std::string::npos) << summary;
    EXPECT_NE(summary.find("50 sent (0 LZF), 50 acknowledged"), std::string::npos) << summary;
    EXPECT_NE(summary.find("(50 packets)"), std::string::npos) << summary;
    // The 50 fix packets and one login for each of the two terminals add up to 52
    // acknowledgements.
    EXPECT_NE(summary.find("ACK 52"), std::string::npos) << summary;
}

TEST_F(SimulatorTest, PressedInputAndAnAlarmEveryNPacketsChangeOneInputEach) {
    m_station = std::make_unique<CFakeStation>(std::set<uint32_t>{1000}, kPass);
    CSimOptions options = TestOptions(m_station->Port(), 1);
    options.pressInput = 3;
    options.alarmEvery = 2;
    const int connection = StartOne(options);
    ASSERT_GE(connection, 0);
    const auto alarms = [&] {
        return m_station->Frames([&](const CStationFrame& f) {
            return f.connection == connection && f.type == PACKET_ID_IO_ALARM;
        });
    };
    ASSERT_TRUE(WaitUntil([&] { return alarms().size() >= 4; }));
    // A fixed copy, as the simulator is still running and could add alarms during the loop.
    const std::vector<CStationFrame> frames = alarms();
    // The pressed input first, then one input changes per alarm.
    uint16_t previous = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        const auto alarm = As<xIoAlarm_t>(frames[i]);
        EXPECT_NE(alarm.gpsWeek, kUnknownGpsWeek);
        if (i == 0) {
            // Inputs are numbered from 1, so input 3 is bit 2, which is 0x4.
            EXPECT_EQ(alarm.digInputs, 0x4);
        } else {
            // XOR leaves just the bits that differ. Going from 0x4 to 0x6, for example, gives 0x2,
            // a single changed input.
            EXPECT_EQ(__builtin_popcount(alarm.digInputs ^ previous), 1) << i;
        }
        previous = alarm.digInputs;
    }
    // Every second fix packet is followed by one.
    const size_t fixPackets =
        m_station
            ->Frames([&](const CStationFrame& f) {
                return f.connection == connection && f.type == PACKET_ID_GPS_FIX;
            })
            .size();
    // The first alarm comes from the pressed input and needs no packets before it; each later one
    // needs two. Four alarms thus require at least 6 fix packets, counted after the alarms so the
    // number can only be higher.
    EXPECT_GE(fixPackets, 2 * (frames.size() - 1));
}

} // namespace
