/*
 * Checks the frame format from both sides, with WritePacket building frames into a CBufferSink and
 * ParsePacket taking them apart again. A frame is five sync bytes, a type byte, a 16-bit length,
 * the payload and a 16-bit CRC, with low bytes first. The parser does not fetch data itself: it
 * says through need how many bytes it wants next, and CReader plays the caller that supplies them.
 * CRC values, record layouts and text fields are pinned with worked examples, since both ends of a
 * link must agree on them.
 */
#include "LogCapture.h"
#include "protocol/Crc16.h"
#include "protocol/Packet.h"
#include "protocol/PacketTypes.h"
#include "protocol/Records.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Yields the bytes as sent, sync and CRC included, which is the payload size plus 10. An empty
// payload gives an empty result because WritePacket refuses it.
Bytes Frame(int type, const Bytes& payload) {
    CBufferSink sink;
    WritePacket(type, payload.data(), static_cast<int>(payload.size()), sink);
    return sink.bytes;
}

// Owns a copy of the payload, because the receive buffer is reused for the frame that follows.
struct ReceivedFrame {
    int type;
    Bytes payload;
};

// A reader that follows the calling order every link uses: read at most
// rx.need bytes, parse, handle a finished frame, reset.
class CReader {
public:
    CReader() { m_buffer.fill(0); }

    // Offers data in pieces no larger than chunk (0 = whatever is needed).
    void Feed(const Bytes& data, size_t chunk = 0) {
        size_t pos = 0;
        while (pos < data.size()) {
            // With nothing needed, n would be 0 and the loop would never advance.
            ASSERT_GE(m_rx.need, 1);
            // Guards the memcpy below: the bytes held plus the bytes wanted must fit in the
            // buffer.
            ASSERT_LE(m_rx.got + m_rx.need, kRxBufferSize);
            // Taking no more than need keeps the start of the next frame out of the buffer until
            // the current one has been handled.
            size_t n = std::min<size_t>(data.size() - pos, static_cast<size_t>(m_rx.need));
            if (chunk != 0) {
                n = std::min(n, chunk);
            }
            // New bytes go behind those already held. ParsePacket is told just how many arrived
            // and updates got and need itself.
            std::memcpy(m_buffer.data() + m_rx.got, data.data() + pos, n);
            pos += n;
            ParsePacket(m_buffer.data(), static_cast<int>(n), &m_rx);
            if (m_rx.state == eRX_DONE) {
                frames.push_back({m_rx.type, Bytes(m_rx.payload, m_rx.payload + m_rx.length)});
                // The state is reset after the payload has been copied, so the next piece begins
                // the search for a new frame.
                m_rx.state = eRX_HUNT;
            }
        }
    }

    std::vector<ReceivedFrame> frames;
    // Lives as long as the reader, so a frame cut across several Feed calls continues where it
    // stopped.
    PacketRxState m_rx;

private:
    std::array<uint8_t, kRxBufferSize> m_buffer;
};

TEST(Crc16, KnownValues) {
    const char* check = "123456789";
    // 0x29B1 is the published check value of the CCITT CRC-16 with seed 0xFFFF for these nine
    // digits.
    EXPECT_EQ(Crc16(0xFFFF, check, 9), 0x29B1);
    // A null pointer gives 0, while a zero or negative length hands the seed back unchanged.
    EXPECT_EQ(Crc16(0xFFFF, nullptr, 9), 0);
    EXPECT_EQ(Crc16(0x1234, check, 0), 0x1234);
    EXPECT_EQ(Crc16(0x1234, check, -3), 0x1234);
    // Chaining: CRC of A then B equals CRC of B seeded with CRC of A.
    EXPECT_EQ(Crc16(Crc16(0xFFFF, check, 4), check + 4, 5), 0x29B1);
}

