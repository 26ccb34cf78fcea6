#include "server/ClientDevice.h"

#include "protocol/Clock.h"
#include "protocol/FrameDrops.h"
#include "protocol/FrameReader.h"
#include "protocol/Log.h"
#include "protocol/Trace.h"
#include "server/ServerEvents.h"
#include "server/ServerTiming.h"
#include "server/SessionHost.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <system_error>
#include <unistd.h>

namespace {

// Sessions yield the processor to the window: when many terminals log in
// at once their pass phrase checks would otherwise keep the GUI thread off
// both cores for a noticeable time. Their own latency does not suffer on a
// machine that is not saturated.
void LowerSessionPriority() {
    constexpr int kSessionNice = 5;
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), kSessionNice);
}

// Bytes taken from the socket per read; the frame reader splits them.
constexpr size_t kReadChunk = 4096;

} // namespace

CClientThread::~CClientThread() {
    Wait();
}

bool CClientThread::Run() {
    if (m_thread.joinable()) {
        return false;
    }
    try {
        m_thread = std::thread([this] {
            LowerSessionPriority();
            m_device->Run();
            m_device->m_server->SessionThreadEnded();
        });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void CClientThread::Wait() {
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

bool CClientDevice::WaitForWork(int timeoutMs, bool reading) {
    short socketEvents = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // While the terminal owes a backlog, or is held to its fix rate,
        // only room to send (or the stop) wakes the session.
        if (!m_outbox.HoldsBacklog() && reading) {
            socketEvents |= POLLIN;
        }
        if (!m_outbox.Empty()) {
            socketEvents |= POLLOUT;
        }
    }
    pollfd fds[2] = {{m_socket, socketEvents, 0}, {m_wakeFd, POLLIN, 0}};
    if (::poll(fds, 2, std::max(timeoutMs, 0)) > 0 && (fds[1].revents & POLLIN) != 0) {
        uint64_t wakeUps;
        [[maybe_unused]] ssize_t n = ::read(m_wakeFd, &wakeUps, sizeof wakeUps);
    }
    return (fds[0].revents & (POLLERR | POLLHUP)) != 0;
}

int64_t CClientDevice::NextWakeUp(int64_t now) const {
    int64_t next = now + m_server->Timing().deadlineCheckMs;
    if (m_handshakeStep != 0) {
        next = std::min(next, m_handshakeDue);
    }
    const int64_t retry = m_retryTime;
    if (retry != 0 && m_authorized) {
        next = std::min(next, retry);
    }
    return next;
}

bool CClientDevice::OutboxHoldsBacklog() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_outbox.HoldsBacklog();
}

void CClientDevice::FlushOutbox(int64_t now) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_socket < 0 || m_outbox.Empty()) {
        return;
    }
    const size_t before = m_outbox.Size();
    if (!m_outbox.SendTo(m_socket)) {
        LogMessage("Device %d: the connection failed while sending (%s)", m_index,
                   std::strerror(errno));
        RequestStop();
        return;
    }
    if (m_outbox.Empty() || m_outbox.Size() < before) {
        m_outboxStalledSince = m_outbox.Empty() ? 0 : now;
        return;
    }
    if (now - m_outboxStalledSince > m_server->Timing().sendTimeoutMs) {
        // A terminal that takes none of its frames for this long is gone.
        LogMessage("Device %d: the terminal has taken no data for %d ms; disconnecting", m_index,
                   m_server->Timing().sendTimeoutMs);
        RequestStop();
    }
}

