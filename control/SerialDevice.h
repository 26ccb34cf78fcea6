// A serial device opened by name through termios: the few operations the
// USB cable link needs. Opening takes an exclusive flock on the device, so
// two stations (or a station and another program that also locks) never
// share a cable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CSerialDevice {
public:
    CSerialDevice() = default;
    ~CSerialDevice() { Close(); }
    CSerialDevice(const CSerialDevice&) = delete;
    CSerialDevice& operator=(const CSerialDevice&) = delete;

    // Opens with the default line settings: 19200 baud, 8 data bits, no
    // parity, 1 stop bit, no flow control, DTR and RTS on. Returns 0, or -1
    // when the device cannot be opened, is no terminal device or is locked.
    int Open(const std::string& name);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    // One of the usual rates (9600 to 230400); false for others or on failure.
    bool SetBaudRate(int baud);
    // Returns the number of bytes written, or -1. Waits at most timeoutMs
    // for a device that does not take its bytes.
    int Write(const void* data, size_t count, int timeoutMs = 1000);
    // Reads until count bytes have come or timeoutMs has passed since the
    // call began; returns the number read (0 when none came, or the device
    // is gone).
    int Read(void* buffer, size_t count, int timeoutMs);

private:
    int m_fd = -1;
};