TEST(WritePacket, WorkedExamples) {
    struct Case {
        const char* name;
        int type;
        Bytes payload;
        Bytes frame;
    };
    // Both frames are 5 + 1 + 2 + 4 + 2 = 14 bytes. The length 4 is sent as 04 00, and the last
    // two bytes are the CRC over the type, length and payload, low byte first.
    const Case cases[] = {
        {"ack of login",
         PACKET_ID_ACK,
         {0x10, 0x00, 0x00, 0x00},
         {0xA0, 0x14, 0xFA, 0xE7, 0x28, 0x05, 0x04, 0x00, 0x10, 0x00, 0x00, 0x00, 0x6F, 0x95}},
        {"relay state request",
         PACKET_ID_RELAYS,
         {0x00, 0x00, 0x00, 0x00},
         {0xA0, 0x14, 0xFA, 0xE7, 0x28, 0x08, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC2, 0x64}},
    };
    for (const auto& c : cases) {
        CBufferSink sink;
        EXPECT_EQ(WritePacket(c.type, c.payload.data(), 4, sink), 14) << c.name;
        EXPECT_EQ(sink.bytes, c.frame) << c.name;
    }
}

TEST(WritePacket, RefusesEmptyPayloadAndSendsLowByteOfType) {
    CBufferSink sink;
    const uint8_t byte = 1;
    EXPECT_EQ(WritePacket(PACKET_ID_ACK, &byte, 0, sink), -22);
    EXPECT_EQ(WritePacket(PACKET_ID_ACK, nullptr, 4, sink), -22);
    // The length field has 16 bits, so a size of 0x10000 would go out as 0. The refusal must also
    // come before the payload is read, since just one byte exists here.
    EXPECT_EQ(WritePacket(PACKET_ID_ACK, &byte, 0x10000, sink), -22); // low 16 bits are 0
    EXPECT_TRUE(sink.bytes.empty());
    // One payload byte gives 8 + 1 + 2 = 11 bytes, and of the type 0x1205 the frame carries 0x05.
    EXPECT_EQ(WritePacket(0x1205, &byte, 1, sink), 11);
    EXPECT_EQ(sink.bytes[5], 0x05);
}

TEST(Records, WorkedExamples) {
    xRs485Cfg_t cfg{57600, 8, 1, 'N', RS485_WRITE};
    // The struct is sent as it lies in memory, so its layout is the wire format: 57600 is 0xE100,
    // stored as 00 E1 00 00, and 'N' is 0x4E.
    const Bytes expected = {0x00, 0xE1, 0x00, 0x00, 0x08, 0x01, 0x4E, 0x02};
    EXPECT_EQ(Bytes(reinterpret_cast<uint8_t*>(&cfg), reinterpret_cast<uint8_t*>(&cfg) + 8),
              expected);
    EXPECT_EQ(FormatVersion(205), "2.0.5");
    EXPECT_EQ(FormatVersion(123), "1.2.3");
    EXPECT_EQ(FormatSerial(42), "000042");
    // Six digits is a minimum width, so a longer serial is not cut.
    EXPECT_EQ(FormatSerial(1234567), "1234567");
}

TEST(Records, ReadRecordChecksLength) {
    // One byte short of the 28 that the record takes; the refusal must leave the target as it was,
    // hence the serial of 0 below.
    Bytes payload(27, 0xAB);
    xAuthInfo_t auth{};
    EXPECT_FALSE(ReadRecord(payload.data(), payload.size(), auth));
    EXPECT_EQ(auth.serial, 0u);
    payload.resize(28, 0);
    EXPECT_TRUE(ReadRecord(payload.data(), payload.size(), auth));
    EXPECT_EQ(auth.serial, 0xABABABABu);
    EXPECT_FALSE(ReadRecord(nullptr, 100, auth));
    EXPECT_EQ(RecordCount<xGpsFix_t>(50), 2u);
}

TEST(Records, TextFields) {
    char field[8];
    SetTextField(field, "abcdefghijkl");
    // An 8-byte field keeps 7 characters and a terminator. Reading follows the same rule, so a
    // field without a terminator also gives 7.
    EXPECT_EQ(std::string(field), "abcdefg");
    std::memset(field, 'x', sizeof field);
    EXPECT_EQ(TextField(field), "xxxxxxx");
    xAuthInfo_t auth{};
    // The pass phrase differs from the text fields: all 16 bytes may be text, with no room kept
    // for a terminator.
    std::memset(auth.passPhrase, 'p', 16);
    EXPECT_EQ(PassPhraseOf(auth), std::string(16, 'p'));
}