void CClientDevice::Run() {
    const CServerTiming& timing = m_server->Timing();
    m_authorized = false;
    CFrameReader reader;
    // A connection's bad frames make one log line, and a count at its end.
    CFrameDropCount drops;
    uint8_t chunk[kReadChunk];
    int64_t now = MonotonicMs();
    const int64_t loginDeadline = now + timing.loginDeadlineMs;
    m_inactivityDeadline = now + timing.inactivityMs;
    const auto dispatch = [this](int type, const uint8_t* payload, int length) {
        if (!m_stop) {
            DispatchFrame(type, payload, length);
        }
    };

    while (!m_stop) {
        now = MonotonicMs();
        // Deadlines are looked at on every turn, so a terminal sending
        // bytes that never complete a frame still times out.
        if (now > m_inactivityDeadline || (!m_authorized && now > loginDeadline)) {
            Trace("Device %d - connection timeout! %d  %d  %d\n", m_index, static_cast<int>(now),
                  static_cast<int>(loginDeadline), static_cast<int>(m_inactivityDeadline));
            m_stop = true;
            break;
        }
        FlushOutbox(now);
        if (m_handshakeStep != 0 && now >= m_handshakeDue) {
            RunHandshakeStep(now);
            continue;
        }
        if (m_authorized && RetryUploadIfDue(now)) {
            continue;
        }
        if (OutboxHoldsBacklog()) {
            // What the terminal has sent is answered before more is read:
            // TCP holds a terminal back that reads slower than it sends.
            WaitForWork(static_cast<int>(NextWakeUp(now) - now));
            continue;
        }
        const int64_t readsResume = m_fixRate.ResumeAt();
        if (now < readsResume) {
            // Over its fix rate: TCP holds the terminal back until the rate
            // has paid for what it sent. A connection that fails meanwhile
            // is read, so that its end is seen.
            if (!WaitForWork(static_cast<int>(std::min(NextWakeUp(now), readsResume) - now),
                             false)) {
                continue;
            }
        }

        const ssize_t n = ::recv(m_socket, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n == 0) {
            Trace("Socket error - %d!\n", 0);
            m_stop = true;
            break;
        }
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                WaitForWork(static_cast<int>(NextWakeUp(now) - now));
                continue;
            }
            Trace("Socket error - %d!\n", errno);
            m_stop = true;
            break;
        }
        const int crcErrorsBefore = drops.crcErrors;
        reader.Feed(chunk, static_cast<size_t>(n), dispatch);
        if (crcErrorsBefore == 0 && drops.crcErrors > 0) {
            LogMessage("CRC Error: wCrc1: %X, wCrc2: %X\n", drops.firstComputed,
                       drops.firstReceived);
        }
    }
    if (drops.crcErrors > 1) {
        LogMessage("Device %d: %d frames with a bad CRC dropped on this connection", m_index,
                   drops.crcErrors);
    }
    if (m_fixRateHolds > 1) {
        LogMessage("Device %d: reading held back %d times on this connection to keep to %d "
                   "fixes per second",
                   m_index, m_fixRateHolds, m_fixRate.PerSecond());
    }
    CleanUp();
}

void CClientDevice::CleanUp() {
    // What the session still needs of its server is taken before its end is
    // published: after that only SessionThreadEnded reaches the server,
    // which waits for that call before it goes.
    CServerEvents* events = m_server != nullptr ? m_server->Events() : nullptr;
    if (m_server != nullptr) {
        m_server->PublishSessionEnd(
            m_index,
            [this] {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_socket >= 0) {
                    ::close(m_socket);
                    m_socket = -1;
                }
            },
            m_active);
    }
    Trace("Device %d is now disconnected!\n", m_index);
    if (events != nullptr) {
        events->OnDeviceListChanged();
        if (m_authorized) {
            events->OnLoggedOut(m_index);
        }
    }
    m_active = false;
}

void CClientDevice::RunHandshakeStep(int64_t now) {
    const int pauseMs = m_server->Timing().loginPauseMs;
    if (m_handshakeStep == 1) {
        GetConfig();
        m_handshakeStep = 2;
        m_handshakeDue = now + pauseMs;
    } else {
        SendRelaysRequest(RELAYS_REPORT, 0);
        m_handshakeStep = 0;
    }
}
