// Finding the terminal on the USB cable: serial ports 1 to 40 are tried in
// turn with a probe frame until one answers "SIM300X ACK".
#pragma once

#include "control/SerialPort.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

constexpr int kUsbMaxPorts = 40;
// How long a port has to answer the probe.
constexpr int kUsbProbeAnswerMs = 100;
// Default of the port-name setting: the usual USB serial adapters.
constexpr const char* kDefaultUsbPortNames = "/dev/ttyUSB%d;/dev/ttyACM%d";

// Device names of ports 1 to 40 from the port-name setting: entries
// separated by ';', each a device name, or a pattern with one %d that
// stands for the names with 0 to 19 in its place. Port n is the n-th name.
std::vector<std::string> UsbPortNames(const std::string& setting);

struct CUsbProbeResult {
    int port = -1;                // where the terminal answered, or -1
    std::vector<int> probedPorts; // ports that opened, in probing order
};

// Probes with `port` (closing it first), or with a new port object when it
// is null. The port that answered stays open at 115200 baud; when none
// did, `port` is reset to null. A set `stop` ends the probe before the
// next port, as if nothing had answered. Each port has answerWaitMs to answer.
CUsbProbeResult ProbeUsbDevice(std::unique_ptr<CSerialPort>& port,
                               const std::vector<std::string>& portNames,
                               const std::atomic<bool>* stop = nullptr,
                               int answerWaitMs = kUsbProbeAnswerMs);
