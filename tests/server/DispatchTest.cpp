// One session's handling of frames, without a socket: replies go to a
// buffer. Covers the terminal's reports, bad input and the firmware transfer.
#include "ServerTestSupport.h"
#include "tests/support/LogCapture.h"

#include "protocol/FrameReader.h"
#include "protocol/Packet.h"
#include "protocol/PacketTypes.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

// What a session writes, from whichever thread writes it.
class CSharedSink : public CByteSink {
public:
    // Appends under the lock and wakes a thread blocked in WaitForMoreThan, which then looks at
    // the size again.
    void Write(const void* data, size_t count) override {
        const auto* bytes = static_cast<const uint8_t*>(data);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bytes.insert(m_bytes.end(), bytes, bytes + count);
        m_written.notify_all();
    }
    size_t Size() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_bytes.size();
    }
    // True once more than size bytes have been written.
    bool WaitForMoreThan(size_t size) {
        // The condition is tested before the first sleep, so bytes that came in earlier count too.
        // If nothing comes for ten seconds the call returns false, so a silent session fails the
        // test instead of hanging it.
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_written.wait_for(lock, std::chrono::seconds(10),
                                  [&] { return m_bytes.size() > size; });
    }
    std::vector<uint8_t> Take() {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The result is moved out while the lock is still held, and the move leaves the buffer
        // empty. Size() therefore starts again from zero, and a size noted before Take() means
        // nothing after it.
        return std::move(m_bytes);
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_written;
    std::vector<uint8_t> m_bytes;
};

// Empties the sink and cuts its bytes into frames. The reader is new on each call, so the bytes
// have to start at a frame boundary: half a frame left in the sink would not be joined to the rest
// later. Payloads are copied because the bytes and the reader end with this function.
std::vector<CTestFrame> TakeFrames(CSharedSink& sink) {
    std::vector<CTestFrame> frames;
    const std::vector<uint8_t> bytes = sink.Take();
    CFrameReader reader;
    reader.Feed(bytes.data(), bytes.size(),
                [&frames](int type, const uint8_t* payload, int length) {
                    CTestFrame frame;
                    frame.type = type;
                    frame.payload.assign(payload, payload + length);
                    frames.push_back(frame);
                });
    return frames;
}

// Runs a session by calling DispatchFrame directly, so on the test's own thread unless a test
// starts another. What the session answers is read back with TakeFrames, and what it announces is
// looked up in m_events.
class DispatchTest : public ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        m_server = std::make_unique<CMtServer>(m_registry, *m_credentials, &m_events, TestTiming());
        // The slot number has to be known before the session starts. It is the 4 in the expected
        // event texts, such as "relays 4 5", and the key of the registry entry.
        m_device.m_index = 4;
        m_device.StartDetached(m_server.get(), &m_sink);
    }
    void TearDown() override {
        // The session was given plain pointers to the server and the sink, so it is stopped before
        // the fixture is taken down.
        m_device.RequestStop();
        ServerFixture::TearDown();
    }
    // Logs in with a real auth frame and throws away the replies, so that a test's next TakeFrames
    // sees just what its own steps caused. The two events of the login stay in m_events. A failed
    // ASSERT here leaves this helper but not the test that called it.
    void Login() {
        xAuthInfo_t auth = {};
        auth.serial = kSerial;
        // The length leaves out the closing zero, which the zeroed record already supplies.
        std::memcpy(auth.passPhrase, kPassPhrase, sizeof kPassPhrase - 1);
        m_device.DispatchFrame(PACKET_ID_AUTH, reinterpret_cast<uint8_t*>(&auth), sizeof auth);
        ASSERT_TRUE(m_device.m_authorized);
        TakeFrames(m_sink);
    }
    void Dispatch(int type, const void* payload, size_t length) {
        m_device.DispatchFrame(type, static_cast<const uint8_t*>(payload),
                               static_cast<int>(length));
    }

    // Declared before the device and so destroyed after it, because the device writes through a
    // pointer to it.
    CSharedSink m_sink;
    CClientDevice m_device;
};

} // namespace

