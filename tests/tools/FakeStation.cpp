/*
 * Plays the station's side of the terminal protocol on a loopback port. One thread runs Loop,
 * which accepts connections and passes received bytes through each connection's frame reader to
 * Handle; that records every frame and answers logins, fixes and firmware page requests through
 * Send. Tests call Send, Frames, ConnectionOf and SetImage from their own threads, so the shared
 * lists are guarded by m_mutex. The mutex is not recursive: code that calls Send or Handle must
 * have released it.
 */
#include "FakeStation.h"

#include "protocol/Packet.h"
#include "protocol/PacketTypes.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

CFakeStation::CFakeStation(std::set<uint32_t> serials, std::string passPhrase)
    : m_serials(std::move(serials)), m_passPhrase(std::move(passPhrase)) {
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Port 0 in the address asks the system for a free port. m_port stays 0 when any of these
    // calls fails.
    if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        ::listen(m_listenFd, 64) == 0 &&
        ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        m_port = ntohs(address.sin_port);
    }
    m_thread = std::thread([this] { Loop(); });
}

CFakeStation::~CFakeStation() {
    // The thread must have ended before the descriptors are closed and the list is read without
    // the lock.
    m_stop = true;
    m_thread.join();
    for (CConnection& c : m_connections) {
        ::close(c.fd);
    }
    ::close(m_listenFd);
}

void CFakeStation::SetImage(std::vector<uint8_t> image) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_image = std::move(image);
}

bool CFakeStation::Send(int connection, int type, const void* payload, int length) {
    CBufferSink frame;
    WritePacket(type, payload, length, frame);
    // Held during the send, so frames from the test and from the loop's thread cannot mix on one
    // connection.
    std::lock_guard<std::mutex> lock(m_mutex);
    for (CConnection& c : m_connections) {
        if (c.id == connection && c.fd >= 0) {
            return ::send(c.fd, frame.bytes.data(), frame.bytes.size(), MSG_NOSIGNAL) ==
                   static_cast<ssize_t>(frame.bytes.size());
        }
    }
    return false;
}

int CFakeStation::ConnectionOf(uint32_t serial) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_logins.find(serial);
    return found == m_logins.end() ? -1 : found->second;
}

std::vector<CStationFrame>
CFakeStation::Frames(const std::function<bool(const CStationFrame&)>& match) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<CStationFrame> out;
    for (const CStationFrame& frame : m_frames) {
        // An empty match takes every frame. match runs under the lock and must not call back into
        // the station.
        if (!match || match(frame)) {
            out.push_back(frame);
        }
    }
    return out;
}

void CFakeStation::Loop() {
    // The 10 ms limit on poll bounds how long the destructor waits for m_stop to be noticed.
    while (!m_stop) {
        std::vector<pollfd> fds{{m_listenFd, POLLIN, 0}};
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (const CConnection& c : m_connections) {
                // Closed connections stay in the list with fd -1, which poll skips, so entry i of
                // fds remains connection i - 1.
                fds.push_back({c.fd, static_cast<short>(c.fd >= 0 ? POLLIN : 0), 0});
            }
        }
        ::poll(fds.data(), fds.size(), 10);
        if (fds[0].revents & POLLIN) {
            Accept();
        }
        for (size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].revents != 0) {
                Receive(i - 1);
            }
        }
    }
}

void CFakeStation::Accept() {
    const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // Entries are only appended, so an id is also the index and is not reused after a disconnect.
    m_connections.push_back({fd, m_nextId++, std::make_unique<CFrameReader>()});
}

void CFakeStation::Receive(size_t index) {
    int fd;
    int id;
    CFrameReader* reader;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        CConnection& c = m_connections[index];
        fd = c.fd;
        id = c.id;
        // The pointer outlives the lock, because the reader is a heap object and no entry is
        // removed while the thread runs.
        reader = c.reader.get();
    }
    uint8_t chunk[4096];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        std::lock_guard<std::mutex> lock(m_mutex);
        ::close(fd);
        m_connections[index].fd = -1;
        return;
    }
    if (n < 0) {
        return;
    }
    // One read may hold part of a frame or several; the reader keeps its state between calls. No
    // lock is held here, as Handle takes it.
    reader->Feed(chunk, static_cast<size_t>(n),
                 [this, id](int type, const uint8_t* payload, int length) {
                     Handle(id, type, payload, length);
                 });
}

void CFakeStation::Handle(int connection, int type, const uint8_t* payload, int length) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Recorded before it is judged, so tests also see refused logins and types that get no
        // answer.
        m_frames.push_back({connection, type, std::vector<uint8_t>(payload, payload + length)});
    }
    const uint32_t fixAck = ACK_CODE_FIX;
    switch (type) {
    case PACKET_ID_AUTH: {
        xAuthInfo_t auth;
        if (!ReadRecord(payload, static_cast<size_t>(length), auth) ||
            m_serials.count(auth.serial) == 0 || PassPhraseOf(auth) != m_passPhrase) {
            return; // refused: no answer, as the station does
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Stored before the acknowledgement goes out, so a test that sees the terminal logged
            // in finds its connection. A later login of the same serial replaces it.
            m_logins[auth.serial] = connection;
        }
        const uint32_t code = ACK_CODE_AUTH;
        Send(connection, PACKET_ID_ACK, &code, 4);
        const uint8_t status[52] = {};
        Send(connection, PACKET_ID_FW_STATUS, status, sizeof status);
        const xDevCfgMsg_t read{};
        Send(connection, PACKET_ID_CONFIG, &read, sizeof read);
        const xGprsCfgMsg_t gprs{};
        Send(connection, PACKET_ID_GPRS_CONFIG, &gprs, sizeof gprs);
        const xRelays_t relays{RELAYS_REPORT, 0};
        Send(connection, PACKET_ID_RELAYS, &relays, sizeof relays);
        return;
    }
    case PACKET_ID_GPS_FIX:
    case PACKET_ID_GPS_FIX_LZF:
        Send(connection, PACKET_ID_ACK, &fixAck, 4);
        return;
    case PACKET_ID_ROM_FILE: {
        xRomFileHdr_t hdr;
        if (!ReadRecord(payload, static_cast<size_t>(length), hdr) ||
            hdr.command != ROM_CMD_REQUEST_PAGE) {
            return;
        }
        xRomFilePkt_t page{};
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Page 3 starts at 3 * kFirmwarePageSize. A page not wholly inside the image is still
            // answered, with its data left zero.
            const size_t offset = size_t{hdr.pageNum} * kFirmwarePageSize;
            page.hdr = {ROM_CMD_PAGE_DATA, 0,
                        static_cast<uint16_t>(m_image.size() / kFirmwarePageSize), hdr.pageNum};
            if (offset + kFirmwarePageSize <= m_image.size()) {
                std::memcpy(page.data, m_image.data() + offset, kFirmwarePageSize);
            }
        }
        Send(connection, PACKET_ID_ROM_FILE, &page, sizeof page);
        return;
    }
    default:
        return;
    }
}