TEST(ParsePacket, SplitAtEveryBoundary) {
    const Bytes frame = Frame(PACKET_ID_GPS_FIX, Bytes(48, 0x5A));
    // The frame has 58 bytes, so cuts 1 to 57 fall in the sync, type, length, payload and CRC in
    // turn. A new reader for each cut keeps one result from affecting the next.
    for (size_t split = 1; split < frame.size(); ++split) {
        CReader reader;
        reader.Feed(Bytes(frame.begin(), frame.begin() + split));
        reader.Feed(Bytes(frame.begin() + split, frame.end()));
        ASSERT_EQ(reader.frames.size(), 1u) << "split at " << split;
        EXPECT_EQ(reader.frames[0].type, PACKET_ID_GPS_FIX);
        EXPECT_EQ(reader.frames[0].payload, Bytes(48, 0x5A));
    }
}

TEST(ParsePacket, ByteByByteAndBackToBack) {
    Bytes stream = Frame(PACKET_ID_NOP, {1});
    const Bytes second = Frame(PACKET_ID_ACK, {7, 0, 0, 0});
    stream.insert(stream.end(), second.begin(), second.end());
    // Pieces of 3 straddle field borders, and 0 lets the parser's own need set the size. In no
    // case may the first frame swallow bytes of the second.
    for (size_t chunk : {size_t{1}, size_t{3}, size_t{0}}) {
        CReader reader;
        reader.Feed(stream, chunk);
        ASSERT_EQ(reader.frames.size(), 2u) << "chunk " << chunk;
        EXPECT_EQ(reader.frames[1].payload, (Bytes{7, 0, 0, 0}));
    }
}

TEST(ParsePacket, ShortHeaderIsLoggedOnce) {
    CLogCapture log;
    const Bytes frame = Frame(PACKET_ID_ACK, {0x10, 0, 0, 0});
    CReader reader;
    // Three bytes do not complete the 8-byte header, which is logged; the remainder then completes
    // it without a second message.
    reader.Feed(Bytes(frame.begin(), frame.begin() + 3));
    reader.Feed(Bytes(frame.begin() + 3, frame.end()));
    EXPECT_EQ(reader.frames.size(), 1u);
    EXPECT_EQ(log.Count("packet part less than header length.."), 1);
}

TEST(ParsePacket, GarbageBeforeSync) {
    const Bytes frame = Frame(PACKET_ID_ACK, {0x10, 0, 0, 0});
    struct Case {
        const char* name;
        Bytes garbage;
    };
    // The sync may start anywhere in what was read. The long run repeats the first sync byte, so
    // each position looks like a possible start, and it must be discarded without filling the
    // buffer.
    const Case cases[] = {
        {"two bytes in the same header read", {0x11, 0x22}},
        {"a partial sync", {0xA0, 0x14, 0xFA}},
        {"a whole header of noise", Bytes(8, 0xEE)},
        {"a long run of noise", Bytes(3000, 0xA0)},
    };
    for (const auto& c : cases) {
        Bytes stream = c.garbage;
        stream.insert(stream.end(), frame.begin(), frame.end());
        CReader reader;
        reader.Feed(stream);
        ASSERT_EQ(reader.frames.size(), 1u) << c.name;
        EXPECT_EQ(reader.frames[0].type, PACKET_ID_ACK) << c.name;
    }
}

TEST(ParsePacket, TwoGarbageBytesKeepTheRestOfTheHeader) {
    const Bytes frame = Frame(PACKET_ID_ACK, {0x10, 0, 0, 0});
    Bytes stream = {0x11, 0x22};
    stream.insert(stream.end(), frame.begin(), frame.end());
    CReader reader;
    // The first 8 bytes hold two of garbage and six of the real header. The parser has to move
    // those six to the front and ask for two more; dropping the whole read would lose the frame.
    reader.Feed(Bytes(stream.begin(), stream.begin() + 8));
    EXPECT_EQ(reader.m_rx.got, 6);
    EXPECT_EQ(reader.m_rx.need, 2);
    reader.Feed(Bytes(stream.begin() + 8, stream.end()));
    EXPECT_EQ(reader.frames.size(), 1u);
}

