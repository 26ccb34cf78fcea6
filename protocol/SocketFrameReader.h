// Blocking reads of whole frames from a connected socket, for the links
// that wait for an answer: test terminals and benchmark clients.
#pragma once

#include "protocol/FrameReader.h"

#include <cstdint>
#include <deque>
#include <vector>

struct CFrame {
    int type = -1;
    std::vector<uint8_t> payload;
};

class CSocketFrameReader {
public:
    enum class EResult { Frame, Timeout, Closed };

    // Reads from fd from now on; what was held of another connection is dropped.
    void Attach(int fd);
    // The next frame, waiting up to timeoutMs for it; with 0 only what has
    // already arrived is looked at. Closed once the peer has closed (or the
    // connection failed) and every frame before that was taken.
    EResult Read(CFrame& frame, int timeoutMs);
    bool Closed() const { return m_closed && m_frames.empty(); }

private:
    int m_fd = -1;
    bool m_closed = true; // nothing attached yet
    CFrameReader m_reader;
    // One read may complete several frames; they wait here for their turn.
    std::deque<CFrame> m_frames;
};
