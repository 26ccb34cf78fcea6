/*
 * Plays the proxy server's end of a loopback connection, using non-blocking sockets that are
 * driven from the caller's thread. Poll accepts a connection while none is held, pushes out queued
 * bytes, then drains what has arrived into a raw byte log and, through the frame reader, a list of
 * frames. Send wraps a payload in a frame and joins SendRaw, which appends to the same output
 * queue that Poll keeps writing. A connection closed by its peer still counts as held until
 * DropStation, so the next one is accepted only after that call.
 */
#include "FakeProxy.h"

#include "protocol/Packet.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

CFakeProxy::CFakeProxy(int receiveBuffer) : m_receiveBuffer(receiveBuffer) {
    m_listener = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Set before listen, because accepted sockets inherit the size and TCP settles its window
    // scaling during the handshake.
    if (m_receiveBuffer > 0) {
        setsockopt(m_listener, SOL_SOCKET, SO_RCVBUF, &m_receiveBuffer, sizeof m_receiveBuffer);
    }
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(m_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(m_listener, 4);
    fcntl(m_listener, F_SETFL, O_NONBLOCK);
    // sin_port was left 0, so bind chose a free port; asking the socket is how it becomes known.
    socklen_t len = sizeof addr;
    getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
}

CFakeProxy::~CFakeProxy() {
    DropStation();
    StopListening();
}

void CFakeProxy::Poll() {
    if (m_station < 0 && m_listener >= 0) {
        m_station = accept(m_listener, nullptr, nullptr);
        if (m_station >= 0) {
            ++m_accepted;
            m_stationClosed = false;
            fcntl(m_station, F_SETFL, O_NONBLOCK);
        }
    }
    FlushOut();
    while (m_station >= 0 && !m_paused && !m_stationClosed) {
        uint8_t chunk[4096];
        const ssize_t got = recv(m_station, chunk, sizeof chunk, 0);
        // 0 is the peer's orderly close. The three excepted errors only mean that nothing was read
        // this time, so they end the loop and leave the connection open.
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            m_stationClosed = true;
        }
        if (got <= 0) {
            break;
        }
        m_bytes.insert(m_bytes.end(), chunk, chunk + got);
        m_reader.Feed(chunk, static_cast<size_t>(got),
                      [this](int type, const uint8_t* payload, int length) {
                          m_frames.push_back({type, {payload, payload + length}});
                      });
    }
}

bool CFakeProxy::Send(int type, const void* payload, int length) {
    const std::vector<uint8_t> frame = FrameBytes(type, payload, length);
    return SendRaw(frame.data(), frame.size());
}

bool CFakeProxy::SendRaw(const void* data, size_t size) {
    if (m_station < 0) {
        return false;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    m_out.insert(m_out.end(), bytes, bytes + size);
    FlushOut();
    return true;
}

void CFakeProxy::FlushOut() {
    while (!m_out.empty() && m_station >= 0) {
        const ssize_t sent = send(m_station, m_out.data(), m_out.size(), MSG_NOSIGNAL);
        if (sent <= 0) {
            return; // the station reads on the thread that runs this; Poll goes on
        }
        // A short write keeps the rest in order: with 10 bytes queued and 4 taken, the last 6 wait
        // for the next pass.
        m_out.erase(m_out.begin(), m_out.begin() + sent);
    }
}

void CFakeProxy::DropStation() {
    if (m_station >= 0) {
        close(m_station);
    }
    m_station = -1;
    m_out.clear();
    m_bytes.clear();
    m_frames.clear();
    // Drops a half-read frame, which would otherwise be joined to the next connection's first
    // bytes.
    m_reader.Reset();
}

bool CFakeProxy::NoStationBeforeMarker() {
    if (m_listener < 0) {
        return true;
    }
    const int marker = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(m_port));
    bool none = connect(marker, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    socklen_t len = sizeof addr;
    getsockname(marker, reinterpret_cast<sockaddr*>(&addr), &len);
    const uint16_t markerPort = addr.sin_port;
    // The listener does not block; the marker is queued already, as its
    // connect returned.
    while (none) {
        sockaddr_in peer = {};
        socklen_t peerLen = sizeof peer;
        const int accepted = accept(m_listener, reinterpret_cast<sockaddr*>(&peer), &peerLen);
        if (accepted < 0) {
            none = false;
            break;
        }
        close(accepted);
        // Both ports are in network byte order, so they compare without conversion. The first
        // connection accepted settles the answer.
        if (peer.sin_port == markerPort) {
            break;
        }
        none = false;
    }
    close(marker);
    return none;
}

void CFakeProxy::StopListening() {
    if (m_listener >= 0) {
        close(m_listener);
    }
    m_listener = -1;
}

std::vector<uint8_t> FrameBytes(int type, const void* payload, int length) {
    CBufferSink sink;
    WritePacket(type, payload, length, sink);
    return sink.bytes;
}
