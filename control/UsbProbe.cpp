/*
 * Builds the list of candidate device names and walks through it until a port answers the probe.
 * Each port is opened, set to the probe rate, sent one frame and given a limited time to reply.
 * The caller's port object is reused between probes, and it survives only if a terminal was found,
 * so a null pointer afterwards means there is none.
 */
#include "control/UsbProbe.h"

#include "protocol/Log.h"
#include "protocol/PacketTypes.h"

#include <cstring>

namespace {

constexpr int kPatternNames = 20;
constexpr int kProbeBaud = 115200;
constexpr char kProbeAnswer[] = "SIM300X ACK";
// Leaves out the closing zero of the literal, so 11 bytes are compared and an answer may carry
// more after them.
constexpr size_t kProbeAnswerSize = sizeof(kProbeAnswer) - 1;

bool IsTerminalAnswer(const PacketRxState& rx) {
    // A shorter payload is some other device's answer, not the terminal's.
    return rx.length >= kProbeAnswerSize &&
           std::memcmp(rx.payload, kProbeAnswer, kProbeAnswerSize) == 0;
}

} // namespace

std::vector<std::string> UsbPortNames(const std::string& setting) {
    std::vector<std::string> names;
    size_t start = 0;
    // Start may equal the size, which gives an empty last entry that is skipped. Empty entries use
    // up no port number: "a;;b" makes a port 1 and b port 2.
    while (start <= setting.size() && names.size() < kUsbMaxPorts) {
        size_t end = setting.find(';', start);
        if (end == std::string::npos) {
            end = setting.size();
        }
        const std::string entry = setting.substr(start, end - start);
        const size_t mark = entry.find("%d");
        if (mark == std::string::npos) {
            if (!entry.empty()) {
                names.push_back(entry);
            }
        } else {
            // With the default setting the first pattern fills ports 1 to 20 and the second 21 to
            // 40; names past the 40th are dropped.
            for (int i = 0; i < kPatternNames && names.size() < kUsbMaxPorts; ++i) {
                names.push_back(entry.substr(0, mark) + std::to_string(i) + entry.substr(mark + 2));
            }
        }
        start = end + 1;
    }
    return names;
}

CUsbProbeResult ProbeUsbDevice(std::unique_ptr<CSerialPort>& port,
                               const std::vector<std::string>& portNames,
                               const std::atomic<bool>* stop, int answerWaitMs) {
    if (port) {
        port->ClosePort();
        port->SetPortNames(portNames);
    } else {
        port = std::make_unique<CSerialPort>(portNames);
    }
    CUsbProbeResult result;
    const uint8_t probe[32] = {};
    for (int n = 1; n <= kUsbMaxPorts && !(stop != nullptr && *stop); ++n) {
        if (port->OpenPort(n) < 0) {
            continue;
        }
        result.probedPorts.push_back(n);
        LogMessage("Trying com%d...", n);
        // Has to follow each open, since opening puts the line back to 19200 baud.
        port->SetBaudRate(kProbeBaud);
        port->SendPacket(USB_ID_PROBE, probe, sizeof(probe));
        PacketRxState rx;
        if (port->ReceivePacket(rx, answerWaitMs)) {
            LogMessage("pdata= %p", static_cast<void*>(rx.payload));
            if (IsTerminalAnswer(rx)) {
                result.port = n;
                // Leaves the loop without closing, so the port stays open for the exchanges that
                // follow.
                break;
            }
            port->ClosePort();
        } else {
            LogMessage("Closed com%d...", n);
            port->ClosePort();
        }
    }
    if (result.port > 0) {
        LogMessage("Device found at COM%d", result.port);
    } else {
        LogMessage("Device not found.");
        port.reset();
    }
    return result;
}
