// A connection that floods the station with broken frames costs the log
// one line per kind, with a count, not one line per frame.
#include "ServerTestSupport.h"
#include "tests/support/LogCapture.h"

#include "protocol/PacketTypes.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

TEST_F(ServerFixture, BrokenFramesBeforeTheLoginMakeOneLogLinePerKind) {
    StartServer();
    CLogCapture log;
    CTestTerminal stranger;
    ASSERT_TRUE(stranger.Connect(m_port));
    const int on = 1;
    ::setsockopt(stranger.Fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // 10,000 frames with a bad CRC.
    CBufferSink frame;
    const std::vector<uint8_t> fix(24, 0x33);
    WritePacket(PACKET_ID_GPS_FIX, fix.data(), static_cast<int>(fix.size()), frame);
    frame.bytes.back() ^= 0xFF;
    std::vector<uint8_t> stream;
    for (int i = 0; i < 10000; ++i) {
        stream.insert(stream.end(), frame.bytes.begin(), frame.bytes.end());
    }
    ASSERT_TRUE(stranger.SendRaw(stream.data(), stream.size()));
    // 10,000 pieces shorter than a frame header, each sent alone.
    const uint8_t piece[3] = {0x11, 0x22, 0x33};
    for (int i = 0; i < 10000; ++i) {
        ASSERT_TRUE(stranger.SendRaw(piece, sizeof piece));
    }
    // The session has read all of it once it closes at this frame.
    const uint8_t byte = 0;
    ASSERT_TRUE(stranger.Send(PACKET_ID_DISCONNECT, &byte, 1));
    ASSERT_TRUE(stranger.WaitClosed(10000));
    EXPECT_EQ(log.Count("CRC Error: wCrc1:"), 1);
    EXPECT_EQ(log.Count("Device 0: 10000 frames with a bad CRC dropped on this connection"), 1);
    EXPECT_EQ(log.Count("packet part less than header length.."), 0);
}
