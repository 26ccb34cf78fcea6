// Frames waiting to leave for one terminal. Any thread may queue a frame;
// sends never wait: what the socket does not take now stays here until the
// session's loop sees the socket writable. Requests are refused beyond the
// capacity, so a terminal that stops reading costs the station a bounded
// amount; replies the terminal is owed (acknowledgements, firmware pages it
// asked for) are never dropped: they may go past the capacity, and while
// the box holds a backlog the session stops reading from the terminal, so
// TCP holds the terminal back instead. Sent bytes are dropped as the box
// goes, so a peer that reads steadily but slowly holds no more than the
// bytes still to send. Not locked itself: the session's mutex guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class COutbox {
public:
    static constexpr size_t kCapacity = 64 * 1024;
    // Room for replies beyond the capacity: more than a terminal can be
    // owed for what it sent before the session stopped reading from it.
    static constexpr size_t kReplyRoom = 3 * kCapacity;

    explicit COutbox(size_t capacity = kCapacity) : m_capacity(capacity) {}

    // A request: false, queueing nothing, when it does not fit the capacity.
    bool Append(const uint8_t* data, size_t count);
    // A reply: false only when even the reply room is used up, a terminal
    // that has stopped reading.
    bool AppendReply(const uint8_t* data, size_t count);
    // Sends as much as the non-blocking socket takes now; false on an
    // error that ends the connection.
    bool SendTo(int fd);
    bool Empty() const { return m_start == m_bytes.size(); }
    size_t Size() const { return m_bytes.size() - m_start; }
    // True while the terminal should not be read from: what it is owed
    // must leave first.
    bool HoldsBacklog() const { return Size() >= m_capacity / 2; }
    // Bytes of memory the box holds, sent ones included.
    size_t Held() const { return m_bytes.capacity(); }

private:
    void Add(const uint8_t* data, size_t count);

    size_t m_capacity;
    std::vector<uint8_t> m_bytes;
    size_t m_start = 0; // bytes before this have been sent
};
