/*
 * Turns probes and exchanges into jobs for one worker thread, each reporting through its callback,
 * so m_port needs no lock.
 */
#include "control/UsbCable.h"

CUsbCable::CUsbCable() = default;

CUsbCable::~CUsbCable() {
    // The flag goes first so that a running probe ends early; the port is closed only after the
    // thread that uses it has stopped.
    m_stopRequested = true;
    m_thread.Stop();
    if (m_port) {
        m_port->ClosePort();
    }
}

void CUsbCable::Probe(std::vector<std::string> portNames, ProbeDone done) {
    m_thread.Queue([this, names = std::move(portNames), done = std::move(done)] {
        const CUsbProbeResult result =
            ProbeUsbDevice(m_port, names, &m_stopRequested, m_probeAnswerMs);
        done(result);
    });
}

void CUsbCable::SetProbeAnswerWait(int ms) {
    m_probeAnswerMs = ms;
}

void CUsbCable::Exchange(int type, std::vector<uint8_t> payload, ExchangeDone done) {
    m_thread.Queue([this, type, payload = std::move(payload), done = std::move(done)] {
        if (!m_port || !m_port->IsOpen()) {
            done(EExchange::NoTerminal, 0, {});
            return;
        }
        const int length = static_cast<int>(payload.size());
        // An empty payload ends here too, because SendPacket returns 0 for it.
        if (m_port->SendPacket(type, payload.data(), length) != length + kFrameOverhead) {
            done(EExchange::SendFailed, 0, {});
            return;
        }
        PacketRxState rx;
        if (!m_port->ReceivePacket(rx, kAnswerTimeoutMs)) {
            done(EExchange::NoAnswer, 0, {});
            return;
        }
        // The payload is copied out because the next exchange overwrites the port's buffer.
        done(EExchange::Answered, rx.type,
             std::vector<uint8_t>(rx.payload, rx.payload + rx.length));
    });
}
