// The USB cable link to one terminal: serial port n (1 to 40) opened under
// the device name the port-name setting gives it, frames written as three
// writes and read back through the frame reader.
//
// Used by one thread at a time: whoever holds the object.
#pragma once

#include "control/SerialDevice.h"
#include "protocol/FrameReader.h"

#include <memory>
#include <string>
#include <vector>

class CSerialPort {
public:
    // portNames[n - 1] is the device of port n.
    explicit CSerialPort(std::vector<std::string> portNames) : m_portNames(std::move(portNames)) {}

    void SetPortNames(std::vector<std::string> portNames) { m_portNames = std::move(portNames); }
    // -1 when n has no device name or the open fails, otherwise 0.
    int OpenPort(int n);
    bool ClosePort();
    bool IsOpen() const { return m_device.IsOpen(); }
    bool SetBaudRate(int baud) { return m_device.SetBaudRate(baud); }
    // The bytes written: 0 when data is null or length is 0 (nothing
    // written), length + 10 for a whole frame, less when a write failed.
    int SendPacket(int type, const void* data, int length);
    // One complete frame into m_rxBuff: rx then holds its type, length and
    // payload. False when a read brought nothing within timeoutMs, or when
    // no frame came out of what a flooding or dribbling device sent within
    // a bound of its own.
    bool ReceivePacket(PacketRxState& rx, int timeoutMs);

    std::unique_ptr<uint8_t[]> m_rxBuff; // kRxBufferSize bytes once a port opened
    int m_portNumber = 0;                // port last opened, 0 before any

private:
    std::vector<std::string> m_portNames;
    CSerialDevice m_device;
    CFrameReader m_reader;
};
