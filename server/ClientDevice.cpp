/*
 * Starts and stops a terminal session and carries its outgoing frames. A request fills a record
 * and passes through SendPacket, WriteFrame and QueueFrame, which puts the frame in the outbox
 * under m_mutex and writes what the socket takes at once. The rest is left to the session's loop,
 * woken through an event descriptor. Acknowledgements join at WriteFrame and end the session when
 * the outbox has no room, while requests are refused. A detached session writes to a sink instead.
 */
#include "server/ClientDevice.h"

#include "protocol/Clock.h"
#include "protocol/Log.h"
#include "protocol/PacketTypes.h"
#include "protocol/Trace.h"
#include "server/ServerTiming.h"
#include "server/SessionDetail.h"
#include "server/SessionHost.h"

#include <cerrno>
#include <cstring>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {
// The result of a request whose frame the terminal has no room for.
constexpr int kOutboxFull = -105;
} // namespace

CClientDevice::CClientDevice() {
    m_firmware.m_progress = -1; // no transfer until an image is offered
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

CClientDevice::~CClientDevice() {
    // The order matters: the loop is told to stop, then waited for, and the descriptors are closed
    // last. Closed earlier, their numbers could be reused for another connection while the loop
    // still works with them.
    RequestStop();
    m_thread.reset(); // waits for the receive loop
    if (m_socket >= 0) {
        ::close(m_socket);
    }
    if (m_wakeFd >= 0) {
        ::close(m_wakeFd);
    }
}

void CClientDevice::AttachSocket(int fd, uint32_t peerAddress) {
    m_socket = fd;
    m_peerAddress = peerAddress;
}

void CClientDevice::Start(CSessionHost* server) {
    m_server = server;
    m_outbox = COutbox(server->Timing().outboxBytes);
    m_fixRate = CFixRateLimit(server->Timing().maxFixesPerSecond);
    // Set after the server, outbox and rate limit are in place. Until then SendPacket answers -11,
    // so no request reaches an outbox that is being replaced.
    m_active = true;
    m_thread = std::make_unique<CClientThread>(this);
    // Without a thread there is no loop to end the session, so it is cleaned up and the host told
    // here.
    if (!m_thread->Run()) {
        CleanUp();
        server->SessionThreadEnded();
    }
}

void CClientDevice::StartDetached(CSessionHost* server, CByteSink* sink) {
    m_server = server;
    // The outbox is not sized here, because frames for a sink bypass it.
    m_sink = sink;
    m_fixRate = CFixRateLimit(server->Timing().maxFixesPerSecond);
    m_active = true;
    m_inactivityDeadline = MonotonicMs() + server->Timing().inactivityMs;
}

void CClientDevice::RequestStop() {
    // The flag goes up before the wake-ups, so a wait that ends finds it set. Two are needed: the
    // session may be waiting on its descriptors or on the fix queue.
    m_stop = true;
    WakeLoop();
    m_fixQueue.WakeWaiters();
}

void CClientDevice::WakeLoop() {
    if (m_wakeFd >= 0) {
        const uint64_t one = 1;
        // The result can be ignored: this non-blocking write is refused when the counter is full,
        // and then the descriptor is readable already.
        [[maybe_unused]] ssize_t n = ::write(m_wakeFd, &one, sizeof one);
    }
}

int CClientDevice::WriteFrame(int type, const void* data, int length, EFrameKind kind) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return QueueFrame(type, data, length, kind);
}

int CClientDevice::QueueFrame(int type, const void* data, int length, EFrameKind kind) {
    if (m_socket >= 0) {
        CBufferSink frame;
        const int result = WritePacket(type, data, length, frame);
        if (result <= 0) {
            return result;
        }
        if (kind == EFrameKind::Reply) {
            if (!m_outbox.AppendReply(frame.bytes.data(), frame.bytes.size())) {
                // Dropping it would have the terminal send its data again.
                LogMessage("Device %d: the terminal does not read what it is owed; "
                           "disconnecting",
                           m_index);
                // m_mutex is held at this point, so RequestStop must not lock it.
                RequestStop();
                return kOutboxFull;
            }
        } else if (!m_outbox.Append(frame.bytes.data(), frame.bytes.size())) {
            Trace("Device %d - outbox full, frame type 0x%X not sent\n", m_index, type);
            return kOutboxFull;
        }
        // True when older bytes were already queued before this frame: a 20-byte frame in an
        // outbox of 50 has 30 ahead of it. The stall time then belongs to those bytes, and
        // restarting it with each new frame would keep putting off the send timeout.
        const bool waiting = !m_outbox.Empty() && frame.bytes.size() < m_outbox.Size();
        if (!m_outbox.SendTo(m_socket)) {
            Trace("Device %d - send failed: %s\n", m_index, std::strerror(errno));
            RequestStop();
        } else if (!m_outbox.Empty() && !waiting) {
            // The session's loop takes over and watches for the socket to
            // become writable again.
            m_outboxStalledSince = MonotonicMs();
            WakeLoop();
        }
        // Returned even when the send just failed: the result says that the frame was queued, not
        // that it arrived.
        return result;
    }
    if (m_sink != nullptr) {
        return WritePacket(type, data, length, *m_sink);
    }
    return -22;
}

