/*
 * Turns commands addressed by serial number into calls on the session of a connected terminal.
 * Each command except WriteGprsConfig wraps one CClientDevice call in a lambda and hands it to
 * Run, which finds the session, makes the call and reports a failure through ReportFailure. A true
 * result means only that the call returned no negative code; what the terminal answers arrives
 * later as a packet of its own.
 */
#include "server/ServerLink.h"

#include "protocol/Log.h"
#include "protocol/PacketTypes.h"
#include "server/ClientDevice.h"
#include "server/MtServer.h"
#include "server/ServerEvents.h"

namespace {

std::string ReasonOf(int result) {
    switch (result) {
    case -11:
        return "the connection has ended";
    case -22:
        return "the request is not valid";
    case -105:
        return "the terminal is not taking data";
    // Other codes keep their number, so -5 becomes "error -5".
    default:
        return "error " + std::to_string(result);
    }
}

} // namespace

// Builds one text for both the log and the event listener. Serial 42 gives "Terminal 000042:
// Reboot failed: the terminal is not connected".
void CServerLink::ReportFailure(uint32_t serial, const char* command, const std::string& reason) {
    const wxString text =
        wxString::Format("Terminal %06u: %s failed: %s", serial, command, reason.c_str());
    // The finished text goes in as an argument, not as the format, so a percent sign in the reason
    // is printed as it stands.
    LogMessage("%s", text.utf8_string().c_str());
    if (CServerEvents* events = m_server.Events()) {
        events->OnCommandFailed(serial, text.ToStdString());
    }
}

bool CServerLink::Run(uint32_t serial, const char* command,
                      const std::function<int(CClientDevice&)>& request) {
    const std::shared_ptr<CClientDevice> device = m_server.FindTerminal(serial);
    if (device == nullptr) {
        ReportFailure(serial, command, "the terminal is not connected");
        return false;
    }
    // The request runs before Run returns, so the lambdas below may capture their caller's
    // arguments by reference.
    const int result = request(*device);
    // Zero and positive results both count as success.
    if (result < 0) {
        ReportFailure(serial, command, ReasonOf(result));
        return false;
    }
    return true;
}

bool CServerLink::Disconnect(uint32_t serial) {
    return Run(serial, "Disconnect", [](CClientDevice& device) {
        // The lambda returns a fixed 0, so the one failure reported here is a terminal that is not
        // connected.
        device.Disconnect();
        return 0;
    });
}

bool CServerLink::Reboot(uint32_t serial) {
    return Run(serial, "Reboot", [](CClientDevice& device) { return device.Reboot(); });
}

bool CServerLink::ReadConfig(uint32_t serial) {
    return Run(serial, "Reading the configuration",
               [](CClientDevice& device) { return device.GetConfig(); });
}

bool CServerLink::WriteConfig(uint32_t serial, const xDevCfgMsg_t& record) {
    return Run(serial, "Writing the configuration", [&record](CClientDevice& device) {
        // SetConfig gets a pointer to a local copy, so the caller's const record cannot be changed
        // through it.
        xDevCfgMsg_t copy = record;
        return device.SetConfig(&copy);
    });
}

bool CServerLink::ReadGprsConfig(uint32_t serial, int index) {
    return Run(serial, "Reading the GPRS settings", [index](CClientDevice& device) {
        // The record starts zeroed and carries nothing but the index, which is narrowed to 16
        // bits. The answer comes back under the same packet type and ends in
        // CClientDevice::HandleGprsConfig.
        xGprsCfgMsg_t request = {};
        request.index = static_cast<int16_t>(index);
        return device.SendPacket(PACKET_ID_GPRS_CONFIG, &request, sizeof request);
    });
}

// Refuses without looking for a session: the record is ignored and the result is false whether or
// not the terminal is connected.
bool CServerLink::WriteGprsConfig(uint32_t serial, const xGprsCfg_t&) {
    LogMessage("Terminal %06u: %s", serial, kGprsWriteCableOnly);
    if (CServerEvents* events = m_server.Events()) {
        events->OnCommandFailed(serial, kGprsWriteCableOnly);
    }
    return false;
}

bool CServerLink::SetRelays(uint32_t serial, unsigned bits) {
    return Run(serial, "Setting the relays",
               [bits](CClientDevice& device) { return device.SetRelays(bits); });
}

bool CServerLink::ReadRs485Config(uint32_t serial) {
    return Run(serial, "Reading the RS485 settings",
               [](CClientDevice& device) { return device.GetRs485Config(); });
}

bool CServerLink::WriteRs485Config(uint32_t serial, uint32_t baud, int dataBits, int stopBits,
                                   char parity) {
    return Run(serial, "Writing the RS485 settings", [=](CClientDevice& device) {
        return device.SetRs485Config(baud, dataBits, stopBits, parity);
    });
}

bool CServerLink::SendRs485Data(uint32_t serial, const std::vector<uint8_t>& bytes) {
    return Run(serial, "Sending RS485 data", [&bytes](CClientDevice& device) {
        return device.SendPacket(PACKET_ID_GPRS_DATA, bytes.data(), static_cast<int>(bytes.size()));
    });
}

bool CServerLink::ReadFwStatus(uint32_t serial) {
    return Run(serial, "Reading the firmware status",
               [](CClientDevice& device) { return device.GetFwStatus(); });
}

bool CServerLink::StartUpload(uint32_t serial, const std::string& path) {
    return Run(serial, "Firmware upload",
               [&path](CClientDevice& device) { return device.StartUpload(path); });
}

bool CServerLink::CancelUpload(uint32_t serial) {
    return Run(serial, "Cancelling the firmware upload",
               [](CClientDevice& device) { return device.CancelUpload(); });
}

bool CServerLink::Upgrade(uint32_t serial) {
    return Run(serial, "Firmware upgrade", [](CClientDevice& device) { return device.Upgrade(); });
}
