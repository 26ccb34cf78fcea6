#include "protocol/FrameReader.h"

#include <algorithm>
#include <cstring>

int CFrameReader::Feed(const uint8_t* data, size_t count, const FrameHandler& onFrame) {
    int frames = 0;
    while (count > 0 && data != nullptr) {
        // Never more than the reassembly asks for: the rest may belong to
        // the next frame, and nothing may land outside the buffer.
        const size_t take = std::min(count, static_cast<size_t>(m_rx.need));
        std::memcpy(m_buffer + m_rx.got, data, take);
        data += take;
        count -= take;
        ParsePacket(m_buffer, static_cast<int>(take), &m_rx);
        if (m_rx.state == eRX_DONE) {
            ++frames;
            if (onFrame) {
                onFrame(m_rx.type, m_rx.payload, m_rx.length);
            }
            m_rx.state = eRX_HUNT;
        }
    }
    return frames;
}

void CFrameReader::Reset() {
    m_rx = PacketRxState();
}
