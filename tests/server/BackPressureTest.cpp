// Terminals that read slower than they send: every reply they are owed
// reaches them, however long it waits, and the station's memory for them
// stays bounded.
#include "ServerTestSupport.h"

#include "protocol/FrameReader.h"
#include "protocol/PacketTypes.h"
#include "server/Outbox.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Reads whatever has arrived and counts the fix acknowledgements in it.
void DrainAcks(int fd, CFrameReader& reader, size_t& acks) {
    uint8_t chunk[4096];
    for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT)) > 0;) {
        reader.Feed(chunk, static_cast<size_t>(n), [&](int type, const uint8_t* payload, int) {
            uint32_t code = 0;
            std::memcpy(&code, payload, sizeof code);
            acks += type == PACKET_ID_ACK && code == ACK_CODE_FIX ? 1 : 0;
        });
    }
}

} // namespace

TEST_F(ServerFixture, APipelinedTerminalThatReadsSlowlyGetsOneAckPerStoredPacket) {
    // Small buffers on the station's side: a few hundred acknowledgements
    // fill them.
    CServerTiming timing = TestTiming();
    timing.outboxBytes = 2048;
    timing.sendBufferBytes = 4096;
    StartServer(timing);
    CTestTerminal terminal;
    ASSERT_TRUE(terminal.Connect(m_port, 4096));
    ASSERT_TRUE(terminal.SendLogin(kSerial, kPassPhrase));
    ASSERT_EQ(terminal.ReadAck(5000), ACK_CODE_AUTH);

    // Far more acknowledgements than those buffers hold.
    constexpr size_t kPackets = 5000;
    std::vector<uint8_t> stream;
    for (uint32_t i = 0; i < kPackets; ++i) {
        const xGpsFix_t fix = MakeFix(1000000 + i);
        CBufferSink frame;
        WritePacket(PACKET_ID_GPS_FIX, &fix, sizeof fix, frame);
        stream.insert(stream.end(), frame.bytes.begin(), frame.bytes.end());
    }
    // The terminal sends them all without reading; the kernel's buffers
    // take what the station does not read yet. Then it reads.
    const int fd = terminal.Fd();
    for (size_t sent = 0; sent < stream.size();) {
        const ssize_t n =
            ::send(fd, stream.data() + sent, stream.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
        pollfd writable = {fd, POLLOUT, 0};
        ASSERT_EQ(::poll(&writable, 1, 10000), 1) << "the packets do not fit the kernel's buffers";
    }
    CFrameReader reader;
    size_t acks = 0;
    const bool allAcked = WaitUntil(
        [&] {
            DrainAcks(fd, reader, acks);
            return acks >= kPackets;
        },
        30000);
    EXPECT_TRUE(allAcked) << acks << " acknowledgements for " << kPackets << " packets";
    const std::vector<uint32_t> times = StoredFixTimes(kSerial);
    EXPECT_EQ(times.size(), kPackets);
    EXPECT_EQ(std::set<uint32_t>(times.begin(), times.end()).size(), kPackets);
    // The marker after the rest: its acknowledgement comes last, and none more.
    ASSERT_TRUE(terminal.SendFixes({MakeFix(7)}));
    ASSERT_TRUE(WaitUntil([&] {
        DrainAcks(fd, reader, acks);
        return acks > kPackets;
    }));
    EXPECT_EQ(acks, kPackets + 1);
}

TEST(OutboxTest, ASteadyButSlowReaderHoldsNoMoreThanWhatWaits) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const int small = 4096;
    ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ::setsockopt(pair[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    COutbox outbox;
    const std::vector<uint8_t> frame(100, 0x5A);
    size_t read = 0;
    size_t mostHeld = 0;
    uint8_t chunk[4096];
    // 10 MB through the box, the reader always 64 KiB behind.
    while (read < 10 * 1024 * 1024) {
        while (outbox.Size() + frame.size() <= COutbox::kCapacity) {
            ASSERT_TRUE(outbox.Append(frame.data(), frame.size()));
        }
        ASSERT_TRUE(outbox.SendTo(pair[0]));
        const ssize_t n = ::recv(pair[1], chunk, sizeof chunk, 0);
        ASSERT_GT(n, 0);
        read += static_cast<size_t>(n);
        mostHeld = std::max(mostHeld, outbox.Held());
    }
    EXPECT_LE(mostHeld, 4 * COutbox::kCapacity);
    ::close(pair[0]);
    ::close(pair[1]);
}

TEST(OutboxTest, RepliesGoBeyondTheCapacityRequestsDoNot) {
    COutbox outbox(1000);
    const std::vector<uint8_t> frame(100, 1);
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(outbox.Append(frame.data(), frame.size()));
    }
    EXPECT_TRUE(outbox.HoldsBacklog());
    EXPECT_FALSE(outbox.Append(frame.data(), frame.size()));
    EXPECT_TRUE(outbox.AppendReply(frame.data(), frame.size()));
    EXPECT_EQ(outbox.Size(), 1100u);
    // Even replies end somewhere: a terminal that reads nothing is let go.
    while (outbox.AppendReply(frame.data(), frame.size())) {
    }
    EXPECT_LE(outbox.Size(), 1000u + COutbox::kReplyRoom);
}
