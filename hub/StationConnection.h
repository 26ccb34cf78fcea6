// One station connected to the proxy server: its socket, its frame reader
// and its bounded queue of reports. A station sees nothing until its
// CMD_HELLO has been accepted. Not locked itself: the hub's mutex guards
// the queue and the flags, the reader is used by the hub's thread alone.
#pragma once

#include "hub/StationImage.h"
#include "protocol/FrameReader.h"
#include "server/Outbox.h"

#include <cstdint>
#include <string>

class CStationConnection {
public:
    CStationConnection(int fd, std::string peer, size_t bufferBytes);
    ~CStationConnection();
    CStationConnection(const CStationConnection&) = delete;
    CStationConnection& operator=(const CStationConnection&) = delete;

    // Queues a whole frame; a frame that does not fit cuts the station
    // off (it has fallen too far behind), and false is returned.
    bool Queue(const uint8_t* frame, size_t size);
    // Sends what the socket takes now; false when the connection failed.
    bool Flush();
    // True when queued reports have not moved for longer than timeoutMs;
    // now is a monotonic millisecond reading.
    bool Stalled(int64_t now, int timeoutMs);
    bool WantsToWrite() const { return !m_outbox.Empty(); }

    int Fd() const { return m_fd; }
    // When it connected, in monotonic milliseconds.
    int64_t ConnectedAt() const { return m_connectedAt; }
    const std::string& Peer() const { return m_peer; }
    CFrameReader& Reader() { return m_reader; }
    CStationImage& Image() { return m_image; }

    // Marks the connection to be dropped by the hub's thread; the first
    // reason stays. cutOff: the proxy ends it, not the station.
    void Close(const std::string& reason, bool cutOff);

    bool m_admitted = false; // its CMD_HELLO carried the right key
    bool m_closing = false;
    bool m_cutOff = false;
    std::string m_closeReason;

private:
    int m_fd;
    std::string m_peer;
    int64_t m_connectedAt;
    CFrameReader m_reader;
    COutbox m_outbox;
    int64_t m_stalledSince = 0; // since when queued reports have not moved; 0 = not watched
    CStationImage m_image;
};