TEST_F(DispatchTest, ShortRecordsAreIgnoredAndTraced) {
    Login();
    CTraceCapture& trace = *m_trace;
    trace.Clear();
    const uint8_t bytes[200] = {};
    const struct {
        int type;
        size_t full;
    } cases[] = {{PACKET_ID_CONFIG, 116}, {PACKET_ID_GPRS_CONFIG, 148}, {PACKET_ID_RS485_CONFIG, 8},
                 {PACKET_ID_RELAYS, 4},   {PACKET_ID_FW_STATUS, 52},    {PACKET_ID_ROM_FILE, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        // Cleared for every record, or the "too short" of the previous one would satisfy the check
        // below.
        trace.Clear();
        // One byte less than the full record, for example 115 of 116 for the configuration. The
        // lengths are plain numbers, not sizeof, so a record whose layout changes by accident
        // shows up here.
        Dispatch(c.type, bytes, c.full - 1);
        EXPECT_TRUE(trace.Contains("too short"));
        EXPECT_TRUE(TakeFrames(m_sink).empty());
    }
    EXPECT_EQ(m_events.Events().size(), 2u); // only the login's list change and beep
    const uint16_t request = m_device.CopyConfig().request;
    EXPECT_EQ(request, 0);
}

TEST_F(DispatchTest, ReportsBeforeTheLoginReachNoOne) {
    // The filler is not zero, so a configuration that was kept would show a request of 0x3131
    // below. The lengths are the full ones, which leaves the missing login as the reason for the
    // silence.
    const std::vector<uint8_t> bytes(200, 0x31);
    const struct {
        int type;
        size_t length;
    } cases[] = {{PACKET_ID_CONFIG, 116}, {PACKET_ID_GPRS_CONFIG, 148}, {PACKET_ID_RS485_CONFIG, 8},
                 {PACKET_ID_RELAYS, 4},   {PACKET_ID_FW_STATUS, 52},    {PACKET_ID_GPRS_DATA, 20},
                 {PACKET_ID_ROM_FILE, 8}, {PACKET_ID_TEXT, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        Dispatch(c.type, bytes.data(), c.length);
    }
    // Without a login there is not even the list change and beep that the other tests find here.
    EXPECT_TRUE(m_events.Events().empty());
    EXPECT_TRUE(TakeFrames(m_sink).empty());
    const uint16_t request = m_device.CopyConfig().request;
    EXPECT_EQ(request, 0); // the stranger's record is not kept either
}

TEST_F(DispatchTest, ReportsAreStoredInTheRegistryEntryAndAnnounced) {
    Login();

    xGprsCfgMsg_t gprs = {};
    // Fills the whole field and leaves no closing zero, so the zero found at byte 35 of the stored
    // entry must have been put there on the way in.
    std::memset(gprs.cfg.user, 'u', sizeof gprs.cfg.user);
    gprs.index = 2;
    Dispatch(PACKET_ID_GPRS_CONFIG, &gprs, sizeof gprs);
    // Index 6 is refused. The pin is set for this record alone: had it landed in entry 2, the pin
    // there would read 1234 instead of 0, and m_gprsIndex would no longer be 2.
    gprs.index = 6;
    gprs.cfg.pin = 1234;
    Dispatch(PACKET_ID_GPRS_CONFIG, &gprs, sizeof gprs);
    xRs485Cfg_t rs485 = {19200, 8, 1, 'E', 0};
    Dispatch(PACKET_ID_RS485_CONFIG, &rs485, sizeof rs485);
    const xRelays_t relays = {0, 0x5};
    Dispatch(PACKET_ID_RELAYS, &relays, sizeof relays);
    xFwStatus_t status = {};
    // Each bank gives its own event: slot, bank, version and build time, then a last number that
    // matches runningBank in both. Bank 0 has no build time set and so reports 0.
    status.bank[0].version = 123;
    status.bank[1].version = 205;
    status.bank[1].buildTime = 1700000000;
    status.runningBank = 1;
    Dispatch(PACKET_ID_FW_STATUS, &status, sizeof status);

    CClientDeviceItem item;
    ASSERT_TRUE(m_registry.CopyItem(4, item));
    EXPECT_EQ(item.m_gprsIndex, 2);
    EXPECT_EQ(item.m_gprsConfig[2].user[30], 'u');
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&item.m_gprsConfig[2])[35], 0);
    EXPECT_EQ(uint16_t{item.m_gprsConfig[2].pin}, 0); // the index-6 record changed nothing
    EXPECT_EQ(uint32_t{item.m_rs485.baudRate}, 19200u);
    EXPECT_EQ(item.m_rs485.parity, 'E');
    EXPECT_TRUE(m_events.Has("config 4 entry"));
    EXPECT_TRUE(m_events.Has("relays 4 5"));
    EXPECT_TRUE(m_events.Has("bank 4 0 123 0 1"));
    EXPECT_TRUE(m_events.Has("bank 4 1 205 1700000000 1"));
}

