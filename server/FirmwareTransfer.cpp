#include "server/ClientDevice.h"

#include "protocol/Clock.h"
#include "protocol/PacketTypes.h"
#include "protocol/Trace.h"
#include "server/MtServer.h"
#include "server/ServerEvents.h"

#include <cstring>

int CClientDevice::SendRomFilePacket(uint16_t command, uint16_t page, const uint8_t* data) {
    xRomFilePkt_t packet = {};
    packet.hdr.command = command;
    packet.hdr.version = m_firmware.m_version;
    packet.hdr.pageCount = static_cast<uint16_t>(m_firmware.m_pageCount);
    packet.hdr.pageNum = page;
    if (data != nullptr) {
        std::memcpy(packet.data, data, sizeof packet.data);
    }
    return SendPacket(PACKET_ID_ROM_FILE, &packet, sizeof packet);
}

int CClientDevice::StartUpload(const std::string& path) {
    if (!m_active) {
        return -1;
    }
    if (!m_authorized) {
        return 0;
    }
    uint8_t start[kFirmwarePageSize] = {};
    {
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
        std::memcpy(start, &m_firmware.m_buildTime, sizeof m_firmware.m_buildTime);
        std::memcpy(start + 4, &m_firmware.m_crc, sizeof m_firmware.m_crc);
    }
    SendRomFilePacket(ROM_CMD_START, 0, start);
    m_retryTime = MonotonicMs() + m_server->Timing().firmwareStartRetryMs;
    return path.empty() ? -22 : 0;
}

int CClientDevice::CancelUpload() {
    m_retryTime = 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_firmware.Close();
    return 0;
}

int CClientDevice::Upgrade() {
    uint8_t data[kFirmwarePageSize] = {};
    std::memcpy(data + 4, &m_firmware.m_crc, sizeof m_firmware.m_crc);
    data[6] = 0xFF;
    data[7] = 0xFF;
    SendRomFilePacket(ROM_CMD_REWRITE_FLASH, 0, data);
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
    if (m_firmware.m_progress < 0) {
        Trace("Upload cancelled! aborting");
        return -1;
    }
    switch (request.command) {
    case ROM_CMD_REQUEST_PAGE: {
        m_page = request.pageNum;
        uint8_t page[kFirmwarePageSize] = {};
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_firmware.ReadPage(page, static_cast<uint32_t>(m_page));
        }
        SendRomFilePacket(ROM_CMD_PAGE_DATA, static_cast<uint16_t>(m_page), page);
        Trace("Sending page %d", m_page);
        m_retryTime = MonotonicMs() + m_server->Timing().firmwarePageRetryMs;
        Trace("SENT page %d and %d", m_page, m_page + 1);
        m_page += 2;
        if (m_server->Events() != nullptr) {
            m_server->Events()->OnUploadProgress(m_index, m_firmware.m_progress);
        }
        break;
    }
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
        m_retryTime = 0;
        m_page = 0;
        if (m_server->Events() != nullptr) {
            m_server->Events()->OnImageComplete(m_index);
        }
        break;
    default:
        break;
    }
    return 0;
}

int CClientDevice::RestartUpload() {
    if (!m_active || m_firmware.m_progress < 0) {
        m_retryTime = 0;
        return -1;
    }
    SendRomFilePacket(ROM_CMD_PAGE_DATA, static_cast<uint16_t>(m_page), nullptr);
    m_retryTime = MonotonicMs() + m_server->Timing().firmwareStartRetryMs;
    return 0;
}
