// Frames a link drops for a bad CRC, counted instead of logged one by one:
// a link that serves strangers reports them itself, once per connection,
// so a peer sending garbage cannot flood the log. While a CFrameDropCount
// lives on a thread, every frame reader on that thread counts into it, and
// reads that end inside a frame header (normal on a busy link) are not
// logged at all.
#pragma once

#include <cstdint>

class CFrameDropCount {
public:
    CFrameDropCount();
    ~CFrameDropCount();
    CFrameDropCount(const CFrameDropCount&) = delete;
    CFrameDropCount& operator=(const CFrameDropCount&) = delete;

    // The counter of the calling thread, or null when it logs.
    static CFrameDropCount* OfThisThread();
    void AddCrcError(uint16_t computed, uint16_t received);

    int crcErrors = 0;
    // The first frame dropped for its CRC: computed and received values.
    uint16_t firstComputed = 0;
    uint16_t firstReceived = 0;

private:
    CFrameDropCount* m_previous;
};
