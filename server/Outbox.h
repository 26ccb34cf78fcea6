// Frames waiting to leave for one terminal. Any thread may queue a frame;
// sends never wait: what the socket does not take now stays here until the
// session's loop sees the socket writable. The box is bounded, so a
// terminal that stops reading costs the station at most its capacity.
// Not locked itself: the session's mutex guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class COutbox {
public:
    static constexpr size_t kCapacity = 64 * 1024;

    explicit COutbox(size_t capacity = kCapacity) : m_capacity(capacity) {}

    // False, queueing nothing, when the frame does not fit.
    bool Append(const uint8_t* data, size_t count);
    // Sends as much as the non-blocking socket takes now; false on an
    // error that ends the connection.
    bool SendTo(int fd);
    bool Empty() const { return m_start == m_bytes.size(); }
    size_t Size() const { return m_bytes.size() - m_start; }

private:
    size_t m_capacity;
    std::vector<uint8_t> m_bytes;
    size_t m_start = 0; // bytes before this have been sent
};
