// A map tile server on loopback that stands in for the internet in window
// tests: it serves generated PNG tiles for "/Z/X/Y.png" and counts the
// requests, or misbehaves as a real server on a poor link can.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Called by the window test mains before the toolkit starts: every map of
// every test asks a closed loopback port for tiles (unless the environment
// names a server already), and keeps its tile cache in a folder of this test
// process, removed at exit. No test reaches the internet or the user's cache.
void UseOfflineTiles();

class CTileServer {
public:
    enum class Mode {
        Tiles,       // a PNG tile for every request
        NotFound,    // 404 for every request
        ServerError, // 500 for every request
        Garbage,     // 200 with bytes that are no image
        Never,       // reads the request and never answers
    };

    explicit CTileServer(Mode mode = Mode::Tiles);
    ~CTileServer();
    CTileServer(const CTileServer&) = delete;
    CTileServer& operator=(const CTileServer&) = delete;

    int Port() const { return m_port; }
    // The address template the station takes as its tile server setting.
    std::string UrlTemplate() const;
    void SetMode(Mode mode) { m_mode = mode; }

    int Requests() const { return m_requests; }
    // The paths asked for, in order ("/12/2287/1331.png").
    std::vector<std::string> Paths() const;
    std::string LastUserAgent() const;
    // Requests held open unanswered in Never mode.
    int HeldOpen() const { return m_heldOpen; }

    // The PNG served for one tile: a plain square whose colour depends on
    // the tile, never white.
    static std::string TilePng(int zoom, int x, int y);

private:
    void Serve();
    void Answer(int fd, const std::string& request, std::vector<int>* held);

    std::atomic<Mode> m_mode;
    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    int m_port = 0;
    std::atomic<int> m_requests{0};
    std::atomic<int> m_heldOpen{0};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_paths;
    std::string m_userAgent;
    std::thread m_thread;
};
