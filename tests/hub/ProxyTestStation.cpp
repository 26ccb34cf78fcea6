/*
 * Connects to the proxy on loopback, greets it with a key, and then lets a reader thread cut the
 * incoming bytes into frames. Each frame is recorded for the tests and then passed to the report
 * handling, which updates the registry and events and may answer through Send. Send can therefore
 * run on the reader's thread and the test's at once, and m_sendMutex keeps their frames from
 * mixing. m_mutex guards the recorded frames.
 */
#include "ProxyTestStation.h"

#include "protocol/FrameReader.h"
#include "protocol/Packet.h"
#include "protocol/PacketTypes.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

CProxyTestStation::CProxyTestStation(int port, const std::string& key, bool reading)
    : m_reports(m_registry, m_events, [this](int type, const void* payload, int length) {
          return Send(type, payload, length);
      }) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (!reading) {
        // Set before connect, so the small window applies from the start; the system raises 1 to
        // its own minimum.
        const int smallest = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &smallest, sizeof smallest);
    }
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(m_fd);
        // After a failed connect Send returns false and Closed returns true, with no reader
        // started.
        m_fd = -1;
        m_closed = true;
        return;
    }
    xProxyHello_t hello = {};
    hello.magic = kProxyHelloMagic;
    SetTextField(hello.key, key);
    Send(CMD_HELLO, &hello, sizeof hello);
    // Without a reader nothing notices the proxy closing, so Closed stays false for such a
    // station.
    if (reading) {
        m_thread = std::thread([this] { Read(); });
    }
}

CProxyTestStation::~CProxyTestStation() {
    // The reader sees this within about 20 ms when idle, and is joined before its descriptor is
    // closed.
    m_stop = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

bool CProxyTestStation::Send(int type, const void* payload, int length) {
    CBufferSink sink;
    WritePacket(type, payload, length, sink);
    std::lock_guard<std::mutex> lock(m_sendMutex);
    return m_fd >= 0 && ::send(m_fd, sink.bytes.data(), sink.bytes.size(), MSG_NOSIGNAL) ==
                            static_cast<ssize_t>(sink.bytes.size());
}

bool CProxyTestStation::SendSlot(int type, int slot, int length) {
    // The longest slot request, CMD_GET_CONFIG: the slot, then zeros.
    xProxyGetConfig_t request = {};
    request.slot = static_cast<uint32_t>(slot);
    // A shorter length sends just the front of the record, so 4 gives the slot alone; a longer one
    // is refused.
    return length <= static_cast<int>(sizeof request) && Send(type, &request, length);
}

bool CProxyTestStation::Upload(int slot, const std::vector<uint8_t>& image) {
    for (size_t offset = 0; offset < image.size(); offset += kProxyImageChunk) {
        const size_t count = std::min<size_t>(kProxyImageChunk, image.size() - offset);
        std::vector<uint8_t> piece(sizeof(xProxyFwImageHdr_t) + count);
        // Each piece repeats the total size and gives its own offset; the last may be shorter.
        const xProxyFwImageHdr_t header = {static_cast<uint32_t>(slot),
                                           static_cast<uint32_t>(offset),
                                           static_cast<uint32_t>(image.size())};
        std::memcpy(piece.data(), &header, sizeof header);
        std::memcpy(piece.data() + sizeof header, image.data() + offset, count);
        if (!Send(CMD_FW_IMAGE, piece.data(), static_cast<int>(piece.size()))) {
            return false;
        }
    }
    return SendSlot(CMD_FW_UPLOAD, slot, sizeof(xProxySlotCmd_t));
}

int CProxyTestStation::SlotOf(uint32_t serial) {
    CClientDeviceItem item;
    return m_registry.CopyItemOfSerial(serial, item) ? item.m_index : -1;
}

int CProxyTestStation::Received(int type) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A type not yet received is added with count 0.
    return m_counts[type];
}

std::vector<uint8_t> CProxyTestStation::Last(int type) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_last[type];
}

bool CProxyTestStation::SawText(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::any_of(m_payloads.begin(), m_payloads.end(), [&](const std::vector<uint8_t>& p) {
        return std::search(p.begin(), p.end(), text.begin(), text.end()) != p.end();
    });
}

void CProxyTestStation::Read() {
    CFrameReader reader;
    uint8_t chunk[4096];
    while (!m_stop) {
        pollfd fd = {m_fd, POLLIN, 0};
        if (::poll(&fd, 1, 20) <= 0) {
            continue;
        }
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            m_closed = true;
            return;
        }
        reader.Feed(chunk, static_cast<size_t>(n),
                    [this](int type, const uint8_t* payload, int length) {
                        {
                            // Recorded before handling, so a test that sees the registry change
                            // finds the frame counted already. The lock ends before Handle, which
                            // may send an answer.
                            std::lock_guard<std::mutex> lock(m_mutex);
                            m_counts[type]++;
                            m_last[type].assign(payload, payload + length);
                            m_payloads.push_back(m_last[type]);
                        }
                        m_reports.Handle(type, payload, length);
                    });
    }
}
