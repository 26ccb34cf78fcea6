// The USB cable's own thread: the probe and every exchange with the
// terminal run there, one after another, so no window waits on the serial
// port. The serial port object lives on that thread alone; results leave
// through the callbacks, which run on that thread too.
#pragma once

#include "control/SerialPort.h"
#include "control/UsbProbe.h"
#include "protocol/WorkerThread.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CUsbCable {
public:
    enum class EExchange { Answered, NoTerminal, SendFailed, NoAnswer };
    using ProbeDone = std::function<void(const CUsbProbeResult& result)>;
    using ExchangeDone =
        std::function<void(EExchange status, int type, const std::vector<uint8_t>& payload)>;

    // The terminal answers within this time or not at all.
    static constexpr int kAnswerTimeoutMs = 1000;

    CUsbCable();
    // Waits for the job under way (a probe stops before its next port, an
    // exchange within its read timeouts); jobs not yet begun are dropped.
    ~CUsbCable();
    CUsbCable(const CUsbCable&) = delete;
    CUsbCable& operator=(const CUsbCable&) = delete;

    // Closes the terminal's port, probes ports 1 to 40 (portNames) and
    // keeps the port that answered open.
    void Probe(std::vector<std::string> portNames, ProbeDone done);
    // How long each port has to answer a probe (kUsbProbeAnswerMs unless
    // set): a slow adapter, or a starved machine, needs longer.
    void SetProbeAnswerWait(int ms);
    // Sends one frame to the terminal found by the last probe and reads
    // its answer.
    void Exchange(int type, std::vector<uint8_t> payload, ExchangeDone done);

private:
    // Set as the cable goes; a probe under way reads it between ports.
    std::atomic<bool> m_stopRequested{false};
    std::atomic<int> m_probeAnswerMs{kUsbProbeAnswerMs};
    std::unique_ptr<CSerialPort> m_port; // cable thread only
    CWorkerThread m_thread;
};
