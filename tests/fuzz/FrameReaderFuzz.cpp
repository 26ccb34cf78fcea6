// Feeds a byte stream to the frame reader in arbitrary chunks, the way a
// link does, and checks that the reader stays inside itself and that the
// frames it gives do not depend on how the stream was cut. The stream mixes
// raw bytes with frames that carry a correct CRC, which random bytes would
// almost never have. The reader sits between two guard zones that must stay
// untouched, and AddressSanitizer sees any access beyond the allocation.
#include "protocol/FrameReader.h"

#include <wx/init.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace {

constexpr size_t kGuard = 64;
constexpr size_t kSizeBytes = 4;

struct ToolkitSetup {
    ToolkitSetup() { wxInitialize(); }
};

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

using Frames = std::vector<std::pair<int, std::vector<uint8_t>>>;

// One size byte: small chunks, or chunks that hold several frames.
size_t ChunkSize(uint8_t code) {
    return code < 128 ? size_t{code} + 1 : size_t{code - 127u} * 64;
}

// Input bytes below 0x80 copy that many plus one of the following bytes as
// they are (noise, torn frames); from 0x80 the next byte is a type and the
// bytes after it a payload of up to 2033 bytes (zero-padded), so payloads
// over the limit come up too.
std::vector<uint8_t> Stream(const uint8_t* data, size_t size) {
    CBufferSink stream;
    size_t pos = 0;
    while (pos < size) {
        const uint8_t op = data[pos++];
        if (op < 0x80) {
            const size_t n = std::min(size_t{op} + 1, size - pos);
            stream.Write(data + pos, n);
            pos += n;
            continue;
        }
        const int type = pos < size ? data[pos++] : 0;
        std::vector<uint8_t> payload(size_t{op - 0x80u} * 16 + 1, 0);
        const size_t n = std::min(payload.size(), size - pos);
        std::copy(data + pos, data + pos + n, payload.begin());
        pos += n;
        WritePacket(type, payload.data(), static_cast<int>(payload.size()), stream);
    }
    return stream.bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ToolkitSetup setup;
    // The first bytes choose the chunk sizes; the rest describes the stream.
    if (size < kSizeBytes) {
        return 0;
    }
    const uint8_t* sizes = data;
    const std::vector<uint8_t> stream = Stream(data + kSizeBytes, size - kSizeBytes);

    alignas(CFrameReader) uint8_t area[kGuard + sizeof(CFrameReader) + kGuard];
    std::memset(area, 0xCC, sizeof area);
    auto* reader = new (area + kGuard) CFrameReader;
    const uint8_t* inside = area + kGuard;
    const uint8_t* end = inside + sizeof(CFrameReader);

    Frames cut;
    const auto keepCut = [&](int type, const uint8_t* payload, int length) {
        Check(length >= 1 && length <= kMaxPayload);
        Check(payload >= inside && payload + length <= end);
        cut.emplace_back(type, std::vector<uint8_t>(payload, payload + length));
    };
    size_t counted = 0;
    size_t pos = 0;
    for (size_t turn = 0; pos < stream.size(); ++turn) {
        const size_t n = std::min(ChunkSize(sizes[turn % kSizeBytes]), stream.size() - pos);
        counted += static_cast<size_t>(reader->Feed(stream.data() + pos, n, keepCut));
        pos += n;
    }
    Check(counted == cut.size());
    reader->~CFrameReader();
    for (size_t i = 0; i < kGuard; ++i) {
        Check(area[i] == 0xCC && area[kGuard + sizeof(CFrameReader) + i] == 0xCC);
    }

    CFrameReader whole;
    Frames all;
    whole.Feed(stream.data(), stream.size(), [&all](int type, const uint8_t* payload, int length) {
        all.emplace_back(type, std::vector<uint8_t>(payload, payload + length));
    });
    Check(all == cut);
    return 0;
}
