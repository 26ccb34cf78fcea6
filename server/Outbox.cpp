#include "server/Outbox.h"

#include <cerrno>
#include <sys/socket.h>

bool COutbox::Append(const uint8_t* data, size_t count) {
    if (Size() + count > m_capacity) {
        return false;
    }
    if (m_start > 0 && m_start == m_bytes.size()) {
        m_bytes.clear();
        m_start = 0;
    }
    m_bytes.insert(m_bytes.end(), data, data + count);
    return true;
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