TEST_F(DispatchTest, InputAlarmsAreTracedAndNeverAnswered) {
    CTraceCapture& trace = *m_trace;
    trace.Clear();
    xIoAlarm_t alarms[2] = {};
    Dispatch(PACKET_ID_IO_ALARM, alarms, sizeof alarms);
    EXPECT_TRUE(trace.Contains("IO Alarm packet received but not authorized yet!\n"));
    Login();
    // An alarm with this week is traced without a date: its time comes out as the bare ".0"
    // expected below.
    alarms[0].gpsWeek = 0xFFFF;
    alarms[1].gpsWeek = 2000;
    alarms[1].timeOfWeekMs = 3723456;
    // Traced in volts with three decimals, so 12345 becomes 12.345 V.
    alarms[1].supplyMv = 12345;
    alarms[1].digInputs = 0xA;
    Dispatch(PACKET_ID_IO_ALARM, alarms, sizeof alarms);
    EXPECT_TRUE(trace.Contains("[0] .0, DigInp: 0x0"));
    // Week 2000 starts 2018-05-06; plus 1 h 2 min 3.456 s.
    EXPECT_TRUE(
        trace.Contains("[1] 2018-05-06 01:02:03.456, DigInp: 0xA INP4: 000 V supply: 12.345 V"));
    EXPECT_TRUE(TakeFrames(m_sink).empty());
}

TEST_F(DispatchTest, ALoggedInSessionKeepsItsIdentity) {
    Login();
    xAuthInfo_t other = {};
    // A second login with another serial draws no reply, neither acceptance nor refusal, and the
    // serial of the first login stays.
    other.serial = 7;
    std::memcpy(other.passPhrase, "seven", 5);
    Dispatch(PACKET_ID_AUTH, &other, sizeof other);
    EXPECT_TRUE(TakeFrames(m_sink).empty());
    const uint32_t serial = m_device.m_auth.serial;
    EXPECT_EQ(serial, kSerial);
}

TEST_F(DispatchTest, WithoutAFixStoreNoFixIsAcknowledged) {
    Login();
    // Started after the login, so the lines searched below come from the fix alone.
    CLogCapture log;
    const xGpsFix_t fix = MakeFix(1);
    Dispatch(PACKET_ID_GPS_FIX, &fix, sizeof fix);
    EXPECT_TRUE(TakeFrames(m_sink).empty());
    EXPECT_TRUE(log.Contains("not acknowledged"));
    // The fix is not left waiting in the queue either.
    EXPECT_EQ(m_device.m_fixQueue.Count(), 0u);
}

namespace {

// A 1000-byte image: 4 pages, the last with 232 file bytes.
std::string WriteImage(const std::string& dir, const std::string& name, uint8_t fill) {
    std::vector<uint8_t> image(1000);
    for (size_t i = 0; i < image.size(); ++i) {
        // The cast keeps the low eight bits: with fill 1, byte 300 holds 301 - 256 = 45. A test
        // can therefore work out the expected byte from its offset in the image.
        image[i] = static_cast<uint8_t>(fill + i);
    }
    // The trailer takes the last 128 bytes, 872 to 999, and overwrites the pattern there: version
    // at 0, build time at 4, text at 8, zeros elsewhere. Page 3 starts at 768, so the trailer
    // begins at byte 104 of that page.
    uint8_t* trailer = image.data() + image.size() - 128;
    std::memset(trailer, 0, 128);
    const uint16_t version = 205;
    const uint32_t buildTime = 1700000000;
    std::memcpy(trailer, &version, 2);
    std::memcpy(trailer + 4, &buildTime, 4);
    std::strcpy(reinterpret_cast<char*>(trailer + 8), "Build host OS: test");
    const std::string path = dir + "/" + name;
    FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(image.data(), 1, image.size(), file);
    std::fclose(file);
    return path;
}

// A firmware frame taken apart: the 8-byte header and the 256 bytes behind it, 264 in all.
struct CRomReply {
    xRomFileHdr_t hdr;
    std::vector<uint8_t> data;
};

CRomReply RomOf(const CTestFrame& frame) {
    CRomReply reply = {};
    // EXPECT and not ASSERT, since ASSERT can only be used in a function that returns void. The
    // size is tested again below so that a short payload is never read past its end.
    EXPECT_EQ(frame.type, PACKET_ID_ROM_FILE);
    EXPECT_EQ(frame.payload.size(), 264u);
    if (frame.payload.size() == 264u) {
        std::memcpy(&reply.hdr, frame.payload.data(), sizeof reply.hdr);
        reply.data.assign(frame.payload.begin() + 8, frame.payload.end());
    }
    return reply;
}

} // namespace

