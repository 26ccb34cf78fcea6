/*
 * Turns operator commands for a terminal into request frames for the proxy server. A command finds
 * the terminal's slot in the registry, fills a request record and passes it to Send, which hands
 * it to the shared socket. Failures on the way are logged and shown in the window here, so the
 * caller gets just false. True means that the request was handed over, not that the terminal acted
 * on it. A firmware image takes its own path through the image sender, which reports trouble later
 * under the serial number kept from the latest upload.
 */
#include "proxylink/ProxyLink.h"

#include "protocol/Log.h"
#include "protocol/Packet.h"
#include "protocol/PacketTypes.h"
#include "protocol/Records.h"
#include "proxylink/SocketClient.h"
#include "server/ClientDeviceCollection.h"
#include "server/ServerEvents.h"

#include <fstream>
#include <iterator>

CProxyLink::CProxyLink(CSocketClient& socket, CClientDeviceCollection& registry,
                       CServerEvents& events)
    : m_socket(socket), m_registry(registry), m_events(events),
      m_imageSender(socket, [this](const std::string& reason) {
          // m_uploadSerial is read when the callback runs, so a late failure names the terminal of
          // the latest upload. That member is declared after m_imageSender and has no value yet at
          // this point, so the sender's constructor must not call back.
          ReportFailure(m_uploadSerial, "Firmware upload", reason.c_str());
      }) {}

void CProxyLink::ReportFailure(uint32_t serial, const char* command, const char* reason) {
    // The serial number is padded to six digits: 42 gives "Terminal 000042: Reboot failed: the
    // terminal is not connected".
    const wxString text = wxString::Format("Terminal %06u: %s failed: %s", serial, command, reason);
    // The finished text goes in as an argument, so a percent sign in a reason is not read as a
    // format.
    LogMessage("%s", text.utf8_string().c_str());
    m_events.OnCommandFailed(serial, text.ToStdString());
}

int CProxyLink::SlotOf(uint32_t serial, const char* command) {
    CClientDeviceItem item;
    if (!m_registry.CopyItemOfSerial(serial, item)) {
        ReportFailure(serial, command, "the terminal is not connected");
        return -1;
    }
    return item.m_index;
}

bool CProxyLink::Send(uint32_t serial, const char* command, int type, const void* payload,
                      int length, const char* failedLine) {
    // SendPacket would refuse this case too, but with the same code as a full queue; testing first
    // gives the operator the exact reason.
    if (!m_socket.IsConnected()) {
        ReportFailure(serial, command, "not connected to the proxy server");
        return false;
    }
    // failedLine goes to the log alone; the window gets the text built by ReportFailure.
    if (m_socket.SendPacket(type, payload, length) < 0) {
        LogMessage("%s", failedLine);
        ReportFailure(serial, command, "the proxy server did not take the request");
        return false;
    }
    return true;
}

bool CProxyLink::SendSlotCommand(uint32_t serial, const char* command, int type,
                                 const char* failedLine) {
    const int slot = SlotOf(serial, command);
    xProxySlotCmd_t request = {};
    request.slot = static_cast<uint32_t>(slot);
    // A missing terminal leaves slot at -1 and 0xFFFFFFFF in the request; the test on slot keeps
    // that record from being sent.
    return slot >= 0 && Send(serial, command, type, &request, sizeof request, failedLine);
}

bool CProxyLink::NotCarried(uint32_t serial, const char* command) {
    ReportFailure(serial, command, "not available through the proxy server");
    return false;
}

// Disconnect and Reboot use the bare slot record, not the 80-byte one of SendSlotCommand, so they
// cannot be folded into it.
bool CProxyLink::Disconnect(uint32_t serial) {
    const int slot = SlotOf(serial, "Disconnect");
    const xProxySlot_t request = {static_cast<uint32_t>(slot)};
    return slot >= 0 && Send(serial, "Disconnect", CMD_CLIENT_DISCONNECT, &request, sizeof request);
}

bool CProxyLink::Reboot(uint32_t serial) {
    const int slot = SlotOf(serial, "Reboot");
    const xProxySlot_t request = {static_cast<uint32_t>(slot)};
    return slot >= 0 && Send(serial, "Reboot", CMD_CLIENT_REBOOT, &request, sizeof request);
}

