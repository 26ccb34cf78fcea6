// A small stand-in for the station's terminal server, enough to drive the
// simulator over loopback: it accepts terminals, acknowledges listed logins
// and fixes, asks what a station asks after a login, serves a firmware image
// page by page and records every frame it receives.
#pragma once

#include "protocol/FrameReader.h"
#include "protocol/Records.h"
#include "tests/support/Wait.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

struct CStationFrame {
    int connection; // accept order, from 0
    int type;
    std::vector<uint8_t> payload;
};

class CFakeStation {
public:
    // Logins of these serials with this pass phrase are acknowledged.
    CFakeStation(std::set<uint32_t> serials, std::string passPhrase);
    ~CFakeStation();

    int Port() const { return m_port; }
    // Sends one frame to a connection (accept order); false when it is gone.
    bool Send(int connection, int type, const void* payload, int length);
    // Connection of the latest login of a serial, -1 when none.
    int ConnectionOf(uint32_t serial);
    // Frames received so far that match.
    std::vector<CStationFrame> Frames(const std::function<bool(const CStationFrame&)>& match = {});
    // The image served on page requests (padded to whole pages by the caller).
    void SetImage(std::vector<uint8_t> image);

private:
    void Loop();
    void Accept();
    void Receive(size_t index);
    void Handle(int connection, int type, const uint8_t* payload, int length);

    struct CConnection {
        int fd;
        int id;
        std::unique_ptr<CFrameReader> reader; // used by the loop's thread only
    };

    const std::set<uint32_t> m_serials;
    const std::string m_passPhrase;
    int m_listenFd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex; // connections' fds, frames, logins, image
    std::vector<CConnection> m_connections;
    std::vector<CStationFrame> m_frames;
    std::map<uint32_t, int> m_logins;
    std::vector<uint8_t> m_image;
    int m_nextId = 0;
    std::thread m_thread;
};