TEST_F(DispatchTest, FirmwareImageIsHandedOutPageByPage) {
    const std::string path = WriteImage(m_home->Path(), "firmware.bin", 1);
    EXPECT_EQ(m_device.StartUpload(path), 0); // not logged in: nothing sent
    EXPECT_TRUE(TakeFrames(m_sink).empty());
    Login();

    ASSERT_EQ(m_device.StartUpload(path), 0);
    auto frames = TakeFrames(m_sink);
    ASSERT_EQ(frames.size(), 1u);
    CRomReply start = RomOf(frames[0]);
    EXPECT_EQ(start.hdr.command, ROM_CMD_START);
    EXPECT_EQ(start.hdr.version, 205);
    EXPECT_EQ(start.hdr.pageCount, 4);
    EXPECT_EQ(start.hdr.pageNum, 0);
    uint32_t buildTime = 0;
    // The start frame carries the build time in data bytes 0 to 3 and the image's CRC in bytes 4
    // and 5.
    std::memcpy(&buildTime, start.data.data(), 4);
    EXPECT_EQ(buildTime, 1700000000u);
    uint16_t crc = 0;
    std::memcpy(&crc, start.data.data() + 4, 2);
    EXPECT_EQ(crc, m_device.TransferState().crc);
    // An offer counts as unanswered from the moment it is sent. The flag is still checked later,
    // where the terminal's report of a complete image has to clear it.
    EXPECT_TRUE(m_device.TransferState().retryPending);

    const xRomFileHdr_t request3 = {ROM_CMD_REQUEST_PAGE, 100, 0, 3};
    Dispatch(PACKET_ID_ROM_FILE, &request3, sizeof request3);
    frames = TakeFrames(m_sink);
    ASSERT_EQ(frames.size(), 1u);
    CRomReply page3 = RomOf(frames[0]);
    EXPECT_EQ(page3.hdr.command, ROM_CMD_PAGE_DATA);
    EXPECT_EQ(page3.hdr.pageNum, 3);
    // Page 3 begins at image byte 3 * 256 = 768, and 1 + 768 = 769 leaves 1 in eight bits.
    EXPECT_EQ(page3.data[0], static_cast<uint8_t>(1 + 768));
    EXPECT_EQ(page3.data[231], 0); // inside the trailer's zeros
    // The file ends after 232 bytes of this page; the other 24 are filled with zeros.
    EXPECT_EQ(std::vector<uint8_t>(page3.data.begin() + 232, page3.data.end()),
              std::vector<uint8_t>(24, 0));
    // Pages 0 to 2 were never asked for, yet this is 100: progress follows the number of the page
    // requested, not how many have been sent.
    EXPECT_TRUE(m_events.Has("progress 4 100"));

    // Pages run from 0 to 3, so this is one past the end. It still gets a page frame with its own
    // number.
    const xRomFileHdr_t request4 = {ROM_CMD_REQUEST_PAGE, 100, 0, 4};
    Dispatch(PACKET_ID_ROM_FILE, &request4, sizeof request4);
    frames = TakeFrames(m_sink);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(RomOf(frames[0]).hdr.pageNum, 4);

    const xRomFileHdr_t complete = {ROM_CMD_IMAGE_COMPLETE, 100, 0, 0};
    Dispatch(PACKET_ID_ROM_FILE, &complete, sizeof complete);
    EXPECT_TRUE(m_events.Has("complete 4"));
    EXPECT_FALSE(m_device.TransferState().retryPending);

    // The image remains on offer once the terminal has it complete, which is what allows the
    // rewrite command to go out.
    EXPECT_EQ(m_device.Upgrade(), 0);
    frames = TakeFrames(m_sink);
    ASSERT_EQ(frames.size(), 1u);
    CRomReply rewrite = RomOf(frames[0]);
    EXPECT_EQ(rewrite.hdr.command, ROM_CMD_REWRITE_FLASH);
    // The CRC sits where the start frame has it, followed by two bytes of 0xFF.
    std::memcpy(&crc, rewrite.data.data() + 4, 2);
    EXPECT_EQ(crc, m_device.TransferState().crc);
    EXPECT_EQ(rewrite.data[6], 0xFF);
    EXPECT_EQ(rewrite.data[7], 0xFF);

    // After a cancel, page requests draw no answer.
    CTraceCapture& trace = *m_trace;
    trace.Clear();
    EXPECT_EQ(m_device.CancelUpload(), 0);
    const CClientDevice::CTransferState cancelled = m_device.TransferState();
    EXPECT_FALSE(cancelled.offered);
    EXPECT_EQ(cancelled.progress, -1);
    // The same request was answered before, so the silence comes from the cancel.
    Dispatch(PACKET_ID_ROM_FILE, &request3, sizeof request3);
    EXPECT_TRUE(TakeFrames(m_sink).empty());
    EXPECT_TRUE(trace.Contains("Upload cancelled! aborting"));
    EXPECT_EQ(m_device.RestartUpload(), -1);
}

