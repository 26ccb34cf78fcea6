// A terminal reduced to what the window tests need: it connects over
// loopback, logs in and waits for the station to answer or hang up.
#pragma once

#include "protocol/SocketFrameReader.h"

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
    int m_fd = -1;
    CSocketFrameReader m_reader;
    std::vector<int> m_typesBeforeClose;
};