TEST(ParsePacket, CrcErrorThenIntactFrame) {
    CLogCapture log;
    Bytes bad = Frame(PACKET_ID_GPS_FIX, Bytes(24, 1));
    // Index 10 is the third payload byte. The length stays intact, so the parser finds the end of
    // the bad frame and the good one directly behind it.
    bad[10] ^= 0xFF;
    const Bytes good = Frame(PACKET_ID_GPS_FIX, Bytes(24, 2));
    Bytes stream = bad;
    stream.insert(stream.end(), good.begin(), good.end());
    CReader reader;
    reader.Feed(stream);
    ASSERT_EQ(reader.frames.size(), 1u);
    EXPECT_EQ(reader.frames[0].payload, Bytes(24, 2));

    // The CRC skips the five sync bytes and covers the type, two length bytes and 24 payload
    // bytes. The received value follows at 8 + 24 = 32, low byte first.
    const uint16_t computed = Crc16(0xFFFF, bad.data() + 5, 24 + 3);
    const uint16_t received = static_cast<uint16_t>(bad[32] | (bad[33] << 8));
    char expected[64];
    std::snprintf(expected, sizeof expected, "CRC Error: wCrc1: %X, wCrc2: %X", computed,
                  received);
    EXPECT_EQ(log.Count(expected), 1);
}

TEST(ParsePacket, HeaderLengthLimits) {
    struct Case {
        uint16_t length;
        bool accepted;
    };
    // Pins both ends of the accepted range, 1 and 1490, together with the values just outside it.
    const Case cases[] = {{0, false}, {1, true}, {1490, true}, {1491, false}, {0xFFFF, false}};
    for (const auto& c : cases) {
        Bytes frame = {0xA0, 0x14, 0xFA, 0xE7, 0x28, 0x25, static_cast<uint8_t>(c.length & 0xFF),
                       static_cast<uint8_t>(c.length >> 8)};
        frame.resize(8 + c.length, 0x33);
        const uint16_t crc = Crc16(0xFFFF, frame.data() + 5, c.length + 3);
        frame.push_back(static_cast<uint8_t>(crc & 0xFF));
        frame.push_back(static_cast<uint8_t>(crc >> 8));
        CReader reader;
        // Feeding the header alone shows that the length is judged before any payload is read.
        reader.Feed(Bytes(frame.begin(), frame.begin() + 8));
        if (!c.accepted) {
            // A refused header is dropped entirely, so the search starts over with a full 8-byte
            // read.
            EXPECT_EQ(reader.m_rx.state, eRX_HUNT) << c.length;
            EXPECT_EQ(reader.m_rx.got, 0) << c.length;
            EXPECT_EQ(reader.m_rx.need, 8) << c.length;
            continue;
        }
        EXPECT_EQ(reader.m_rx.state, eRX_HEADER) << c.length;
        // The next request covers the payload and the two CRC bytes in one go.
        EXPECT_EQ(reader.m_rx.need, c.length + 2) << c.length;
        reader.Feed(Bytes(frame.begin() + 8, frame.end()));
        ASSERT_EQ(reader.frames.size(), 1u) << c.length;
        EXPECT_EQ(reader.frames[0].payload.size(), c.length);
    }
}

TEST(ParsePacket, OversizedReadIsClampedToTheBuffer) {
    std::array<uint8_t, kRxBufferSize> buffer{};
    PacketRxState rx;
    // Four bytes remain free, so the 100 reported below would carry the position past the end.
    // ParsePacket must keep got plus need within the buffer even then.
    rx.got = kRxBufferSize - 4;
    rx.state = eRX_HEADER;
    rx.length = kMaxPayload;
    ParsePacket(buffer.data(), 100, &rx); // caller asked for too much
    EXPECT_LE(rx.got + rx.need, kRxBufferSize);
}

} // namespace
