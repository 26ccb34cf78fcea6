// The one frame reader every link uses: it owns the link's 1500-byte
// reassembly buffer and its state, takes bytes as they arrive in chunks of
// any size, and hands each complete, checked frame to a callback.
#pragma once

#include "protocol/Packet.h"

#include <cstddef>
#include <cstdint>
#include <functional>

class CFrameReader {
public:
    // payload points into the reader's buffer and is valid during the call.
    using FrameHandler = std::function<void(int type, const uint8_t* payload, int length)>;

    CFrameReader() = default;
    CFrameReader(const CFrameReader&) = delete;
    CFrameReader& operator=(const CFrameReader&) = delete;

    // Takes count bytes and calls onFrame for every frame they complete, in
    // order. Returns the number of frames completed.
    int Feed(const uint8_t* data, size_t count, const FrameHandler& onFrame);
    // Drops a partial frame, for a link that starts a new connection.
    void Reset();
    // Bytes the reassembly asks for next: a reader that must not take
    // bytes of a later answer reads no more than this.
    int Wanted() const { return m_rx.need; }
    // True while part of a frame is held.
    bool HoldsPartialFrame() const { return m_rx.got > 0 || m_rx.state == eRX_HEADER; }

private:
    uint8_t m_buffer[kRxBufferSize] = {};
    PacketRxState m_rx;
};
