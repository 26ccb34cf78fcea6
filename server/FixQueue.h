// Fixes of one session waiting for the fix writer: a fixed ring of 200
// records, the few packets the station could not use (kept whole for the
// table of rejected packets), the packets they all came in, and the
// session's input alarms, which the writer commits with them. The session
// pushes, the writer pops; once the writer has committed what it popped it
// learns which packets are now stored whole, oldest first, and those are
// acknowledged.
#pragma once

#include "protocol/Records.h"
#include "store/FixStore.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

class CFixQueue {
public:
    static constexpr unsigned kCapacity = 200;
    // Rejected packets waiting at most; a session with more waits for room.
    static constexpr unsigned kRejectedCapacity = 8;
    // Input alarms waiting at most: more than a packet can carry.
    static constexpr unsigned kAlarmCapacity = 256;

    // A packet of `records` fixes arrives; they follow with Push, in as many
    // pieces as the ring takes, and its rejected copy, when it is kept as
    // one, with PushRejected. True when the packet may be acknowledged at
    // once: it holds nothing to store and no packet before it waits.
    bool AddPacket(unsigned records, bool rejected = false);
    // Appends n records and returns the count afterwards. A record pushed
    // into a full queue discards the oldest one; the session waits for room
    // (WaitForRoom) before it pushes, so that never happens to its fixes.
    unsigned Push(const xGpsFix_t* records, unsigned n);
    // Moves up to n records, oldest first, into out; returns how many.
    unsigned Pop(xGpsFix_t* out, unsigned n);
    // Keeps a rejected packet of the last AddPacket; the session makes room
    // first (WaitForRejectedRoom).
    void PushRejected(RejectedPacket packet);
    // Moves every rejected packet held, oldest first, to the end of out.
    void PopRejected(std::vector<RejectedPacket>& out);
    // The writer has committed the next `fixes` popped fixes and the next
    // `rejected` popped rejected packets; returns how many packets that
    // completes, to be acknowledged in the order they came.
    unsigned Commit(unsigned fixes, unsigned rejected = 0);
    // Records held, read without the lock.
    unsigned Count() const { return m_count.load(std::memory_order_relaxed); }
    unsigned Free() const { return kCapacity - Count(); }
    // True while fixes or rejected packets wait for the writer.
    bool HasWaiting();

    // Waits until n records fit, stop is set or timeoutMs has passed;
    // true when they fit.
    bool WaitForRoom(unsigned n, const std::atomic<bool>& stop, int timeoutMs);
    // The same for one more rejected packet.
    bool HasRejectedRoom();
    bool WaitForRejectedRoom(const std::atomic<bool>& stop, int timeoutMs);
    // Alarms carry no acknowledgement: they wait here until the writer has
    // taken them, and the session waits for room (WaitForAlarmRoom) before
    // it pushes, so none is dropped.
    void PushAlarms(const std::vector<InputAlarm>& alarms);
    // Moves every alarm held, oldest first, to the end of out.
    void PopAlarms(std::vector<InputAlarm>& out);
    bool HasAlarmRoom(unsigned n);
    bool WaitForAlarmRoom(unsigned n, const std::atomic<bool>& stop, int timeoutMs);
    // Wakes a waiting WaitForRoom so it looks at its stop flag again.
    void WakeWaiters();

private:
    // Packets whose fixes are not all committed yet, oldest first.
    struct CPacket {
        unsigned uncommitted; // fixes of it still to commit
        bool rejected;        // its rejected copy is still to commit
        unsigned acks;        // itself and the empty packets that came after it
    };

    std::mutex m_mutex;
    xGpsFix_t m_items[kCapacity] = {};
    unsigned m_head = 0;
    unsigned m_tail = 0;
    std::atomic<unsigned> m_count{0};
    std::deque<CPacket> m_packets;
    std::deque<RejectedPacket> m_rejected;
    std::vector<InputAlarm> m_alarms;
    // Committed and not yet counted against a packet: those of packets
    // behind one that still waits for the rest of what it carried.
    unsigned m_committedFixes = 0;
    unsigned m_committedRejected = 0;
    std::condition_variable m_room;
};