int CClientDevice::SendPacket(int type, const void* data, int length) {
    if (!m_active || m_server == nullptr) {
        return -11;
    }
    // A frame longer than a terminal's receive buffer could never be read.
    if (data == nullptr || length <= 0 || length > kMaxPayload ||
        (m_socket < 0 && m_sink == nullptr)) {
        return -22;
    }
    if (SessionDetailLogged()) {
        LogMessage("%s: dev %d, dpkt id= %d", "CClientDevice::SendPacket", m_index, type);
    }
    return WriteFrame(type, data, length, EFrameKind::Request);
}

bool CClientDevice::Disconnect() {
    RequestStop();
    return true;
}

int CClientDevice::Reboot() {
    // The zeros carry no information, but SendPacket refuses an empty payload.
    const uint8_t payload[kPacketIdRebootSize] = {};
    return SendPacket(PACKET_ID_REBOOT, payload, sizeof payload);
}

int CClientDevice::GetConfig() {
    if (SessionDetailLogged()) {
        LogMessage("Sending GET config request to device %d\n", m_index);
    }
    xDevCfgMsg_t config = {};
    config.request = CONFIG_READ;
    const int result = SendPacket(PACKET_ID_CONFIG, &config, sizeof config);
    // The second request is sent only if the first was queued. An error from the second does not
    // take back the first, whose answer may still come.
    if (result < 0) {
        return result;
    }
    xGprsCfgMsg_t gprs = {};
    gprs.request = 0;
    gprs.index = 0;
    return SendPacket(PACKET_ID_GPRS_CONFIG, &gprs, sizeof gprs);
}

int CClientDevice::SetConfig(xDevCfgMsg_t* record) {
    if (SessionDetailLogged()) {
        LogMessage("Sending SET config request to device %d\n", m_index);
    }
    if (record == nullptr) {
        return -22;
    }
    // Written into the caller's own record, which therefore changes even if the send is refused.
    record->request = CONFIG_WRITE;
    return SendPacket(PACKET_ID_CONFIG, record, sizeof *record);
}

int CClientDevice::GetRs485Config() {
    const xRs485Cfg_t request = {};
    return SendPacket(PACKET_ID_RS485_CONFIG, &request, sizeof request);
}

int CClientDevice::SetRs485Config(uint32_t baud, int dataBits, int stopBits, char parity) {
    if (parity != 'O' && parity != 'E' && parity != 'N') {
        return -22;
    }
    xRs485Cfg_t settings = {};
    settings.baudRate = baud;
    settings.dataBits = static_cast<uint8_t>(dataBits);
    settings.stopBits = static_cast<uint8_t>(stopBits);
    settings.parity = parity;
    settings.request = RS485_WRITE;
    return SendPacket(PACKET_ID_RS485_CONFIG, &settings, sizeof settings);
}

int CClientDevice::SendRelaysRequest(uint16_t request, unsigned bits) {
    xRelays_t relays = {};
    relays.request = request;
    // Keeps the four lowest bits: 0x1F is sent as 0xF.
    relays.bits = static_cast<uint16_t>(bits & 0xF);
    return SendPacket(PACKET_ID_RELAYS, &relays, sizeof relays);
}

int CClientDevice::SetRelays(unsigned bits) {
    return SendRelaysRequest(RELAYS_SET, bits);
}

int CClientDevice::GetFwStatus() {
    const xFwStatus_t request = {};
    return SendPacket(PACKET_ID_FW_STATUS, &request, sizeof request);
}

xDevCfgMsg_t CClientDevice::CopyConfig() {
    // The lock is held until the returned copy is complete, so a caller cannot see a half-written
    // configuration.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_config;
}

int CClientDevice::SendAck(uint32_t code) {
    // Bypasses SendPacket, which would queue it as a request and so let a full outbox drop it.
    return WriteFrame(PACKET_ID_ACK, &code, sizeof code, EFrameKind::Reply);
}
