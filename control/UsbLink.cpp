/*
 * Turns configuration and GPRS commands into cable exchanges and their answers into station
 * events. A command is checked, packed into bytes and queued, and its callback later passes the
 * answer through Delivered or Check before a record is handed on. A return of true therefore means
 * only that the request was queued. The callbacks hold a plain pointer to this object, so it must
 * outlive the jobs queued on the cable.
 */
#include "control/UsbLink.h"

#include "protocol/Log.h"
#include "protocol/PacketTypes.h"
#include "server/ServerEvents.h"

#include <cstring>

namespace {
// A configuration read request: its 116 bytes are not looked at.
constexpr size_t kConfigRequestSize = sizeof(xDevCfgMsg_t);
} // namespace

// Calls OnCommandFailed on the caller's own thread before returning, unlike a failed exchange,
// which reports from the cable's thread. Handlers of that event have to cope with both.
bool CUsbLink::Refuse(uint32_t serial, const char* command) {
    Report(serial, command, "not available over the USB cable");
    return false;
}

void CUsbLink::Report(uint32_t serial, const char* command, const std::string& reason) {
    const std::string text = std::string(command) + ": " + reason;
    LogMessage("%s", text.c_str());
    m_events.OnCommandFailed(serial, text);
}

bool CUsbLink::Delivered(uint32_t serial, const char* command, CUsbCable::EExchange status) {
    switch (status) {
    case CUsbCable::EExchange::NoTerminal:
        Report(serial, command, "no terminal on the USB cable");
        return false;
    case CUsbCable::EExchange::SendFailed:
        Report(serial, command, "the request could not be written to the USB cable");
        return false;
    case CUsbCable::EExchange::NoAnswer:
        LogMessage("ERROR: Skipping packet 0x%X", 0);
        Report(serial, command, "the terminal on the USB cable did not answer");
        return false;
    case CUsbCable::EExchange::Answered:
        LogMessage("Rxed pkt");
        return true;
    }
    return false;
}

bool CUsbLink::Check(uint32_t serial, const char* command, CUsbCable::EExchange status, int type,
                     size_t length, int wantedType, size_t wantedLength) {
    if (!Delivered(serial, command, status)) {
        return false;
    }
    // The exact length is what makes the callers' memcpy into a fixed record stay within the
    // payload. A right type with one byte too few or too many is reported as unexpected.
    if (type == wantedType && length == wantedLength) {
        return true;
    }
    LogMessage("ERROR: Skipping packet 0x%X", static_cast<unsigned>(type));
    Report(serial, command,
           "unexpected answer over the USB cable: type " + std::to_string(type) + ", " +
               std::to_string(length) + " bytes");
    return false;
}

// Queues two separate exchanges, the configuration first and then GPRS record 0. Each reports for
// itself, so one command can end in two events, and a failed first exchange does not hold back the
// second.
bool CUsbLink::ReadConfig(uint32_t serial) {
    RequestConfig(serial);
    RequestGprs(serial, 0);
    return true;
}

bool CUsbLink::ReadRs485Config(uint32_t serial) {
    RequestConfig(serial);
    return true;
}

void CUsbLink::RequestConfig(uint32_t serial) {
    m_cable.Exchange(
        USB_ID_CONFIG_GET, std::vector<uint8_t>(kConfigRequestSize),
        [this, serial](CUsbCable::EExchange status, int type, const std::vector<uint8_t>& payload) {
            if (Check(serial, "Read configuration", status, type, payload.size(), USB_ID_CONFIG,
                      sizeof(xDevCfg_t))) {
                xDevCfg_t cfg;
                std::memcpy(&cfg, payload.data(), sizeof(cfg));
                m_events.OnCableConfig(cfg);
            }
        });
}

bool CUsbLink::WriteConfig(uint32_t serial, const xDevCfgMsg_t& record) {
    std::vector<uint8_t> payload(sizeof(xDevCfg_t));
    // Only the cfg part of the message travels over the cable; the fields around it, such as the
    // request code, are left out.
    std::memcpy(payload.data(), &record.cfg, sizeof(xDevCfg_t));
    m_cable.Exchange(
        USB_ID_CONFIG, std::move(payload),
        [this, serial](CUsbCable::EExchange status, int type, const std::vector<uint8_t>& answer) {
            if (Check(serial, "Write configuration", status, type, answer.size(), USB_ID_CONFIG,
                      sizeof(xDevCfg_t))) {
                xDevCfg_t cfg;
                std::memcpy(&cfg, answer.data(), sizeof(cfg));
                // The record shown after a write is the one in the terminal's answer, not the one
                // that was sent.
                m_events.OnCableConfig(cfg);
            }
        });
    return true;
}

bool CUsbLink::ReadGprsConfig(uint32_t serial, int index) {
    if (index < 0 || index >= 6) {
        return Refuse(serial, "GPRS settings of a record outside 0 to 5");
    }
    RequestGprs(serial, index);
    return true;
}

bool CUsbLink::WriteGprsConfig(uint32_t serial, const xGprsCfg_t& record) {
    // The index comes from the record itself, so it is checked here before anything is queued: 5
    // passes, 6 and -1 are refused.
    if (record.index140 < 0 || record.index140 >= 6) {
        return Refuse(serial, "GPRS settings of a record outside 0 to 5");
    }
    std::vector<uint8_t> payload(sizeof(record));
    std::memcpy(payload.data(), &record, sizeof(record));
    // The terminal's answer is only logged: it carries nothing to show.
    m_cable.Exchange(
        USB_ID_GPRS_CONFIG, std::move(payload),
        [this, serial](CUsbCable::EExchange status, int type, const std::vector<uint8_t>& answer) {
            if (Delivered(serial, "Write GPRS settings", status)) {
                LogMessage("Write GPRS settings: answer of type %d, %d bytes", type,
                           static_cast<int>(answer.size()));
            }
        });
    return true;
}

void CUsbLink::RequestGprs(uint32_t serial, int index) {
    // A read request has the full size of a GPRS record, with zeros everywhere but the index.
    // Asking for record 3 sends index140 = 3, and the answer must again be a full record.
    xGprsCfg_t request{};
    request.index140 = static_cast<int16_t>(index);
    std::vector<uint8_t> payload(sizeof(request));
    std::memcpy(payload.data(), &request, sizeof(request));
    m_cable.Exchange(
        USB_ID_GPRS_GET, std::move(payload),
        [this, serial](CUsbCable::EExchange status, int type, const std::vector<uint8_t>& answer) {
            if (Check(serial, "Read GPRS settings", status, type, answer.size(), USB_ID_GPRS_CONFIG,
                      sizeof(xGprsCfg_t))) {
                xGprsCfg_t cfg;
                std::memcpy(&cfg, answer.data(), sizeof(cfg));
                m_events.OnCableGprsConfig(cfg);
            }
        });
}
