// The USB cable link to a terminal. Until the serial link is built this
// object only records that no port is open, which is all start-up and exit
// rely on.
#pragma once

class CSerialPort {
public:
    bool IsOpen() const { return m_open; }
    void Close() { m_open = false; }

private:
    bool m_open = false;
};
