/*
 * Turns station frames into calls on a terminal's session and logs those that fail. Handle picks
 * the operation by packet type; requests aimed at a terminal go through Terminal, which resolves
 * the slot to a live session, and Check reports negative results. A firmware upload takes several
 * requests: pieces gather in the station's own image, and a later upload request checks that it is
 * whole, saves it and offers the file to the session.
 */
#include "hub/StationRequests.h"

#include "hub/StationConnection.h"
#include "protocol/Log.h"
#include "protocol/PacketTypes.h"
#include "protocol/Records.h"
#include "server/ClientDevice.h"
#include "server/MtServer.h"

#include <climits>
#include <cstring>
#include <unistd.h>

std::shared_ptr<CClientDevice> CStationRequests::Terminal(const CStationConnection& station,
                                                          const char* request,
                                                          const uint8_t* payload, int length,
                                                          int minLength) {
    xProxySlot_t slot;
    // The callers pass a record's size as minLength, so a negative length is refused before the
    // cast to size_t could turn it into a huge one.
    if (length < minLength || !ReadRecord(payload, static_cast<size_t>(length), slot)) {
        LogMessage("Station %s: %s of %d bytes is too short, ignored", station.Peer().c_str(),
                   request, length);
        return nullptr;
    }
    // Every slot the server was given, not only the desktop's 200.
    std::shared_ptr<CClientDevice> device = slot.slot < static_cast<uint32_t>(m_server.SlotCount())
                                                ? m_server.GetDevice(static_cast<int>(slot.slot))
                                                : nullptr;
    // A slot number beyond the table arrives here as null too. A session that has been told to
    // stop gets no new requests even while it is still active.
    if (device == nullptr || !device->m_active || device->m_stop || !device->m_authorized) {
        LogMessage("Station %s: %s for slot %u: no terminal logged in there, ignored",
                   station.Peer().c_str(), request, slot.slot);
        return nullptr;
    }
    // The shared pointer keeps the session object alive while the caller works with it, even if
    // the server lets go of it meanwhile.
    return device;
}

void CStationRequests::Check(const CStationConnection& station, const char* request, int slot,
                             int result) {
    // Zero and positive results count as success and leave no line in the log.
    if (result < 0) {
        LogMessage("Station %s: %s for slot %d failed (%d)", station.Peer().c_str(), request, slot,
                   result);
    }
}

void CStationRequests::Handle(CStationConnection& station, int type, const uint8_t* payload,
                              int length) {
    const char* name = nullptr;
    std::shared_ptr<CClientDevice> device;
    switch (type) {
    case CMD_CLIENT_DISCONNECT:
        // Assigns and tests in one step. On null, Terminal has already logged the reason, so the
        // cases simply return.
        if ((device = Terminal(station, "disconnect", payload, length, sizeof(xProxySlot_t)))) {
            LogMessage("Station %s: disconnecting slot %d", station.Peer().c_str(),
                       device->Index());
            device->Disconnect();
        }
        return;
    case CMD_CLIENT_REBOOT:
        name = "reboot";
        if ((device = Terminal(station, name, payload, length, sizeof(xProxySlot_t)))) {
            Check(station, name, device->Index(), device->Reboot());
        }
        return;
    case CMD_GET_CONFIG:
        name = "configuration request";
        if ((device = Terminal(station, name, payload, length, sizeof(xProxySlot_t)))) {
            Check(station, name, device->Index(), device->GetConfig());
        }
        return;
    case CMD_CONFIG:
        WriteConfig(station, payload, length);
        return;
    case CMD_FW_STATUS:
        name = "firmware status request";
        if ((device = Terminal(station, name, payload, length, sizeof(xProxySlot_t)))) {
            Check(station, name, device->Index(), device->GetFwStatus());
        }
        return;
    // Pieces are collected without looking up a terminal; the slot is matched with a session only
    // when CMD_FW_UPLOAD arrives.
    case CMD_FW_IMAGE: {
        std::string reason;
        if (!station.Image().Take(payload, length, reason)) {
            LogMessage("Station %s: firmware image dropped: %s", station.Peer().c_str(),
                       reason.c_str());
        }
        return;
    }
    case CMD_FW_UPLOAD:
        StartUpload(station, payload, length);
        return;
    case CMD_FW_CANCEL:
        name = "firmware upload cancel";
        if ((device = Terminal(station, name, payload, length, sizeof(xProxySlot_t)))) {
            Check(station, name, device->Index(), device->CancelUpload());
        }
        return;
    case CMD_FW_UPGRADE:
        name = "firmware upgrade";
        if ((device = Terminal(station, name, payload, length, sizeof(xProxySlot_t)))) {
            Check(station, name, device->Index(), device->Upgrade());
        }
        return;
    default:
        LogMessage("Station %s: packet type %d ignored", station.Peer().c_str(), type);
        return;
    }
}

