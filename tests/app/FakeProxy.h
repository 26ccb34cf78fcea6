// A proxy server for tests: listens on loopback, takes one station at a
// time and records every byte and frame the station sends. Nothing here
// waits: Poll() takes what has arrived, so tests call it from RunUntil
// while the station's window runs.
#pragma once

#include "protocol/FrameReader.h"

#include <cstdint>
#include <string>
#include <vector>

struct CProxyFrame {
    int type = -1;
    std::vector<uint8_t> payload;
};

class CFakeProxy {
public:
    // receiveBuffer above 0 keeps the socket's receive buffer near that size.
    explicit CFakeProxy(int receiveBuffer = 0);
    ~CFakeProxy();
    CFakeProxy(const CFakeProxy&) = delete;
    CFakeProxy& operator=(const CFakeProxy&) = delete;

    int Port() const { return m_port; }
    // Accepts a waiting station and reads what it has sent; reading stops
    // while Pause is on.
    void Poll();
    bool HasStation() const { return m_station >= 0; }
    // Number of stations accepted so far.
    int Accepted() const { return m_accepted; }
    // True once the station has closed the connection.
    bool StationClosed() const { return m_stationClosed; }
    // Queue bytes for the station, written as it takes them (here and in
    // Poll); false when no station is connected.
    bool Send(int type, const void* payload, int length);
    bool SendRaw(const void* data, size_t size);
    bool AllSent() const { return m_out.empty(); }
    // Closes the station's connection; the next one starts fresh records.
    void DropStation();
    // The marker before a check that no station connected: connects a socket
    // of its own and accepts until that one comes; true when no connection
    // came before it. A station connects as soon as it is told to, so its
    // connection would be queued ahead of the marker.
    bool NoStationBeforeMarker();
    // Stops accepting: connection attempts are refused from now on.
    void StopListening();
    void Pause(bool paused) { m_paused = paused; }

    std::vector<uint8_t> m_bytes;      // of the current connection
    std::vector<CProxyFrame> m_frames; // of the current connection

private:
    void FlushOut();

    int m_listener = -1;
    int m_station = -1;
    int m_port = 0;
    int m_accepted = 0;
    int m_receiveBuffer = 0;
    bool m_stationClosed = false;
    bool m_paused = false;
    CFrameReader m_reader;
    std::vector<uint8_t> m_out;
};

// The frame WritePacket makes of a payload.
std::vector<uint8_t> FrameBytes(int type, const void* payload, int length);
