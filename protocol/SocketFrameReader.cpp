/*
 * Waits on a socket with poll, feeds the bytes that arrive to the frame reader and queues each
 * completed frame. Read hands out one queued frame per call and touches the socket only while the
 * queue is empty. Attach comes first: until then Read reports Closed.
 */
#include "protocol/SocketFrameReader.h"

#include "protocol/Clock.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

namespace {
constexpr size_t kReadChunk = 4096;
} // namespace

void CSocketFrameReader::Attach(int fd) {
    m_fd = fd;
    m_closed = fd < 0;
    m_reader.Reset();
    m_frames.clear();
}

CSocketFrameReader::EResult CSocketFrameReader::Read(CFrame& frame, int timeoutMs) {
    const int64_t deadline = MonotonicMs() + std::max(timeoutMs, 0);
    const auto keep = [this](int type, const uint8_t* payload, int length) {
        m_frames.push_back({type, std::vector<uint8_t>(payload, payload + length)});
    };
    while (m_frames.empty()) {
        if (m_closed) {
            return EResult::Closed;
        }
        pollfd pfd = {m_fd, POLLIN, 0};
        // Recomputed on each pass, so signals and partial frames do not stretch the wait past the
        // deadline.
        const int64_t left = std::max<int64_t>(deadline - MonotonicMs(), 0);
        const int ready = ::poll(&pfd, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready == 0) {
            return EResult::Timeout;
        }
        uint8_t chunk[kReadChunk];
        // Data that poll announced may be gone by now; MSG_DONTWAIT turns that into another timed
        // wait instead of an unbounded block.
        const ssize_t n = ready < 0 ? -1 : ::recv(m_fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            continue;
        }
        if (n <= 0) {
            m_closed = true;
            continue;
        }
        m_reader.Feed(chunk, static_cast<size_t>(n), keep);
    }
    frame = std::move(m_frames.front());
    m_frames.pop_front();
    return EResult::Frame;
}