// Every configuration report a station receives comes back to us with four
// values changed and the request code it carried, which the reports set to
// "read". Only a record that asks for a write, on purpose, reaches the
// terminal: an echo must never overwrite a terminal's settings.
void CStationRequests::WriteConfig(const CStationConnection& station, const uint8_t* payload,
                                   int length) {
    const char* name = "configuration";
    xProxyConfig_t record;
    // A negative length is passed as 0, since the cast to size_t would otherwise make it huge.
    if (!ReadRecord(payload, static_cast<size_t>(length < 0 ? 0 : length), record)) {
        LogMessage("Station %s: %s of %d bytes is too short, ignored", station.Peer().c_str(), name,
                   length);
        return;
    }
    // Echoes are expected traffic, so they are dropped without a log line.
    if (record.msg.request != CONFIG_WRITE) {
        return;
    }
    // Terminal reads the slot from the start of this same payload, so the configuration record has
    // to begin with the slot just as xProxySlot_t does.
    if (std::shared_ptr<CClientDevice> device =
            Terminal(station, name, payload, length, sizeof record)) {
        LogMessage("Station %s: writing the configuration of slot %d", station.Peer().c_str(),
                   device->Index());
        // Stations are sent the pass phrase zeroed; a write that leaves it
        // so keeps the terminal's own instead of wiping it.
        if (TextField(record.msg.cfg.passPhrase).empty()) {
            // Only the pass phrase is taken from this copy; the other settings go out as the
            // station sent them.
            const xDevCfgMsg_t kept = device->CopyConfig();
            std::memcpy(record.msg.cfg.passPhrase, kept.cfg.passPhrase,
                        sizeof record.msg.cfg.passPhrase);
        }
        Check(station, name, device->Index(), device->SetConfig(&record.msg));
    }
}

void CStationRequests::StartUpload(CStationConnection& station, const uint8_t* payload,
                                   int length) {
    const char* name = "firmware upload";
    const std::shared_ptr<CClientDevice> device =
        Terminal(station, name, payload, length, sizeof(xProxySlot_t));
    if (device == nullptr) {
        return;
    }
    // The image belongs to the slot its first piece named: one sent for slot 3 is not offered to
    // slot 4.
    if (!station.Image().CompleteFor(device->Index())) {
        LogMessage("Station %s: firmware upload for slot %d: no whole image was sent for it",
                   station.Peer().c_str(), device->Index());
        return;
    }
    const std::string path = station.Image().Save(m_imageFolder);
    if (path.empty()) {
        LogMessage("Station %s: firmware upload for slot %d: the image could not be kept in %s",
                   station.Peer().c_str(), device->Index(), m_imageFolder.c_str());
        return;
    }
    LogMessage("Station %s: offering a firmware image to slot %d", station.Peer().c_str(),
               device->Index());
    // The session must get the path before the name is removed below. The removal follows whether
    // or not the session accepts the offer. The station's image stays in memory, so a repeated
    // request saves a new file from it without the pieces being sent again.
    Check(station, name, device->Index(), device->StartUpload(path));
    // The session keeps the file open for the transfer; nothing else needs its name.
    ::unlink(path.c_str());
}
