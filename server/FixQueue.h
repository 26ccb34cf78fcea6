// Fixes of one session waiting for the fix writer: a fixed ring of 200
// records, and the packets they came in. The session pushes, the writer
// pops; once the writer has committed popped fixes it learns which packets
// are now stored whole, oldest first, and those are acknowledged.
#pragma once

#include "protocol/Records.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

class CFixQueue {
public:
    static constexpr unsigned kCapacity = 200;

    // A packet of `records` fixes arrives; they follow with Push, in as many
    // pieces as the ring takes. True when the packet may be acknowledged at
    // once: it holds no fix and no packet before it waits.
    bool AddPacket(unsigned records);
    // Appends n records and returns the count afterwards. A record pushed
    // into a full queue discards the oldest one; the session waits for room
    // (WaitForRoom) before it pushes, so that never happens to its fixes.
    unsigned Push(const xGpsFix_t* records, unsigned n);
    // Moves up to n records, oldest first, into out; returns how many.
    unsigned Pop(xGpsFix_t* out, unsigned n);
    // The writer has committed the next n popped fixes; returns how many
    // packets that completes, to be acknowledged in the order they came.
    unsigned Commit(unsigned n);
    // Records held, read without the lock.
    unsigned Count() const { return m_count.load(std::memory_order_relaxed); }
    unsigned Free() const { return kCapacity - Count(); }

    // Waits until n records fit, stop is set or timeoutMs has passed;
    // true when they fit.
    bool WaitForRoom(unsigned n, const std::atomic<bool>& stop, int timeoutMs);
    // Wakes a waiting WaitForRoom so it looks at its stop flag again.
    void WakeWaiters();

private:
    // Packets whose fixes are not all committed yet, oldest first.
    struct CPacket {
        unsigned uncommitted; // fixes of it still to commit
        unsigned acks;        // itself and the empty packets that came after it
    };

    std::mutex m_mutex;
    xGpsFix_t m_items[kCapacity] = {};
    unsigned m_head = 0;
    unsigned m_tail = 0;
    std::atomic<unsigned> m_count{0};
    std::deque<CPacket> m_packets;
    std::condition_variable m_room;
};
