/*
 * Moves bytes to and from the proxy without waiting. SendPacket appends a frame to the queue and
 * calls Flush, which writes until the queue is empty or the socket takes nothing; a timer then
 * calls Flush again every 20 ms. A write error empties the queue and stops the timer.
 */
#include "proxylink/SocketClient.h"

#include "protocol/Packet.h"

namespace {
constexpr int kFlushRetryMs = 20;
} // namespace

CSocketClient::CSocketClient() : wxSocketClient(wxSOCKET_NOWAIT) {}

CSocketClient::~CSocketClient() {
    m_flushTimer.Stop();
}

int CSocketClient::SendPacket(int type, const void* data, int length) {
    CBufferSink frame;
    const int written = WritePacket(type, data, length, frame);
    if (written < 0) {
        return written;
    }
    // A frame is queued whole or not at all, since a partial one would garble the stream for the
    // frames behind it.
    if (!IsConnected() || m_queue.size() + frame.bytes.size() > kMaxQueued) {
        return kSendFailed;
    }
    m_queue.insert(m_queue.end(), frame.bytes.begin(), frame.bytes.end());
    return Flush() ? written : kSendFailed;
}

bool CSocketClient::Flush() {
    while (!m_queue.empty() && IsConnected()) {
        Write(m_queue.data(), static_cast<wxUint32>(m_queue.size()));
        const size_t sent = LastWriteCount();
        // The socket may take part of the queue: after 60 of 100 bytes, the other 40 move to the
        // front.
        m_queue.erase(m_queue.begin(), m_queue.begin() + static_cast<std::ptrdiff_t>(sent));
        if (sent == 0) {
            // A socket that would block is merely busy, so its bytes stay queued for the timer.
            if (Error() && LastError() != wxSOCKET_WOULDBLOCK) {
                DropQueue();
                return false;
            }
            break;
        }
    }
    if (m_queue.empty() || !IsConnected()) {
        m_flushTimer.Stop();
    } else if (!m_flushTimer.IsRunning()) {
        m_flushTimer.Start(kFlushRetryMs);
    }
    return true;
}

size_t CSocketClient::ReadAvailable(uint8_t* buffer, size_t size, bool& readError) {
    Read(buffer, static_cast<wxUint32>(size));
    const size_t got = LastReadCount();
    readError = got == 0 && Error() && LastError() != wxSOCKET_WOULDBLOCK;
    return got;
}

void CSocketClient::DropQueue() {
    m_queue.clear();
    m_flushTimer.Stop();
}
