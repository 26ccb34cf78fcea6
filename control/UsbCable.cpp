#include "control/UsbCable.h"

CUsbCable::CUsbCable() : m_thread([this] { Run(); }) {}

CUsbCable::~CUsbCable() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        m_stopRequested = true;
        m_jobs.clear();
    }
    m_wake.notify_all();
    m_thread.join();
    if (m_port) {
        m_port->ClosePort();
    }
}

void CUsbCable::Probe(std::vector<std::string> portNames, ProbeDone done) {
    Queue([this, names = std::move(portNames), done = std::move(done)] {
        const CUsbProbeResult result =
            ProbeUsbDevice(m_port, names, &m_stopRequested, m_probeAnswerMs);
        done(result);
    });
}

void CUsbCable::SetProbeAnswerWait(int ms) {
    m_probeAnswerMs = ms;
}

void CUsbCable::Exchange(int type, std::vector<uint8_t> payload, ExchangeDone done) {
    Queue([this, type, payload = std::move(payload), done = std::move(done)] {
        if (!m_port || !m_port->IsOpen()) {
            done(EExchange::NoTerminal, 0, {});
            return;
        }
        const int length = static_cast<int>(payload.size());
        if (m_port->SendPacket(type, payload.data(), length) != length + kFrameOverhead) {
            done(EExchange::SendFailed, 0, {});
            return;
        }
        PacketRxState rx;
        if (!m_port->ReceivePacket(rx, kAnswerTimeoutMs)) {
            done(EExchange::NoAnswer, 0, {});
            return;
        }
        done(EExchange::Answered, rx.type,
             std::vector<uint8_t>(rx.payload, rx.payload + rx.length));
    });
}

void CUsbCable::Queue(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping) {
            return;
        }
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void CUsbCable::Run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_stopping) {
                return;
            }
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job();
    }
}
