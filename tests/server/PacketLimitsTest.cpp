// The largest packets either side can send: fix packets at and beyond what
// a frame holds, compressed blocks that expand the most or past the fixes a
// packet may carry, a terminal sending past its fix rate, and frames to the
// terminal longer than its receive buffer.
#include "ServerTestSupport.h"
#include "tests/support/LogCapture.h"

#include "protocol/PacketTypes.h"

#include <lzf.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// An LZF block of kMaxPayload bytes that expands the most: one literal
// byte, then back-references of 3 bytes that each copy 264 bytes.
std::vector<uint8_t> MostExpandingLzfBlock(uint8_t fill) {
    std::vector<uint8_t> block = {0x00, fill};
    while (block.size() + 3 <= static_cast<size_t>(kMaxPayload)) {
        // Length 7 + 255 + 2, offset 1: the byte before, over and over.
        block.insert(block.end(), {0xE0, 0xFF, 0x00});
    }
    return block;
}

std::vector<xGpsFix_t> Fixes(uint32_t first, uint32_t count) {
    std::vector<xGpsFix_t> fixes;
    for (uint32_t i = first; i < first + count; ++i) {
        fixes.push_back(MakeFix(i));
    }
    return fixes;
}

std::vector<uint32_t> Times(uint32_t first, uint32_t count) {
    std::vector<uint32_t> times;
    for (uint32_t i = first; i < first + count; ++i) {
        times.push_back(i);
    }
    return times;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : bytes) {
        text += kHex[byte >> 4];
        text += kHex[byte & 0xF];
    }
    return text;
}

} // namespace

TEST_F(ServerFixture, APlainFixPacketYieldsNoMoreFixesThanAFrameHolds) {
    StartServer();
    CBufferSink sink;
    CClientDevice device;
    device.m_index = 9;
    device.StartDetached(m_server.get(), &sink);
    xAuthInfo_t auth = {};
    auth.serial = kSerial;
    std::memcpy(auth.passPhrase, kPassPhrase, sizeof kPassPhrase - 1);
    device.DispatchFrame(PACKET_ID_AUTH, reinterpret_cast<const uint8_t*>(&auth), sizeof auth);
    ASSERT_TRUE(device.m_authorized);
    // Longer than any frame the reader hands over: only what a frame can
    // carry is taken. The session is in no slot, so its fixes stay queued.
    std::vector<xGpsFix_t> fixes;
    for (uint32_t i = 0; i < 70; ++i) {
        fixes.push_back(MakeFix(i));
    }
    device.DispatchFrame(PACKET_ID_GPS_FIX, reinterpret_cast<const uint8_t*>(fixes.data()),
                         static_cast<int>(fixes.size() * sizeof(xGpsFix_t)));
    EXPECT_EQ(device.m_fixQueue.Count(), static_cast<unsigned>(kMaxPayload / 24));
    device.RequestStop();
}

TEST_F(ServerFixture, ACompressedPacketIsStoredWholeHoweverFarItExpands) {
    // As many fixes as a packet can expand to are let through here.
    CServerTiming timing = TestTiming();
    timing.maxFixesPerPacket = 6000;
    StartServer(timing);
    auto terminal = LoggedInTerminal();
    CLogCapture log;
    const std::vector<uint8_t> block = MostExpandingLzfBlock(0x41);
    ASSERT_EQ(block.size(), static_cast<size_t>(kMaxPayload));
    // 130,945 bytes: 5456 fixes, far more than the queue's 200, each one
    // 24 bytes of 0x41. One ACK, once every fix is stored.
    ASSERT_TRUE(terminal->Send(PACKET_ID_GPS_FIX_LZF, block.data(), kMaxPayload));
    ASSERT_EQ(terminal->ReadAck(kHangGuardMs), ACK_CODE_FIX);
    const std::vector<uint32_t> times = StoredFixTimes(kSerial);
    EXPECT_EQ(times.size(), 5456u);
    EXPECT_EQ(times.front(), 0x41414141u);
    EXPECT_EQ(times.back(), 0x41414141u);
    EXPECT_FALSE(log.Contains("does not expand"));
}