// A retry follows a terminal that went silent: its request or the answer may
// have been lost, so it gets again, whole, what it last had.
TEST_F(DispatchTest, ARetryResendsWhatTheTerminalLastHadWithItsBytes) {
    const std::string path = WriteImage(m_home->Path(), "firmware.bin", 1);
    Login();
    ASSERT_EQ(m_device.StartUpload(path), 0);
    auto frames = TakeFrames(m_sink);
    ASSERT_EQ(frames.size(), 1u);
    const CRomReply start = RomOf(frames[0]);
    // No page has been requested yet, so the last thing sent was the offer, and that is what is
    // repeated.
    ASSERT_EQ(m_device.RestartUpload(), 0);
    frames = TakeFrames(m_sink);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(RomOf(frames[0]).hdr.command, ROM_CMD_START);
    EXPECT_EQ(RomOf(frames[0]).data, start.data);

    // Page 3 is the short last one, so the comparison with the first answer also covers the
    // trailer and the zero padding.
    for (const uint16_t page : {uint16_t{0}, uint16_t{1}, uint16_t{3}}) {
        SCOPED_TRACE(page);
        const xRomFileHdr_t request = {ROM_CMD_REQUEST_PAGE, 100, 0, page};
        Dispatch(PACKET_ID_ROM_FILE, &request, sizeof request);
        frames = TakeFrames(m_sink);
        ASSERT_EQ(frames.size(), 1u);
        const CRomReply answer = RomOf(frames[0]);
        ASSERT_EQ(m_device.RestartUpload(), 0);
        frames = TakeFrames(m_sink);
        ASSERT_EQ(frames.size(), 1u);
        const CRomReply retry = RomOf(frames[0]);
        EXPECT_EQ(retry.hdr.command, ROM_CMD_PAGE_DATA);
        EXPECT_EQ(retry.hdr.pageNum, page);
        EXPECT_EQ(retry.hdr.pageCount, 4);
        EXPECT_EQ(retry.data, answer.data);
        // The page's own bytes, not an empty page nor the page after it.
        EXPECT_EQ(retry.data[0], static_cast<uint8_t>(1 + page * kFirmwarePageSize));
        // On page 3 this is image byte 868, still pattern because the trailer starts at 872: 1 +
        // 768 + 100 = 869, which leaves 101 in eight bits.
        EXPECT_EQ(retry.data[100], static_cast<uint8_t>(1 + page * kFirmwarePageSize + 100));
    }
}

