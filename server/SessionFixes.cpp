#include "server/ClientDevice.h"

#include "protocol/Clock.h"
#include "protocol/Log.h"
#include "protocol/PacketTypes.h"
#include "protocol/Trace.h"
#include "server/ServerTiming.h"
#include "server/SessionHost.h"

#include <lzf.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

namespace {

// An LZF back-reference of 3 bytes copies up to 264 bytes, the most any
// input byte can expand to; a literal run never grows.
constexpr unsigned kLzfMostPerByte = 264 / 3;
constexpr unsigned kMaxExpandedLzf = kMaxPayload * kLzfMostPerByte;
// How often a session whose fixes wait for the store to open looks again.
constexpr int kStoreOpenPollMs = 50;

} // namespace

bool CClientDevice::WaitForStore(unsigned count) {
    // An acknowledged fix must be in the store. While the writer is still
    // opening it nothing can be committed, so the terminal waits for its
    // acknowledgement; a store that never opens gets no fix acknowledged,
    // and the terminal keeps its data.
    while (!m_server->FixWriterStoring()) {
        if (m_stop) {
            return false;
        }
        if (!m_server->FixWriterAvailable()) {
            LogMessage("Device %d: the fix store is unavailable; packet of %u fix(es) not "
                       "acknowledged",
                       m_index, count);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kStoreOpenPollMs));
    }
    return true;
}

bool CClientDevice::WaitForRejectedRoom() {
    // Bounded like the fixes: a terminal that sends nothing but rejected
    // packets waits for their acknowledgements as well.
    while (!m_fixQueue.HasRejectedRoom()) {
        if (m_stop) {
            return false;
        }
        if (!m_server->FixWriterAvailable()) {
            LogMessage("Device %d: the fix store is unavailable; rejected packet not "
                       "acknowledged",
                       m_index);
            return false;
        }
        m_server->WakeFixWriter();
        m_fixQueue.WaitForRejectedRoom(m_stop, m_server->Timing().deadlineCheckMs);
    }
    return true;
}

RejectedPacket CClientDevice::KeepRejected(int type, const uint8_t* payload, int length,
                                           const std::string& reason) {
    RejectedPacket packet;
    packet.serial = m_serial;
    packet.arrivalUs = std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    packet.type = type;
    packet.reason = reason;
    if (length > 0) {
        packet.payload.assign(payload, payload + length);
    }
    LogMessage("Device %d: %s packet of %d bytes %s; kept as a rejected packet", m_index,
               type == PACKET_ID_GPS_FIX_LZF ? "compressed fix" : "fix", length, reason.c_str());
    return packet;
}

void CClientDevice::QueueFixes(const xGpsFix_t* fixes, unsigned count, RejectedPacket* rejected) {
    if (!WaitForStore(count)) {
        return;
    }
    if (rejected != nullptr && !WaitForRejectedRoom()) {
        return;
    }
    if (m_fixQueue.AddPacket(count, rejected != nullptr)) {
        SendAck(ACK_CODE_FIX);
        return;
    }
    if (rejected != nullptr) {
        m_fixQueue.PushRejected(std::move(*rejected));
        m_server->WakeFixWriter();
    }
    // The writer acknowledges the packet once it has committed every fix of
    // it. A packet larger than the ring goes in as room appears; a full ring
    // is never overwritten, the terminal waits for its acknowledgement.
    for (unsigned done = 0; done < count;) {
        if (m_fixQueue.Free() == 0) {
            if (m_stop) {
                return;
            }
            if (!m_server->FixWriterAvailable()) {
                LogMessage("Device %d: fix queue full and the fix store unavailable; packet "
                           "of %u fix(es) not acknowledged",
                           m_index, count);
                return;
            }
            m_fixQueue.WaitForRoom(1, m_stop, m_server->Timing().deadlineCheckMs);
            continue;
        }
        const unsigned n = std::min(count - done, m_fixQueue.Free());
        m_fixQueue.Push(fixes + done, n);
        done += n;
        m_server->WakeFixWriter();
    }
    Trace("Fix packet received from device #. %d record(s) in the receive queue.",
          static_cast<int>(m_fixQueue.Count()));
}

void CClientDevice::AcknowledgeStored(unsigned fixes, unsigned rejected) {
    for (unsigned packets = m_fixQueue.Commit(fixes, rejected); packets > 0; --packets) {
        SendAck(ACK_CODE_FIX);
        Trace("Sending ACK to client (%d bytes)\n", 4);
    }
}

void CClientDevice::ChargeFixRate(unsigned fixes) {
    if (!m_fixRate.Charge(fixes, MonotonicMs())) {
        return;
    }
    // One line when it starts; the session's end gives the count.
    if (m_fixRateHolds++ == 0) {
        LogMessage("Device %d: terminal %06u sends more than %d fixes per second; reading from "
                   "it is held back to that rate",
                   m_index, Serial(), m_fixRate.PerSecond());
    }
}

void CClientDevice::HandleFixes(int type, const uint8_t* payload, int length) {
    if (!m_authorized) {
        Trace("GPS packet received but not authorized yet!");
        return;
    }
    // Never more than a frame can carry, whatever length the caller gives.
    length = std::clamp(length, 0, static_cast<int>(kMaxPayload));
    const xGpsFix_t* records = reinterpret_cast<const xGpsFix_t*>(payload);
    size_t size = static_cast<size_t>(length);
    // Large enough for anything a packet can expand to, so no fix is cut off.
    std::unique_ptr<uint8_t[]> expanded;
    if (type == PACKET_ID_GPS_FIX_LZF) {
        expanded.reset(new uint8_t[kMaxExpandedLzf]);
        size = length > 0 ? lzf_decompress(payload, static_cast<unsigned>(length), expanded.get(),
                                           kMaxExpandedLzf)
                          : 0;
        if (size == 0) {
            // Acknowledged once kept, or the terminal would send it for ever.
            const std::string reason =
                std::string("does not expand (") + std::strerror(errno) + ")";
            RejectedPacket rejected = KeepRejected(type, payload, length, reason);
            QueueFixes(nullptr, 0, &rejected);
            return;
        }
        records = reinterpret_cast<const xGpsFix_t*>(expanded.get());
    }
    const auto count = static_cast<unsigned>(RecordCount<xGpsFix_t>(size));
    ChargeFixRate(count);
    const int mostFixes = m_server->Timing().maxFixesPerPacket;
    if (count > static_cast<unsigned>(std::max(mostFixes, 0))) {
        // Not one row per fix for a block that expands this far: the packet
        // is kept as it came, and acknowledged once stored like any.
        const std::string reason = "holds " + std::to_string(count) + " fix(es), more than the " +
                                   std::to_string(mostFixes) + " one packet may carry";
        RejectedPacket rejected = KeepRejected(type, payload, length, reason);
        QueueFixes(nullptr, 0, &rejected);
        return;
    }
    const size_t left = size - count * sizeof(xGpsFix_t);
    if (left == 0) {
        QueueFixes(records, count);
        return;
    }
    // The whole fixes are stored; the packet as it came keeps the rest.
    const std::string reason = "holds " + std::to_string(left) + " byte(s) after its " +
                               std::to_string(count) + " fix(es)";
    RejectedPacket rejected = KeepRejected(type, payload, length, reason);
    QueueFixes(records, count, &rejected);
}
