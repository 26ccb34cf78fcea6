#include "server/ClientDevice.h"

#include "protocol/PacketTypes.h"
#include "protocol/Trace.h"
#include "server/MtServer.h"

#include <lzf.h>
#include <wx/log.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

// Most fixes one packet can carry, plain or expanded.
constexpr int kMaxFixesPerPacket = kRxBufferSize / static_cast<int>(sizeof(xGpsFix_t));
// How often a session whose fixes wait for the store to open looks again.
constexpr int kStoreOpenPollMs = 50;

} // namespace

bool CClientDevice::QueueFixes(const xGpsFix_t* fixes, unsigned count) {
    // An acknowledged fix must reach the store. While the writer is still
    // opening the store nothing queued is safe yet, so the terminal waits
    // for its acknowledgement; a store that never opens gets no fix
    // acknowledged, and the terminal keeps its data.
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
    // A full queue is never overwritten: the writer is asked for an early
    // pass and the terminal waits for its acknowledgement until there is room.
    while (m_fixQueue.Free() < count) {
        if (m_stop) {
            return false;
        }
        if (!m_server->FixWriterAvailable()) {
            wxLogMessage("Device %d: fix queue full and the fix store unavailable; packet of %u "
                         "fix(es) not acknowledged",
                         m_index, count);
            return false;
        }
        m_server->WakeFixWriter();
        m_fixQueue.WaitForRoom(count, m_stop, m_server->Timing().deadlineCheckMs);
    }
    m_fixQueue.Push(fixes, count);
    return true;
}

void CClientDevice::HandleFixes(int type, const uint8_t* payload, int length) {
    if (!m_authorized) {
        Trace("GPS packet received but not authorized yet!");
        return;
    }
    xGpsFix_t fixes[kMaxFixesPerPacket];
    unsigned count = 0;
    if (type == PACKET_ID_GPS_FIX) {
        count = static_cast<unsigned>(
            std::min<size_t>(RecordCount<xGpsFix_t>(static_cast<size_t>(length)),
                             static_cast<size_t>(kMaxFixesPerPacket)));
        std::memcpy(fixes, payload, count * sizeof(xGpsFix_t));
    } else {
        uint8_t expanded[kRxBufferSize];
        const unsigned size = length > 0 ? lzf_decompress(payload, static_cast<unsigned>(length),
                                                          expanded, sizeof expanded)
                                         : 0;
        count = static_cast<unsigned>(RecordCount<xGpsFix_t>(size));
        std::memcpy(fixes, expanded, count * sizeof(xGpsFix_t));
    }
    if (count > 0 && !QueueFixes(fixes, count)) {
        return;
    }
    Trace("Fix packet received from device #. %d record(s) in the receive queue.",
          static_cast<int>(m_fixQueue.Count()));
    SendAck(ACK_CODE_FIX);
    Trace("Sending ACK to client (%d bytes)\n", 4);
}
