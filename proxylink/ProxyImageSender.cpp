/*
 * Cuts an image into pieces and sends them until the socket's queue lacks room for another, then
 * lets a one-shot timer resume from m_sent. Once the last piece is accepted, the upload request
 * follows on the same socket. A refused send ends the transfer and reaches the owner through the
 * failure callback.
 */
#include "proxylink/ProxyImageSender.h"

#include "protocol/Packet.h"
#include "protocol/PacketTypes.h"
#include "protocol/Records.h"
#include "proxylink/SocketClient.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr int kPaceMs = 20;
} // namespace

void CProxyImageSender::Send(uint32_t slot, std::vector<uint8_t> image) {
    m_slot = slot;
    m_image = std::move(image);
    m_sent = 0;
    Notify();
}

void CProxyImageSender::Fail(const std::string& reason) {
    Stop();
    // Idle before the callback runs, so the callback may start a new Send.
    m_slot = -1;
    m_image.clear();
    m_onFailure(reason);
}

void CProxyImageSender::Notify() {
    if (m_slot < 0) {
        return;
    }
    constexpr size_t kPieceFrame = kFrameOverhead + sizeof(xProxyFwImageHdr_t) + kProxyImageChunk;
    while (m_sent < m_image.size()) {
        // Room for a full piece, 10 + 12 + 1024 = 1046 bytes, is required even when the last one
        // is shorter.
        if (m_socket.QueuedBytes() + kPieceFrame > CSocketClient::kMaxQueued) {
            StartOnce(kPaceMs);
            return;
        }
        // An image of 2500 bytes goes out as 1024, 1024 and 452 bytes at offsets 0, 1024 and 2048.
        const size_t count = std::min<size_t>(kProxyImageChunk, m_image.size() - m_sent);
        uint8_t piece[sizeof(xProxyFwImageHdr_t) + kProxyImageChunk];
        const xProxyFwImageHdr_t header = {static_cast<uint32_t>(m_slot),
                                           static_cast<uint32_t>(m_sent),
                                           static_cast<uint32_t>(m_image.size())};
        std::memcpy(piece, &header, sizeof header);
        std::memcpy(piece + sizeof header, m_image.data() + m_sent, count);
        if (m_socket.SendPacket(CMD_FW_IMAGE, piece, static_cast<int>(sizeof header + count)) < 0) {
            Fail("the proxy server did not take the image");
            return;
        }
        m_sent += count;
    }
    xProxySlotCmd_t request = {};
    request.slot = static_cast<uint32_t>(m_slot);
    m_slot = -1;
    m_image.clear();
    if (m_socket.SendPacket(CMD_FW_UPLOAD, &request, sizeof request) < 0) {
        Fail("the proxy server did not take the request");
    }
}
