// Feeds an arbitrary byte stream to the frame reader in arbitrary read
// sizes, the way a link does, and checks that the reader stays inside the
// link's buffer. The buffer sits between two guard zones that must stay
// untouched, and AddressSanitizer sees any access beyond the allocation.
#include "protocol/Packet.h"

#include <wx/init.h>
#include <wx/log.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kGuard = 64;

struct ToolkitSetup {
    ToolkitSetup() {
        wxInitialize();
        wxLog::EnableLogging(false);
    }
};

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ToolkitSetup setup;
    // The first bytes choose the read sizes; the rest is the stream.
    if (size < 4) {
        return 0;
    }
    const uint8_t* sizes = data;
    const size_t sizeCount = 4;
    data += sizeCount;
    size -= sizeCount;

    std::vector<uint8_t> area(kGuard + kRxBufferSize + kGuard, 0xCC);
    uint8_t* buffer = area.data() + kGuard;
    std::memset(buffer, 0, kRxBufferSize);
    PacketRxState rx;
    size_t pos = 0;
    size_t turn = 0;
    while (pos < size) {
        Check(rx.need >= 1 && rx.got >= 0 && rx.got + rx.need <= kRxBufferSize);
        size_t n = sizes[turn++ % sizeCount] % static_cast<size_t>(rx.need) + 1;
        n = std::min(n, size - pos);
        std::memcpy(buffer + rx.got, data + pos, n);
        pos += n;
        ParsePacket(buffer, static_cast<int>(n), &rx);
        if (rx.state == eRX_DONE) {
            Check(rx.payload == buffer + kFrameHeaderSize);
            Check(rx.length >= 1 && rx.length <= kMaxPayload);
            rx.state = eRX_HUNT;
        }
    }
    for (size_t i = 0; i < kGuard; ++i) {
        Check(area[i] == 0xCC && area[kGuard + kRxBufferSize + i] == 0xCC);
    }
    return 0;
}