TEST_F(ServerFixture, APacketOfMoreFixesThanAllowedIsKeptWholeAndAcknowledgedOnceStored) {
    CServerTiming timing = TestTiming();
    timing.maxFixesPerPacket = 100;
    StartServer(timing);
    auto terminal = LoggedInTerminal();
    CLogCapture log;
    const struct {
        uint32_t fixes;
        bool stored; // as fixes; otherwise kept as a rejected packet
    } cases[] = {{100, true}, {101, false}, {1, true}};
    uint32_t first = 1000;
    std::vector<uint32_t> storedTimes;
    std::vector<std::string> rejected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixes);
        const std::vector<xGpsFix_t> fixes = Fixes(first, c.fixes);
        std::vector<uint8_t> block(kMaxPayload);
        const unsigned size =
            lzf_compress(fixes.data(), static_cast<unsigned>(fixes.size() * sizeof(xGpsFix_t)),
                         block.data(), static_cast<unsigned>(block.size()));
        ASSERT_GT(size, 0u);
        block.resize(size);
        ASSERT_TRUE(terminal->Send(PACKET_ID_GPS_FIX_LZF, block.data(), static_cast<int>(size)));
        ASSERT_EQ(terminal->ReadAck(kHangGuardMs), ACK_CODE_FIX);
        if (c.stored) {
            const std::vector<uint32_t> times = Times(first, c.fixes);
            storedTimes.insert(storedTimes.end(), times.begin(), times.end());
        } else {
            rejected.push_back("42|6|" + Hex(block));
        }
        EXPECT_EQ(StoredFixTimes(kSerial), storedTimes);
        EXPECT_EQ(StoredRejectedPackets(), rejected);
        first += c.fixes;
    }
    EXPECT_EQ(log.Count("holds 101 fix(es), more than the 100 one packet may carry; kept as a "
                        "rejected packet"),
              1);
}

TEST_F(ServerFixture, ATerminalSendingPastItsFixRateIsReadMoreSlowlyAndLosesNothing) {
    CServerTiming timing = TestTiming();
    timing.maxFixesPerSecond = 100;
    StartServer(timing);
    auto terminal = LoggedInTerminal();
    CLogCapture log;
    // Two seconds' worth at once, without waiting for an ACK: the first
    // second's worth is taken at once, the rest as the rate allows.
    constexpr uint32_t kPackets = 4;
    constexpr uint32_t kPerPacket = 50;
    for (uint32_t p = 0; p < kPackets; ++p) {
        ASSERT_TRUE(terminal->SendFixes(Fixes(p * kPerPacket, kPerPacket)));
    }
    for (uint32_t p = 0; p < kPackets; ++p) {
        SCOPED_TRACE(p);
        ASSERT_EQ(terminal->ReadAck(kHangGuardMs), ACK_CODE_FIX);
    }
    EXPECT_EQ(StoredFixTimes(kSerial), Times(0, kPackets * kPerPacket));
    EXPECT_TRUE(StoredRejectedPackets().empty());
    EXPECT_EQ(log.Count("Device 0: terminal 000042 sends more than 100 fixes per second; reading "
                        "from it is held back to that rate"),
              1);
}

TEST_F(ServerFixture, AFrameLongerThanTheTerminalReadsIsNeverSent) {
    StartServer();
    auto terminal = LoggedInTerminal();
    std::shared_ptr<CClientDevice> device = m_server->GetDevice(0);
    ASSERT_NE(device, nullptr);
    std::vector<uint8_t> text(kMaxPayload + 1, 'a');
    EXPECT_EQ(device->SendPacket(PACKET_ID_GPRS_DATA, text.data(), kMaxPayload + 1), -22);
    text.assign(kMaxPayload, 'b');
    EXPECT_EQ(device->SendPacket(PACKET_ID_GPRS_DATA, text.data(), kMaxPayload), kMaxPayload + 10);
    CTestFrame frame;
    ASSERT_TRUE(terminal->ReadType(PACKET_ID_GPRS_DATA, frame, kHangGuardMs));
    EXPECT_EQ(frame.payload, text);
}
