#include "server/Outbox.h"

#include <cerrno>
#include <sys/socket.h>

bool COutbox::Append(const uint8_t* data, size_t count) {
    if (Size() + count > m_capacity) {
        return false;
    }
    Add(data, count);
    return true;
}

bool COutbox::AppendReply(const uint8_t* data, size_t count) {
    if (Size() + count > m_capacity + kReplyRoom) {
        return false;
    }
    Add(data, count);
    return true;
}

void COutbox::Add(const uint8_t* data, size_t count) {
    // Once the sent bytes outweigh the unsent ones, the unsent move to the
    // front: each byte moves at most once for every byte sent before it, and
    // the buffer never holds more than twice what waits.
    if (m_start > 0 && m_start >= Size()) {
        m_bytes.erase(m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(m_start));
        m_start = 0;
    }
    m_bytes.insert(m_bytes.end(), data, data + count);
}

bool COutbox::SendTo(int fd) {
    while (!Empty()) {
        const ssize_t n = ::send(fd, m_bytes.data() + m_start, Size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            m_start += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    m_bytes.clear();
    m_start = 0;
    return true;
}
