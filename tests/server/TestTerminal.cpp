/*
 * Plays the terminal's end of a loopback TCP connection for the server tests. Outgoing frames are
 * built in memory by WritePacket and then written to the socket; incoming ones come from m_reader,
 * which Connect attaches to the socket and Close detaches. ReadType, ReadAck and WaitClosed are
 * all built on Read and consume what they pass over, so a frame skipped by one call is not seen by
 * a later one.
 */
#include "TestTerminal.h"

#include "protocol/Packet.h"
#include "protocol/PacketTypes.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The steady clock keeps the deadlines right when the system time is changed.
int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

// A payload shorter than four bytes gives 0. The bytes are taken in host order: 10 00 00 00 reads
// as 16 on a little-endian machine.
uint32_t CTestFrame::AckCode() const {
    uint32_t code = 0;
    if (payload.size() >= 4) {
        std::memcpy(&code, payload.data(), 4);
    }
    return code;
}

// The fix follows from its time alone, so tests can tell fixes apart by it. The latitude repeats
// every 100 (times 1 and 101 both give 54.501), but the distance does not.
xGpsFix_t MakeFix(uint32_t time) {
    xGpsFix_t fix = {};
    fix.time = time;
    fix.latitude = 54.5f + static_cast<float>(time % 100) / 1000.0f;
    fix.longitude = 18.25f;
    fix.altitude = 12.0f;
    fix.velocity = 3.5f;
    fix.distance = static_cast<float>(time);
    return fix;
}

CTestTerminal::~CTestTerminal() {
    Close();
}

bool CTestTerminal::Connect(int port, int receiveBuffer) {
    Close();
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Set before connect, because TCP agrees on its window scaling while the connection is being
    // set up.
    if (m_fd >= 0 && receiveBuffer > 0) {
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (m_fd < 0 || ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        Close();
        return false;
    }
    m_reader.Attach(m_fd);
    return true;
}

void CTestTerminal::Close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
        m_reader.Attach(-1);
    }
}

bool CTestTerminal::SendRaw(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a connection
        // closed by the peer into an error return instead of a SIGPIPE that would end the test
        // process.
        const ssize_t n = ::send(m_fd, bytes, size, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool CTestTerminal::Send(int type, const void* payload, int length) {
    CBufferSink sink;
    if (WritePacket(type, payload, length, sink) < 0) {
        return false;
    }
    return SendRaw(sink.bytes.data(), sink.bytes.size());
}

bool CTestTerminal::SendLogin(uint32_t serial, const std::string& passPhrase, uint16_t fwVersion) {
    xAuthInfo_t auth = {};
    auth.serial = serial;
    auth.devType = 3;
    auth.fwVersion = fwVersion;
    // A longer pass phrase is cut to the field; one that fills it has no terminating zero.
    std::memcpy(auth.passPhrase, passPhrase.data(),
                passPhrase.size() < sizeof auth.passPhrase ? passPhrase.size()
                                                           : sizeof auth.passPhrase);
    return Send(PACKET_ID_AUTH, &auth, sizeof auth);
}

bool CTestTerminal::SendFixes(const std::vector<xGpsFix_t>& fixes) {
    return Send(PACKET_ID_GPS_FIX, fixes.data(),
                static_cast<int>(fixes.size() * sizeof(xGpsFix_t)));
}

// False means either a timeout or a closed connection.
bool CTestTerminal::Read(CTestFrame& frame, int timeoutMs) {
    return m_reader.Read(frame, timeoutMs) == CSocketFrameReader::EResult::Frame;
}

bool CTestTerminal::ReadType(int type, CTestFrame& frame, int timeoutMs) {
    // Frames that have arrived are always looked at, so with a timeout of 0
    // this tells whether such a frame is already there.
    const int64_t deadline = NowMs() + timeoutMs;
    // One deadline covers all the frames, so unwanted ones do not extend the wait.
    while (Read(frame, static_cast<int>(std::max<int64_t>(deadline - NowMs(), 0)))) {
        if (frame.type == type) {
            return true;
        }
    }
    return false;
}

// Returns -1 when no ACK came in time.
long CTestTerminal::ReadAck(int timeoutMs) {
    CTestFrame frame;
    if (!ReadType(PACKET_ID_ACK, frame, timeoutMs)) {
        return -1;
    }
    return frame.AckCode();
}

// Returns true only if the connection was seen to close; with a timeout of 0 nothing is read.
bool CTestTerminal::WaitClosed(int timeoutMs, std::vector<int>* types) {
    const int64_t deadline = NowMs() + timeoutMs;
    CTestFrame frame;
    while (!m_reader.Closed() && NowMs() < deadline) {
        if (Read(frame, static_cast<int>(deadline - NowMs())) && types != nullptr) {
            types->push_back(frame.type);
        }
    }
    return m_reader.Closed();
}
