/*
 * Hands one session's records to the writer and works out from commit counts which packets may be
 * acknowledged. AddPacket notes what each packet still owes, the push and pop calls move the data
 * itself, and Commit settles the counts against the oldest packets. One mutex guards all of it,
 * and the three kinds of waiting for room share m_room.
 */
#include "server/FixQueue.h"

#include <algorithm>
#include <chrono>

bool CFixQueue::AddPacket(unsigned records, bool rejected) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (records > 0 || rejected) {
        m_packets.push_back({records, rejected, 1});
        return false;
    }
    if (m_packets.empty()) {
        return true;
    }
    // Acknowledged right after the packet before it, never ahead of it.
    m_packets.back().acks++;
    return false;
}

// Example: a packet of 3 fixes, an empty one, then one of 2. The empty one raises the first
// packet's acks to 2. Commit(4) completes the first packet and returns 2, leaving 1 fix owed by
// the last; Commit(1) then returns 1.
unsigned CFixQueue::Commit(unsigned fixes, unsigned rejected) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_committedFixes += fixes;
    m_committedRejected += rejected;
    unsigned acks = 0;
    while (!m_packets.empty()) {
        CPacket& oldest = m_packets.front();
        const unsigned taken = std::min(m_committedFixes, oldest.uncommitted);
        oldest.uncommitted -= taken;
        m_committedFixes -= taken;
        if (oldest.rejected && m_committedRejected > 0) {
            oldest.rejected = false;
            --m_committedRejected;
        }
        // The oldest packet blocks those behind it, which keeps acknowledgements in order. Counts
        // left over stay in the members for the next call.
        if (oldest.uncommitted > 0 || oldest.rejected) {
            break;
        }
        acks += oldest.acks;
        m_packets.pop_front();
    }
    return acks;
}

void CFixQueue::PushRejected(RejectedPacket packet) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rejected.push_back(std::move(packet));
}

void CFixQueue::PopRejected(std::vector<RejectedPacket>& out) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_rejected.empty()) {
            return;
        }
        for (RejectedPacket& packet : m_rejected) {
            out.push_back(std::move(packet));
        }
        m_rejected.clear();
    }
    // Wakes all, because a single wake-up could reach a waiter for another kind of room. Done
    // after the lock is released, so a woken thread need not wait for it.
    m_room.notify_all();
}

bool CFixQueue::HasWaiting() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_count.load(std::memory_order_relaxed) > 0 || !m_rejected.empty() || !m_alarms.empty();
}

void CFixQueue::PushAlarms(const std::vector<InputAlarm>& alarms) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_alarms.insert(m_alarms.end(), alarms.begin(), alarms.end());
}

void CFixQueue::PopAlarms(std::vector<InputAlarm>& out) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_alarms.empty()) {
            return;
        }
        out.insert(out.end(), m_alarms.begin(), m_alarms.end());
        m_alarms.clear();
    }
    m_room.notify_all();
}

bool CFixQueue::HasAlarmRoom(unsigned n) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_alarms.size() + n <= kAlarmCapacity;
}

bool CFixQueue::WaitForAlarmRoom(unsigned n, const std::atomic<bool>& stop, int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_room.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                    [&] { return stop.load() || m_alarms.size() + n <= kAlarmCapacity; });
    // Looked at again because the wait also ends on stop or timeout; if there is room by then, the
    // answer is still true.
    return m_alarms.size() + n <= kAlarmCapacity;
}

bool CFixQueue::HasRejectedRoom() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_rejected.size() < kRejectedCapacity;
}

bool CFixQueue::WaitForRejectedRoom(const std::atomic<bool>& stop, int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_room.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                    [&] { return stop.load() || m_rejected.size() < kRejectedCapacity; });
    return m_rejected.size() < kRejectedCapacity;
}

unsigned CFixQueue::Push(const xGpsFix_t* records, unsigned n) {
    if (n == 0 || records == nullptr) {
        return Count();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    unsigned count = m_count.load(std::memory_order_relaxed);
    for (unsigned i = 0; i < n; ++i) {
        // In a full ring head and tail are the same slot. With both at 5, head moves to 6, the new
        // record overwrites slot 5 and the count stays 200. The dropped record is still owed in
        // m_packets, so acknowledgements would fall behind; this is why room is awaited first.
        if (count == kCapacity) {
            m_head = (m_head + 1) % kCapacity;
            --count;
        }
        m_items[m_tail] = records[i];
        m_tail = (m_tail + 1) % kCapacity;
        ++count;
    }
    m_count.store(count, std::memory_order_relaxed);
    return count;
}

unsigned CFixQueue::Pop(xGpsFix_t* out, unsigned n) {
    if (n == 0 || out == nullptr) {
        return 0;
    }
    unsigned moved = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        unsigned count = m_count.load(std::memory_order_relaxed);
        while (moved < n && count > 0) {
            out[moved++] = m_items[m_head];
            m_head = (m_head + 1) % kCapacity;
            --count;
        }
        m_count.store(count, std::memory_order_relaxed);
    }
    if (moved > 0) {
        m_room.notify_all();
    }
    return moved;
}

bool CFixQueue::WaitForRoom(unsigned n, const std::atomic<bool>& stop, int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_room.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        // The count never exceeds kCapacity, so the unsigned subtraction cannot wrap. More than
        // kCapacity records never fit, and such a wait ends only by stop or timeout.
        return stop.load() || kCapacity - m_count.load(std::memory_order_relaxed) >= n;
    });
    return kCapacity - m_count.load(std::memory_order_relaxed) >= n;
}

void CFixQueue::WakeWaiters() {
    // Taking the lock orders the wake-up after a waiter's look at its flag.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_room.notify_all();
}
