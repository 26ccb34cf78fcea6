/*
 * Buffers outgoing frames for one socket and closes that socket on destruction. Queue appends to
 * the outbox, Flush hands it to the socket, and Stalled times how long nothing has left it. Close
 * only sets flags and a reason, so the descriptor stays open until the object is destroyed.
 */
#include "hub/StationConnection.h"

#include "protocol/Clock.h"

#include <unistd.h>

CStationConnection::CStationConnection(int fd, std::string peer, size_t bufferBytes)
    : m_fd(fd), m_peer(std::move(peer)), m_connectedAt(MonotonicMs()), m_outbox(bufferBytes) {}

CStationConnection::~CStationConnection() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

bool CStationConnection::Queue(const uint8_t* frame, size_t size) {
    if (m_closing) {
        return false;
    }
    if (!m_outbox.Append(frame, size)) {
        Close("it does not take its reports (" + std::to_string(m_outbox.Size()) +
                  " bytes waiting)",
              true);
        return false;
    }
    return true;
}

void CStationConnection::Close(const std::string& reason, bool cutOff) {
    if (m_closing) {
        return;
    }
    m_closing = true;
    m_cutOff = cutOff;
    m_closeReason = reason;
}

bool CStationConnection::Flush() {
    const size_t before = m_outbox.Size();
    if (!m_outbox.SendTo(m_fd)) {
        return false;
    }
    // A partial send counts as progress: going from 900 to 400 waiting bytes clears the stall
    // clock.
    if (m_outbox.Size() < before) {
        m_stalledSince = 0;
    }
    return true;
}

bool CStationConnection::Stalled(int64_t now, int timeoutMs) {
    if (m_outbox.Empty()) {
        m_stalledSince = 0;
        return false;
    }
    // The first check that finds data waiting only starts the clock.
    if (m_stalledSince == 0) {
        m_stalledSince = now;
    }
    return now - m_stalledSince > timeoutMs;
}
