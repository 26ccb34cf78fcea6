// Fixes of one session waiting for the fix writer: a fixed ring of 200
// records. The session pushes, the writer counts and pops.
#pragma once

#include "protocol/Records.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

class CFixQueue {
public:
    static constexpr unsigned kCapacity = 200;

    // Appends n records and returns the count afterwards. A record pushed
    // into a full queue discards the oldest one; the session waits for room
    // (WaitForRoom) before it pushes, so that never happens to fixes it has
    // acknowledged.
    unsigned Push(const xGpsFix_t* records, unsigned n);
    // Moves up to n records, oldest first, into out; returns how many.
    unsigned Pop(xGpsFix_t* out, unsigned n);
    // Records held, read without the lock.
    unsigned Count() const { return m_count.load(std::memory_order_relaxed); }
    unsigned Free() const { return kCapacity - Count(); }

    // Waits until n records fit, stop is set or timeoutMs has passed;
    // true when they fit.
    bool WaitForRoom(unsigned n, const std::atomic<bool>& stop, int timeoutMs);
    // Wakes a waiting WaitForRoom so it looks at its stop flag again.
    void WakeWaiters();

private:
    std::mutex m_mutex;
    xGpsFix_t m_items[kCapacity] = {};
    unsigned m_head = 0;
    unsigned m_tail = 0;
    std::atomic<unsigned> m_count{0};
    std::condition_variable m_room;
};