bool CProxyLink::ReadConfig(uint32_t serial) {
    const char* command = "Reading the configuration";
    const int slot = SlotOf(serial, command);
    if (slot < 0) {
        return false;
    }
    LogMessage("trying to get settings of terminal %d", slot);
    // Zeroed first, so whatever the record holds besides the slot goes out as zeros.
    xProxyGetConfig_t request = {};
    request.slot = static_cast<uint32_t>(slot);
    return Send(serial, command, CMD_GET_CONFIG, &request, sizeof request);
}

bool CProxyLink::ReadFwStatus(uint32_t serial) {
    return SendSlotCommand(serial, "Reading the firmware status", CMD_FW_STATUS,
                           " SendPacket() failed !");
}

// Sent with the write code: a proxy writes only such records to the
// terminal, never the copies that answer its reports.
bool CProxyLink::WriteConfig(uint32_t serial, const xDevCfgMsg_t& record) {
    const char* command = "Writing the configuration";
    const int slot = SlotOf(serial, command);
    if (slot < 0) {
        return false;
    }
    LogMessage("trying to configure terminal %d", slot);
    xProxyConfig_t request = {static_cast<uint32_t>(slot), record};
    // Set after the copy, so the code the record came with does not matter and the caller's record
    // stays as it was.
    request.msg.request = CONFIG_WRITE;
    return Send(serial, command, CMD_CONFIG, &request, sizeof request);
}

bool CProxyLink::ReadGprsConfig(uint32_t serial, int) {
    return NotCarried(serial, "Reading the GPRS settings");
}

bool CProxyLink::WriteGprsConfig(uint32_t serial, const xGprsCfg_t&) {
    // The constant is already the whole message; ReportFailure would wrap it in a second "failed:"
    // phrase.
    LogMessage("Terminal %06u: %s", serial, kGprsWriteCableOnly);
    m_events.OnCommandFailed(serial, kGprsWriteCableOnly);
    return false;
}

bool CProxyLink::SetRelays(uint32_t serial, unsigned) {
    return NotCarried(serial, "Setting the relays");
}

bool CProxyLink::ReadRs485Config(uint32_t serial) {
    return NotCarried(serial, "Reading the RS485 settings");
}

bool CProxyLink::WriteRs485Config(uint32_t serial, uint32_t, int, int, char) {
    return NotCarried(serial, "Writing the RS485 settings");
}

bool CProxyLink::SendRs485Data(uint32_t serial, const std::vector<uint8_t>&) {
    return NotCarried(serial, "Sending RS485 data");
}

// The proxy runs the page transfer itself: it is handed the chosen image
// first. A file that cannot be read leaves the proxy to offer an image of
// its own, as proxies that take no image do.
bool CProxyLink::StartUpload(uint32_t serial, const std::string& path) {
    const char* command = "Firmware upload";
    std::ifstream file(path, std::ios::binary);
    // The extra parentheses around the first iterator are needed: without them the line declares a
    // function instead of a vector. A file that did not open simply yields no bytes, so it needs
    // no test of its own.
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(file)),
                               std::istreambuf_iterator<char>());
    if (image.empty()) {
        LogMessage("%s could not be read; the proxy server offers its own image", path.c_str());
        return SendSlotCommand(serial, command, CMD_FW_UPLOAD);
    }
    if (image.size() > kProxyMaxImageSize) {
        ReportFailure(serial, command, "the image is larger than a transfer can carry");
        return false;
    }
    const int slot = SlotOf(serial, command);
    if (slot < 0) {
        return false;
    }
    // The image does not pass through Send, so the connection is tested here, before
    // m_uploadSerial changes. A refused upload thus leaves the serial number of an earlier one in
    // place.
    if (!m_socket.IsConnected()) {
        ReportFailure(serial, command, "not connected to the proxy server");
        return false;
    }
    // Set before the transfer starts, so that a failure raised while Send is still running already
    // names this terminal.
    m_uploadSerial = serial;
    m_imageSender.Send(static_cast<uint32_t>(slot), std::move(image));
    return true;
}

bool CProxyLink::CancelUpload(uint32_t serial) {
    return SendSlotCommand(serial, "Cancelling the firmware upload", CMD_FW_CANCEL);
}

bool CProxyLink::Upgrade(uint32_t serial) {
    return SendSlotCommand(serial, "Firmware upgrade", CMD_FW_UPGRADE);
}
