#include "server/ClientDevice.h"

#include "protocol/PacketTypes.h"
#include "protocol/Trace.h"
#include "server/MtServer.h"

#include <lzf.h>
#include <wx/log.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

namespace {

// Most fixes a plain packet can carry.
constexpr unsigned kMaxFixesPerPacket = kMaxPayload / sizeof(xGpsFix_t);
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
            wxLogMessage("Device %d: the fix store is unavailable; packet of %u fix(es) not "
                         "acknowledged",
                         m_index, count);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kStoreOpenPollMs));
    }
    return true;
}

void CClientDevice::QueueFixes(const xGpsFix_t* fixes, unsigned count) {
    if (!WaitForStore(count)) {
        return;
    }
    if (m_fixQueue.AddPacket(count)) {
        SendAck(ACK_CODE_FIX);
        return;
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
                wxLogMessage("Device %d: fix queue full and the fix store unavailable; packet "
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

void CClientDevice::AcknowledgeStored(unsigned fixes) {
    for (unsigned packets = m_fixQueue.Commit(fixes); packets > 0; --packets) {
        SendAck(ACK_CODE_FIX);
        Trace("Sending ACK to client (%d bytes)\n", 4);
    }
}

void CClientDevice::HandleFixes(int type, const uint8_t* payload, int length) {
    if (!m_authorized) {
        Trace("GPS packet received but not authorized yet!");
        return;
    }
    const auto* records = reinterpret_cast<const xGpsFix_t*>(payload);
    if (type == PACKET_ID_GPS_FIX) {
        // Never more than a frame can carry, whatever length the caller gives.
        QueueFixes(records,
                   static_cast<unsigned>(std::min<size_t>(
                       RecordCount<xGpsFix_t>(static_cast<size_t>(length)), kMaxFixesPerPacket)));
        return;
    }
    // Large enough for anything a packet can expand to, so no fix is cut off.
    const std::unique_ptr<uint8_t[]> expanded(new uint8_t[kMaxExpandedLzf]);
    const unsigned size = length > 0 ? lzf_decompress(payload, static_cast<unsigned>(length),
                                                      expanded.get(), kMaxExpandedLzf)
                                     : 0;
    if (size == 0) {
        wxLogMessage("Device %d: compressed fix packet of %d bytes does not expand (%s); not "
                     "acknowledged",
                     m_index, length, std::strerror(errno));
        return;
    }
    QueueFixes(reinterpret_cast<const xGpsFix_t*>(expanded.get()),
               static_cast<unsigned>(RecordCount<xGpsFix_t>(size)));
}
