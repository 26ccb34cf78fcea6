/*
 * Drives the client end of one loopback TCP connection. Connect opens the socket and hands its
 * descriptor to the frame reader, SendLogin writes one authentication frame, and the two waits
 * pull frames through that reader until a deadline. WaitLoginAck discards whatever is not the
 * login answer, while WaitClosed records the types it reads, so frames taken by the first are
 * absent from that record.
 */
#include "LoginTerminal.h"

#include "protocol/Clock.h"
#include "protocol/Packet.h"
#include "protocol/PacketTypes.h"
#include "protocol/Records.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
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
    m_reader.Attach(m_fd);
    return true;
}

bool CLoginTerminal::SendLogin(uint32_t serial, const std::string& passPhrase) {
    xAuthInfo_t auth = {};
    auth.serial = serial;
    auth.devType = 1;
    auth.fwVersion = 123;
    // A phrase longer than the field is cut; a shorter one is followed by the zeros of the
    // initializer.
    std::memcpy(auth.passPhrase, passPhrase.data(),
                std::min(passPhrase.size(), sizeof(auth.passPhrase)));
    CBufferSink sink;
    WritePacket(PACKET_ID_AUTH, &auth, sizeof(auth), sink);
    return send(m_fd, sink.bytes.data(), sink.bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(sink.bytes.size());
}

bool CLoginTerminal::WaitLoginAck(int timeoutMs) {
    const int64_t end = MonotonicMs() + timeoutMs;
    CFrame frame;
    // Each read gets only the time left: with 1000 ms allowed and 300 spent, the next may wait
    // 700.
    while (m_reader.Read(frame, static_cast<int>(end - MonotonicMs())) ==
           CSocketFrameReader::EResult::Frame) {
        if (frame.type == PACKET_ID_ACK && !frame.payload.empty() &&
            frame.payload[0] == ACK_CODE_AUTH) {
            return true;
        }
        if (MonotonicMs() >= end) {
            break;
        }
    }
    return false;
}

bool CLoginTerminal::WaitClosed(int timeoutMs) {
    const int64_t end = MonotonicMs() + timeoutMs;
    CFrame frame;
    while (!m_reader.Closed() && MonotonicMs() < end) {
        if (m_reader.Read(frame, static_cast<int>(end - MonotonicMs())) ==
            CSocketFrameReader::EResult::Frame) {
            m_typesBeforeClose.push_back(frame.type);
        }
    }
    return m_reader.Closed();
}

void CLoginTerminal::Close() {
    if (m_fd >= 0) {
        close(m_fd);
        // Makes a second Close, such as the destructor's, do nothing.
        m_fd = -1;
        m_reader.Attach(-1);
    }
}
