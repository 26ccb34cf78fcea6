// The largest packets either side can send: fix packets at and beyond what
// a frame holds, compressed blocks that expand the most, and frames to the
// terminal longer than its receive buffer.
#include "ServerTestSupport.h"
#include "tests/support/LogCapture.h"

#include "protocol/PacketTypes.h"

#include <cstring>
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
    StartServer();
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