TEST_F(DispatchTest, ANewlyChosenImageReplacesTheOneOfferedBefore) {
    Login();
    const std::string first = WriteImage(m_home->Path(), "a.bin", 1);
    const std::string second = WriteImage(m_home->Path(), "b.bin", 9);
    ASSERT_EQ(m_device.StartUpload(first), 0);
    const uint16_t firstCrc = m_device.TransferState().crc;
    ASSERT_EQ(m_device.StartUpload(second), 0);
    // The two files differ in their fill, so a changed CRC shows that the second one was really
    // read.
    EXPECT_NE(m_device.TransferState().crc, firstCrc);
    // An empty path offers the open image again.
    TakeFrames(m_sink);
    EXPECT_EQ(m_device.StartUpload(""), -22);
    EXPECT_EQ(TakeFrames(m_sink).size(), 1u);
    EXPECT_EQ(m_device.StartUpload(m_home->Path() + "/missing.bin"), -1);
}

TEST_F(DispatchTest, NoRewriteIsSentWithoutAnImageOffered) {
    Login();
    EXPECT_EQ(m_device.Upgrade(), -22);
    EXPECT_TRUE(TakeFrames(m_sink).empty());
    // Second case: an image was offered but withdrawn, and the rewrite is refused with the same
    // code as when there never was one.
    ASSERT_EQ(m_device.StartUpload(WriteImage(m_home->Path(), "a.bin", 1)), 0);
    EXPECT_EQ(m_device.CancelUpload(), 0);
    TakeFrames(m_sink);
    EXPECT_EQ(m_device.Upgrade(), -22);
    EXPECT_TRUE(TakeFrames(m_sink).empty());
}

TEST_F(DispatchTest, NothingOfACancelledTransferIsSentAfterTheCancelReturns) {
    Login();
    CLogCapture log; // keeps the image reader's lines out of the output
    const std::string images[2] = {WriteImage(m_home->Path(), "a.bin", 1),
                                   WriteImage(m_home->Path(), "b.bin", 9)};
    // The terminal asks for pages without pause while the window offers
    // another image and then cancels; each round the cancel meets the
    // transfer at another point.
    constexpr int kRounds = 200;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(m_device.StartUpload(images[round % 2]), 0);
        // Taken when the offer is already in the sink, so that anything beyond this size is an
        // answer to a page request.
        const size_t started = m_sink.Size();
        std::atomic<bool> stop{false};
        // From here to the join two threads use the same session: this one sends page requests 0,
        // 1, 2, 3, 0 and so on, while the test's thread offers and cancels.
        std::thread terminal([&] {
            for (uint16_t page = 0; !stop; page = static_cast<uint16_t>((page + 1) % 4)) {
                const xRomFileHdr_t request = {ROM_CMD_REQUEST_PAGE, 100, 0, page};
                Dispatch(PACKET_ID_ROM_FILE, &request, sizeof request);
            }
        });
        bool answered = m_sink.WaitForMoreThan(started);
        // No ASSERT between starting the thread and joining it: its early return would destroy a
        // running std::thread, which ends the whole program. The outcome of the waits is kept in
        // answered and asserted after the join.
        EXPECT_EQ(m_device.StartUpload(images[(round + 1) % 2]), 0);
        // The size is read anew, so more bytes have to arrive after the second offer has returned.
        // The cancel then meets a transfer that is under way.
        answered = answered && m_sink.WaitForMoreThan(m_sink.Size());
        EXPECT_EQ(m_device.CancelUpload(), 0);
        // Read as soon as the cancel returns and before stop is set, so the terminal may go on
        // asking. Once it has been joined the size must be unchanged: a single late page would
        // make it larger.
        const size_t atCancel = m_sink.Size();
        stop = true;
        terminal.join();
        ASSERT_TRUE(answered);
        EXPECT_EQ(m_sink.Size(), atCancel);
        const CClientDevice::CTransferState cancelled = m_device.TransferState();
        EXPECT_FALSE(cancelled.offered);
        EXPECT_EQ(cancelled.progress, -1);
        EXPECT_FALSE(cancelled.retryPending);
        TakeFrames(m_sink);
        m_trace->Clear();
        log.Clear();
        // A failed EXPECT does not end the test by itself, so the loop stops here instead of
        // repeating the failure for the remaining rounds.
        if (HasFailure()) {
            break;
        }
    }
}
