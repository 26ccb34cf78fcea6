// The frame reader against a table of byte streams and the frames each must
// give, whether a stream arrives whole, cut in two at any byte or byte by
// byte.
#include "protocol/FrameReader.h"
#include "protocol/Packet.h"
#include "protocol/PacketTypes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// What the handler was given, with its own copy of the payload so that it can be compared after
// the reader has moved on.
struct CSeen {
    int type;
    Bytes payload;
    bool operator==(const CSeen& other) const {
        return type == other.type && payload == other.payload;
    }
};

// Lets failed comparisons print a type and a size instead of a dump of up to kMaxPayload bytes.
std::ostream& operator<<(std::ostream& out, const CSeen& seen) {
    return out << "{type " << seen.type << ", " << seen.payload.size() << " bytes}";
}

Bytes Frame(int type, const Bytes& payload) {
    CBufferSink sink;
    WritePacket(type, payload.data(), static_cast<int>(payload.size()), sink);
    return sink.bytes;
}

Bytes Counting(size_t size) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) {
        // Neighbouring bytes differ, so a lost, doubled or shifted byte changes the comparison.
        bytes[i] = static_cast<uint8_t>(i * 7);
    }
    return bytes;
}

// A header announcing length bytes, followed by nothing.
Bytes Header(uint16_t length) {
    // The length goes low byte first: 1491 becomes 0xD3, 0x05. No CRC follows, because the reader
    // is expected to refuse the lengths used here on the header alone.
    Bytes header(std::begin(kFrameSync), std::end(kFrameSync));
    header.push_back(PACKET_ID_GPRS_DATA);
    header.push_back(static_cast<uint8_t>(length & 0xFF));
    header.push_back(static_cast<uint8_t>(length >> 8));
    return header;
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

Bytes WithBadCrc(Bytes frame) {
    // Flips one bit in the high CRC byte of a copy. The length stays right, so the frame is
    // refused for its checksum and nothing else.
    frame.back() ^= 0x01;
    return frame;
}

struct CCase {
    const char* name;
    // Bytes of one segment form a continuous stream. A frame left unfinished at the end of a
    // segment must not continue into the next.
    std::vector<Bytes> segments; // the reader is Reset() between two segments
    std::vector<CSeen> expected;
};

const Bytes kAckPayload = {0x10, 0, 0, 0};
const Bytes kFixPayload = Counting(48);
// Objects at this level are built in the order they are written, so the payloads have to stand
// above the frames made from them.
const Bytes kAck = Frame(PACKET_ID_ACK, kAckPayload);
const Bytes kFix = Frame(PACKET_ID_GPS_FIX, kFixPayload);
const CSeen kSeenAck = {PACKET_ID_ACK, kAckPayload};
const CSeen kSeenFix = {PACKET_ID_GPS_FIX, kFixPayload};

// The garbage lengths fall below, at and above the 8-byte header size. The two Reset cases stop
// once inside the payload, after 20 bytes, and once inside the header, after 6, before a complete
// frame follows.
std::vector<CCase> Cases() {
    return {
        {"whole frame", {kFix}, {kSeenFix}},
        {"two frames in one chunk", {Join({kAck, kFix})}, {kSeenAck, kSeenFix}},
        {"one-byte payload", {Frame(PACKET_ID_NOP, {9})}, {{PACKET_ID_NOP, {9}}}},
        {"largest payload",
         {Frame(PACKET_ID_GPRS_DATA, Counting(kMaxPayload))},
         {{PACKET_ID_GPRS_DATA, Counting(kMaxPayload)}}},
        {"one garbage byte before sync", {Join({{0x11}, kAck})}, {kSeenAck}},
        {"partial sync before sync", {Join({{0xA0, 0x14, 0xFA}, kAck})}, {kSeenAck}},
        {"five garbage bytes before sync", {Join({Bytes(5, 0x55), kAck})}, {kSeenAck}},
        {"a header's worth of garbage before sync", {Join({Bytes(8, 0xEE), kAck})}, {kSeenAck}},
        {"garbage longer than a header before sync", {Join({Bytes(13, 0x55), kAck})}, {kSeenAck}},
        {"bad CRC then good frame", {Join({WithBadCrc(kFix), kAck})}, {kSeenAck}},
        {"zero length then good frame", {Join({Header(0), kAck})}, {kSeenAck}},
        {"over-long length then good frame", {Join({Header(kMaxPayload + 1), kFix})}, {kSeenFix}},
        {"partial frame, Reset, whole frame",
         {Bytes(kFix.begin(), kFix.begin() + 20), kAck},
         {kSeenAck}},
        {"partial header, Reset, whole frame",
         {Bytes(kAck.begin(), kAck.begin() + 6), kAck},
         {kSeenAck}},
    };
}

// Sizes of the pieces a segment of the given size is offered in.
using CCutter = std::function<std::vector<size_t>(size_t)>;

std::vector<size_t> Whole(size_t size) {
    return {size};
}

std::vector<size_t> ByteByByte(size_t size) {
    return std::vector<size_t>(size, 1);
}

CCutter SplitAt(size_t at) {
    return [at](size_t size) {
        // A cut at or beyond the end leaves the segment whole. This matters when segments differ
        // in length, and it keeps size - at from wrapping below zero.
        return at < size ? std::vector<size_t>{at, size - at} : std::vector<size_t>{size};
    };
}

// Runs the segments through one reader, cut into pieces by the given function, and returns the
// frames in the order they were handed over.
std::vector<CSeen> Read(const std::vector<Bytes>& segments, const CCutter& cut) {
    CFrameReader reader;
    std::vector<CSeen> seen;
    const auto keep = [&seen](int type, const uint8_t* payload, int length) {
        // Copies the payload during the call instead of keeping the pointer.
        seen.push_back({type, Bytes(payload, payload + length)});
    };
    size_t counted = 0;
    for (size_t s = 0; s < segments.size(); ++s) {
        // Resetting between segments but not after the last one lets the closing check see the
        // state that the data itself left behind.
        if (s > 0) {
            reader.Reset();
        }
        const uint8_t* data = segments[s].data();
        for (size_t piece : cut(segments[s].size())) {
            counted += static_cast<size_t>(reader.Feed(data, piece, keep));
            data += piece;
        }
    }
    // Feed returns the number of frames it completed, so the sum over the pieces must match the
    // number of handler calls.
    EXPECT_EQ(counted, seen.size());
    EXPECT_FALSE(reader.HoldsPartialFrame());
    return seen;
}

TEST(FrameReader, EveryStreamGivesItsFramesHoweverItIsCut) {
    for (const CCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Read(c.segments, Whole), c.expected);
        EXPECT_EQ(Read(c.segments, ByteByByte), c.expected);
        size_t longest = 0;
        for (const Bytes& segment : c.segments) {
            // Cuts run up to the longest segment; shorter ones are simply passed whole once the
            // cut lies beyond them.
            longest = std::max(longest, segment.size());
        }
        for (size_t at = 1; at < longest; ++at) {
            const std::vector<CSeen> seen = Read(c.segments, SplitAt(at));
            // Compared by hand so that the message names the cut, and stopped at the first failure
            // because one fault would often repeat at many cuts.
            if (seen != c.expected) {
                ADD_FAILURE() << "split at " << at << ": " << testing::PrintToString(seen);
                break;
            }
        }
    }
}

TEST(FrameReader, NoBytesGiveNoFrame) {
    CFrameReader reader;
    int calls = 0;
    const auto count = [&calls](int, const uint8_t*, int) { ++calls; };
    // A null pointer counts as no data even with a size of 10, and neither call may leave the
    // reader waiting for more.
    EXPECT_EQ(reader.Feed(nullptr, 10, count), 0);
    EXPECT_EQ(reader.Feed(kAck.data(), 0, count), 0);
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(reader.HoldsPartialFrame());
    EXPECT_EQ(reader.Feed(kAck.data(), kAck.size(), {}), 1); // no handler: counted only
}

} // namespace
