/*
 * Keeps a chain of drop counters per thread: construction makes a counter current and destruction
 * restores the previous one, so nested counters must end in reverse order.
 */
#include "protocol/FrameDrops.h"

namespace {
thread_local CFrameDropCount* t_current = nullptr;
} // namespace

CFrameDropCount::CFrameDropCount() : m_previous(t_current) {
    t_current = this;
}

CFrameDropCount::~CFrameDropCount() {
    t_current = m_previous;
}

CFrameDropCount* CFrameDropCount::OfThisThread() {
    return t_current;
}

void CFrameDropCount::AddCrcError(uint16_t computed, uint16_t received) {
    if (crcErrors++ == 0) {
        firstComputed = computed;
        firstReceived = received;
    }
}
