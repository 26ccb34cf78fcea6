// A tracking terminal for tests: connects over loopback and speaks frames.
#pragma once

#include "protocol/Records.h"
#include "protocol/SocketFrameReader.h"

#include <cstdint>
#include <string>
#include <vector>

struct CTestFrame : CFrame {
    uint32_t AckCode() const;
};

class CTestTerminal {
public:
    CTestTerminal() = default;
    ~CTestTerminal();
    CTestTerminal(const CTestTerminal&) = delete;
    CTestTerminal& operator=(const CTestTerminal&) = delete;

    // A receiveBuffer above 0 fixes the socket's receive buffer at about
    // that size, as a terminal's small modem buffer would.
    bool Connect(int port, int receiveBuffer = 0);
    void Close();
    bool Send(int type, const void* payload, int length);
    bool SendRaw(const void* data, size_t size);
    bool SendLogin(uint32_t serial, const std::string& passPhrase, uint16_t fwVersion = 123);
    bool SendFixes(const std::vector<xGpsFix_t>& fixes);
    // Reads the next frame; false when none came within timeoutMs or the
    // connection closed.
    bool Read(CTestFrame& frame, int timeoutMs);
    // Reads frames until one of this type (others are skipped).
    bool ReadType(int type, CTestFrame& frame, int timeoutMs);
    // Reads until the next ACK and returns its code, -1 when none came. With
    // a timeout of 0: whether one has already arrived.
    long ReadAck(int timeoutMs);
    // True when the station closes the connection within timeoutMs; the
    // types of the frames received meanwhile go to *types.
    bool WaitClosed(int timeoutMs, std::vector<int>* types = nullptr);
    bool IsConnected() const { return m_fd >= 0; }
    // The connection, for a test that drives the socket itself.
    int Fd() const { return m_fd; }

private:
    int m_fd = -1;
    CSocketFrameReader m_reader;
};

xGpsFix_t MakeFix(uint32_t time);
