/*
 * Carries whole frames over a serial device chosen by port number. Sending builds the complete
 * frame in memory first and then writes it in pieces; receiving feeds raw chunks to the frame
 * reader until its callback delivers a frame. A port has to be opened before receiving, as the
 * first successful open allocates the buffer that received payloads point into.
 */
#include "control/SerialPort.h"

#include "protocol/Log.h"

#include <chrono>
#include <cstring>

namespace {
// Without a frame after this many bytes the device sends something else.
constexpr int kFloodBytes = 2 * kRxBufferSize;
// A frame of the largest size takes about 130 ms at 115200 baud.
constexpr int kFrameTimeMs = 200;
} // namespace

int CSerialPort::OpenPort(int n) {
    if (n <= 0 || n > static_cast<int>(m_portNames.size())) {
        return -1;
    }
    // Opening closes the device held before, so a failure here leaves no port open, while
    // m_portNumber still names the last one that did open.
    if (m_device.Open(m_portNames[static_cast<size_t>(n - 1)]) != 0) {
        return -1;
    }
    m_portNumber = n;
    if (!m_rxBuff) {
        m_rxBuff = std::make_unique<uint8_t[]>(kRxBufferSize);
        LogMessage("m_rxBuff= 0x%lX", reinterpret_cast<unsigned long>(m_rxBuff.get()));
    }
    return 0;
}

bool CSerialPort::ClosePort() {
    m_device.Close();
    return true;
}

int CSerialPort::SendPacket(int type, const void* data, int length) {
    if (data == nullptr || length <= 0 || length > kMaxPayload) {
        return 0;
    }
    CBufferSink frame;
    WritePacket(type, data, length, frame);
    const uint8_t* header = frame.bytes.data();
    // The two CRC bytes follow the payload in the built frame. A 32-byte payload therefore counts
    // 42 bytes when all three writes succeed.
    const uint8_t* trailer = header + kFrameHeaderSize + length;

    const int sentHeader = m_device.Write(header, kFrameHeaderSize);
    if (sentHeader <= 0) {
        return 0;
    }
    const int sentPayload = m_device.Write(data, static_cast<size_t>(length));
    if (sentPayload <= 0) {
        return sentHeader;
    }
    const int sentCrc = m_device.Write(trailer, 2);
    return sentHeader + sentPayload + (sentCrc > 0 ? sentCrc : 0);
}

bool CSerialPort::ReceivePacket(PacketRxState& rx, int timeoutMs) {
    rx = PacketRxState();
    m_reader.Reset();
    if (!m_rxBuff || !IsOpen()) {
        return false;
    }
    // The timeout alone bounds only a single read, so a device that keeps sending a little could
    // hold the loop forever. With timeoutMs 1000 this limit is 2200 ms, checked after each read
    // that brought no frame.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(2 * timeoutMs + kFrameTimeMs);
    uint8_t chunk[kRxBufferSize];
    int received = 0;
    while (rx.state != eRX_DONE) {
        const int got = m_device.Read(chunk, static_cast<size_t>(m_reader.Wanted()), timeoutMs);
        if (got <= 0) {
            return false;
        }
        LogMessage("received %d bytes", got);
        m_reader.Feed(chunk, static_cast<size_t>(got),
                      [&](int type, const uint8_t* payload, int length) {
                          // rx.payload points into this shared buffer, so it holds good only until
                          // the next frame is received.
                          std::memcpy(m_rxBuff.get(), payload, static_cast<size_t>(length));
                          rx.type = type;
                          rx.length = static_cast<uint16_t>(length);
                          rx.payload = m_rxBuff.get();
                          rx.state = eRX_DONE;
                      });
        received += got;
        if (rx.state != eRX_DONE &&
            (received > kFloodBytes || std::chrono::steady_clock::now() > deadline)) {
            LogMessage("No frame in %d bytes from com%d; reading stopped", received, m_portNumber);
            return false;
        }
    }
    LogMessage("Received pkt %d", rx.type);
    return true;
}
