// A terminal reduced to what the window tests need: it connects over
// loopback, logs in and waits for the station to answer or hang up.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CLoginTerminal {
public:
    CLoginTerminal() = default;
    ~CLoginTerminal();
    CLoginTerminal(const CLoginTerminal&) = delete;
    CLoginTerminal& operator=(const CLoginTerminal&) = delete;

    bool Connect(int port);
    bool SendLogin(uint32_t serial, const std::string& passPhrase);
    // Reads frames until the login ACK; false when none came in time.
    bool WaitLoginAck(int timeoutMs);
    // True when the station closed the connection within timeoutMs.
    bool WaitClosed(int timeoutMs);
    // Types of the frames WaitClosed read before the connection closed.
    const std::vector<int>& TypesBeforeClose() const { return m_typesBeforeClose; }
    void Close();

private:
    // Next frame's type, -1 on timeout, -2 when the connection closed.
    int ReadFrame(int timeoutMs, uint8_t* payload, int* length);
    bool ReadExact(uint8_t* data, int count, int timeoutMs);

    int m_fd = -1;
    std::vector<int> m_typesBeforeClose;
};
