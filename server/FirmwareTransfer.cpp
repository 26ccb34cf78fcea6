#include "server/ClientDevice.h"

#include "protocol/Clock.h"
#include "protocol/PacketTypes.h"
#include "protocol/Trace.h"
#include "server/ServerEvents.h"
#include "server/ServerTiming.h"
#include "server/SessionHost.h"

#include <cstring>

// The transfer's state (m_firmware, m_page, m_retryTime) changes only under
// m_mutex, and its frames are queued under the same hold: a cancel then
// falls either before a request is looked at or after its answer is queued,
// never in between.

int CClientDevice::QueueRomFilePacket(uint16_t command, uint16_t page, const uint8_t* data,
                                      EFrameKind kind) {
    xRomFilePkt_t packet = {};
    packet.hdr.command = command;
    packet.hdr.version = m_firmware.m_version;
    packet.hdr.pageCount = static_cast<uint16_t>(m_firmware.m_pageCount);
    packet.hdr.pageNum = page;
    if (data != nullptr) {
        std::memcpy(packet.data, data, sizeof packet.data);
    }
    return QueueFrame(PACKET_ID_ROM_FILE, &packet, sizeof packet, kind);
}

int CClientDevice::QueueStartPacket() {
    uint8_t start[kFirmwarePageSize] = {};
    std::memcpy(start, &m_firmware.m_buildTime, sizeof m_firmware.m_buildTime);
    std::memcpy(start + 4, &m_firmware.m_crc, sizeof m_firmware.m_crc);
    return QueueRomFilePacket(ROM_CMD_START, 0, start, EFrameKind::Request);
}

// A page the image does not have goes out zero-filled.
int CClientDevice::QueuePage(int page, EFrameKind kind) {
    uint8_t data[kFirmwarePageSize] = {};
    m_firmware.ReadPage(data, static_cast<uint32_t>(page));
    return QueueRomFilePacket(ROM_CMD_PAGE_DATA, static_cast<uint16_t>(page), data, kind);
}

int CClientDevice::StartUpload(const std::string& path) {
    if (!m_active) {
        return -1;
    }
    if (!m_authorized) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (path.empty()) {
        if (!m_firmware.IsOpen()) {
            return -22;
        }
    } else {
        // A newly chosen file replaces the image offered before.
        if (m_firmware.IsOpen() && m_firmware.m_path != wxString::FromUTF8(path.c_str())) {
            m_firmware.Close();
        }
        if (!m_firmware.LoadFile(wxString::FromUTF8(path.c_str()))) {
            return -1;
        }
    }
    m_firmware.m_progress = 0;
    m_page = kNoPageSent;
    QueueStartPacket();
    m_retryTime = MonotonicMs() + m_server->Timing().firmwareStartRetryMs;
    return path.empty() ? -22 : 0;
}

CClientDevice::CTransferState CClientDevice::TransferState() {
    std::lock_guard<std::mutex> lock(m_mutex);
    CTransferState state;
    state.offered = m_firmware.IsOpen();
    state.crc = m_firmware.m_crc;
    state.progress = m_firmware.m_progress;
    state.retryPending = m_retryTime != 0;
    return state;
}

int CClientDevice::CancelUpload() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_retryTime = 0;
    m_firmware.Close();
    return 0;
}

int CClientDevice::Upgrade() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Without an image offered (or after a cancel) there is no CRC the
    // terminal could check its flash against.
    if (!m_firmware.IsOpen()) {
        return -22;
    }
    uint8_t data[kFirmwarePageSize] = {};
    std::memcpy(data + 4, &m_firmware.m_crc, sizeof m_firmware.m_crc);
    data[6] = 0xFF;
    data[7] = 0xFF;
    QueueRomFilePacket(ROM_CMD_REWRITE_FLASH, 0, data, EFrameKind::Request);
    return 0;
}

int CClientDevice::handleUpgradePacket(const PacketRxState& rx) {
    xRomFileHdr_t request;
    if (!ReadRecord(rx.payload, rx.length, request)) {
        TraceShort("ROM file", rx.length);
        return 0;
    }
    Trace("PACKET_ID_ROM_FILE received:");
    Trace("command: %d, page_num: %d  SW ver.: %d", request.command, request.pageNum,
          request.version);
    int progress;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Checked under the same hold as the answer: a cancel cannot come
        // between, where reading a page would open the image again.
        if (m_firmware.m_progress < 0) {
            Trace("Upload cancelled! aborting");
            return -1;
        }
        if (request.command == ROM_CMD_REQUEST_PAGE) {
            m_page = request.pageNum;
            // The page the terminal asked for: a reply it is owed.
            QueuePage(m_page, EFrameKind::Reply);
            Trace("Sending page %d", m_page);
            m_retryTime = MonotonicMs() + m_server->Timing().firmwarePageRetryMs;
            // The line names the page and the one after it, as this trace
            // always has, from when the counter stepped by 2 after each
            // request as if two pages went out. One page goes: a counter
            // stepped by 2 made the retry send a page the terminal had not
            // asked for, with no bytes. m_page stays the page sent, so a
            // retry sends that page again with its bytes.
            Trace("SENT page %d and %d", m_page, m_page + 1);
        } else if (request.command == ROM_CMD_IMAGE_COMPLETE) {
            m_retryTime = 0;
            m_page = kNoPageSent;
        }
        progress = m_firmware.m_progress;
    }
    CServerEvents* events = m_server->Events();
    switch (request.command) {
    case ROM_CMD_REQUEST_PAGE:
        if (events != nullptr) {
            events->OnUploadProgress(m_index, progress);
        }
        break;
    case ROM_CMD_UNSUPPORTED_5:
    case ROM_CMD_UNSUPPORTED_7:
        Trace("%s(): Unsupported packet received", "CClientDevice::handleUpgradePacket");
        break;
    case ROM_CMD_REWRITE_FAILED:
        Trace("Flash re-write attempt failed!");
        break;
    case ROM_CMD_IMAGE_CRC_FAILURE:
        Trace("Firmware image transmition failure (CRC error)!");
        break;
    case ROM_CMD_IMAGE_COMPLETE:
        Trace("Flash image download finished. Ready to rewrite!");
        if (events != nullptr) {
            events->OnImageComplete(m_index);
        }
        break;
    default:
        break;
    }
    return 0;
}

int CClientDevice::RestartUpload() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return RestartUploadLocked();
}

bool CClientDevice::RetryUploadIfDue(int64_t now) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const int64_t retry = m_retryTime;
    if (retry == 0 || now <= retry) {
        return false;
    }
    RestartUploadLocked();
    Trace("RESTARTED SW upgrade!!! %d %d", static_cast<int>(retry), static_cast<int>(now));
    // Once: the terminal's next page request sets the next retry.
    m_retryTime = 0;
    return true;
}

int CClientDevice::RestartUploadLocked() {
    if (!m_active || m_firmware.m_progress < 0) {
        m_retryTime = 0;
        return -1;
    }
    // The terminal gets again what it last had, whole: a page with its
    // bytes (a terminal takes any page it is sent), the start packet while
    // it has asked for none.
    if (m_page == kNoPageSent) {
        QueueStartPacket();
    } else {
        QueuePage(m_page, EFrameKind::Request);
    }
    m_retryTime = MonotonicMs() + m_server->Timing().firmwareStartRetryMs;
    return 0;
}
