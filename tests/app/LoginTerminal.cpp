#include "LoginTerminal.h"

#include "protocol/FrameReader.h"

#include "protocol/Packet.h"
#include "protocol/PacketTypes.h"
#include "protocol/Records.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

CLoginTerminal::~CLoginTerminal() {
    Close();
}

bool CLoginTerminal::Connect(int port) {
    m_fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        Close();
        return false;
    }
    const int one = 1;
    setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    return true;
}

bool CLoginTerminal::SendLogin(uint32_t serial, const std::string& passPhrase) {
    xAuthInfo_t auth = {};
    auth.serial = serial;
    auth.devType = 1;
    auth.fwVersion = 123;
    std::memcpy(auth.passPhrase, passPhrase.data(),
                std::min(passPhrase.size(), sizeof(auth.passPhrase)));
    CBufferSink sink;
    WritePacket(PACKET_ID_AUTH, &auth, sizeof(auth), sink);
    return send(m_fd, sink.bytes.data(), sink.bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(sink.bytes.size());
}

bool CLoginTerminal::ReadExact(uint8_t* data, int count, int timeoutMs) {
    int got = 0;
    while (got < count) {
        pollfd pfd = {m_fd, POLLIN, 0};
        if (poll(&pfd, 1, timeoutMs) <= 0) {
            return false;
        }
        const ssize_t n = recv(m_fd, data + got, static_cast<size_t>(count - got), 0);
        if (n <= 0) {
            return false;
        }
        got += static_cast<int>(n);
    }
    return true;
}

int CLoginTerminal::ReadFrame(int timeoutMs, uint8_t* payload, int* length) {
    uint8_t header[kFrameHeaderSize];
    if (!ReadExact(header, kFrameHeaderSize, timeoutMs)) {
        return -2;
    }
    *length = header[6] | (header[7] << 8);
    if (*length > kMaxPayload || !ReadExact(payload, *length + 2, timeoutMs)) {
        return -2;
    }
    return header[5];
}

bool CLoginTerminal::WaitLoginAck(int timeoutMs) {
    uint8_t payload[kRxBufferSize];
    int length = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        const int type = ReadFrame(timeoutMs, payload, &length);
        if (type < 0) {
            return false;
        }
        if (type == PACKET_ID_ACK && length >= 1 && payload[0] == ACK_CODE_AUTH) {
            return true;
        }
    }
    return false;
}

bool CLoginTerminal::WaitClosed(int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    uint8_t buffer[512];
    CFrameReader reader;
    while (std::chrono::steady_clock::now() < end) {
        pollfd pfd = {m_fd, POLLIN, 0};
        if (poll(&pfd, 1, 50) <= 0) {
            continue;
        }
        const ssize_t n = recv(m_fd, buffer, sizeof(buffer), 0);
        if (n <= 0) {
            return true;
        }
        reader.Feed(buffer, static_cast<size_t>(n),
                    [this](int type, const uint8_t*, int) { m_typesBeforeClose.push_back(type); });
    }
    return false;
}

void CLoginTerminal::Close() {
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
}
