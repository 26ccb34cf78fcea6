/*
 * Serves generated map tiles over HTTP from a single thread, and can be switched to errors,
 * garbage or silence. The constructor binds a loopback port chosen by the system and starts Serve,
 * which polls the wake pipe, the listening socket and the clients, and passes each complete
 * request head to Answer. Answer records the request, then replies and closes, or parks the
 * connection. Paths and user agent are shared with the test under m_mutex, while mode and counters
 * are atomic. The destructor wakes the thread through the pipe and joins it before closing the
 * descriptors.
 */
#include "TileServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>

namespace {
constexpr int kTileSize = 256;

// PNG numbers are big-endian: 256 becomes the bytes 00 00 01 00.
void PutU32(std::string* out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out->push_back(static_cast<char>((value >> shift) & 0xFF));
    }
}

// The length counts the data alone, while the checksum covers type and data, so those two are
// joined first. An empty chunk such as IEND still has its length of 0 and a checksum.
void PutChunk(std::string* png, const char* type, const std::string& data) {
    PutU32(png, static_cast<uint32_t>(data.size()));
    std::string typed = std::string(type, 4) + data;
    png->append(typed);
    PutU32(png, static_cast<uint32_t>(
                    crc32(0, reinterpret_cast<const Bytef*>(typed.data()), typed.size())));
}

void SendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // send may take only part of a tile, hence the loop. MSG_NOSIGNAL turns a closed peer into
        // an error return instead of a SIGPIPE that would end the test process.
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return; // the client went away; nothing to tell it
        }
        sent += static_cast<size_t>(n);
    }
}

std::string Response(const char* status, const std::string& type, const std::string& body) {
    std::ostringstream head;
    head << "HTTP/1.1 " << status << "\r\nContent-Type: " << type
         << "\r\nContent-Length: " << body.size() << "\r\nConnection: close\r\n\r\n";
    return head.str() + body;
}

std::string HeaderValue(const std::string& request, const std::string& name) {
    std::istringstream lines(request);
    std::string line;
    while (std::getline(lines, line)) {
        // Header names match in any letter case. The colon check keeps a longer name with the same
        // beginning from matching.
        if (line.size() > name.size() + 1 &&
            strncasecmp(line.c_str(), name.c_str(), name.size()) == 0 && line[name.size()] == ':') {
            std::string value = line.substr(name.size() + 1);
            while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) {
                value.pop_back();
            }
            return value.substr(value.find_first_not_of(' '));
        }
    }
    return std::string();
}
} // namespace

void UseOfflineTiles() {
    // The final 0 keeps a server already named in the environment; the cache folder below is
    // replaced regardless, through the 1.
    setenv("KOVRIN_TILE_SERVER", "http://127.0.0.1:1/{z}/{x}/{y}.png", 0);
    // Static, so that the exit handler can reach it without a capture. mkdtemp writes the real
    // name over the X's, and the handler, registered after the string was built, runs before it is
    // destroyed.
    static std::string cache =
        (std::filesystem::temp_directory_path() / "kovrin-tiles-XXXXXX").string();
    if (mkdtemp(&cache[0]) == nullptr) {
        std::perror("tile cache folder");
        return;
    }
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(cache, ignored);
    });
}

// For coordinates from 0 up each colour part lies between 40 and 189, so no tile is white. Tile
// 12/2287/1331 gets red 40 + 11 = 51, green 40 + 107 = 147 and blue 40 + 72 = 112.
std::string CTileServer::TilePng(int zoom, int x, int y) {
    const unsigned char red = static_cast<unsigned char>(40 + (x * 53) % 150);
    const unsigned char green = static_cast<unsigned char>(40 + (y * 97) % 150);
    const unsigned char blue = static_cast<unsigned char>(40 + (zoom * 31) % 150);
    std::string rows;
    for (int row = 0; row < kTileSize; ++row) {
        // Each PNG row starts with a filter byte, so the raw image is 256 * (1 + 3 * 256) = 196864
        // bytes.
        rows.push_back('\0'); // no filter
        for (int column = 0; column < kTileSize; ++column) {
            rows.push_back(static_cast<char>(red));
            rows.push_back(static_cast<char>(green));
            rows.push_back(static_cast<char>(blue));
        }
    }
    // packedSize goes in as the room available and comes back as the size used, to which the
    // buffer is then cut.
    uLongf packedSize = compressBound(rows.size());
    std::string packed(packedSize, '\0');
    compress(reinterpret_cast<Bytef*>(&packed[0]), &packedSize,
             reinterpret_cast<const Bytef*>(rows.data()), rows.size());
    packed.resize(packedSize);

    std::string header;
    PutU32(&header, kTileSize);
    PutU32(&header, kTileSize);
    // The explicit length is needed because the text contains zero bytes, at which a plain C
    // string would end.
    header += std::string("\x08\x02\x00\x00\x00", 5); // 8-bit RGB
    std::string png("\x89PNG\r\n\x1a\n", 8);
    PutChunk(&png, "IHDR", header);
    PutChunk(&png, "IDAT", packed);
    PutChunk(&png, "IEND", std::string());
    return png;
}

CTileServer::CTileServer(Mode mode) : m_mode(mode) {
    m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The address has port 0, so the system picks a free one and getsockname reads it back. After
    // a failure the port stays 0 and no thread runs.
    if (m_listen < 0 || bind(m_listen, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(m_listen, 64) != 0 ||
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        pipe2(m_wake, O_CLOEXEC) != 0) {
        std::perror("tile server");
        return;
    }
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { Serve(); });
}

CTileServer::~CTileServer() {
    if (m_thread.joinable()) {
        const char stop = 's';
        (void)!write(m_wake[1], &stop, 1);
        m_thread.join();
    }
    for (int fd : {m_listen, m_wake[0], m_wake[1]}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

std::string CTileServer::UrlTemplate() const {
    return "http://127.0.0.1:" + std::to_string(m_port) + "/{z}/{x}/{y}.png";
}

std::vector<std::string> CTileServer::Paths() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_paths;
}

std::string CTileServer::LastUserAgent() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_userAgent;
}

void CTileServer::Serve() {
    std::map<int, std::string> reading; // client fd -> bytes so far
    std::vector<int> held;
    for (;;) {
        std::vector<pollfd> fds = {{m_wake[0], POLLIN, 0}, {m_listen, POLLIN, 0}};
        // Clients follow the two fixed entries, so they start at index 2. The list is rebuilt each
        // round as clients come and go.
        for (const auto& [fd, bytes] : reading) {
            fds.push_back({fd, POLLIN, 0});
        }
        if (poll(fds.data(), fds.size(), -1) < 0) {
            continue;
        }
        if (fds[0].revents != 0) {
            break;
        }
        if (fds[1].revents & POLLIN) {
            const int client = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                // Only creates an empty entry; the new client is polled from the next round on.
                reading[client];
            }
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            if (fds[i].revents == 0) {
                continue;
            }
            const int fd = fds[i].fd;
            char buffer[4096];
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                close(fd);
                reading.erase(fd);
                continue;
            }
            std::string& bytes = reading[fd];
            bytes.append(buffer, static_cast<size_t>(n));
            if (bytes.find("\r\n\r\n") != std::string::npos) {
                // Copied because bytes refers into the map entry erased next. From here the
                // descriptor belongs to Answer, which closes it or adds it to held.
                const std::string request = bytes;
                reading.erase(fd);
                Answer(fd, request, &held);
            }
        }
    }
    for (const auto& [fd, bytes] : reading) {
        close(fd);
    }
    for (int fd : held) {
        close(fd);
    }
}

void CTileServer::Answer(int fd, const std::string& request, std::vector<int>* held) {
    // In "GET /12/2287/1331.png HTTP/1.1" the path starts at 4 and the next space is at 21, which
    // gives 17 characters.
    const size_t pathStart = request.find(' ') + 1;
    const std::string path = request.substr(pathStart, request.find(' ', pathStart) - pathStart);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_paths.push_back(path);
        m_userAgent = HeaderValue(request, "User-Agent");
    }
    // Counted after the path is stored, so a test that has seen the count finds the path in
    // Paths().
    ++m_requests;
    switch (m_mode.load()) {
    case Mode::Tiles: {
        int zoom = 0, x = 0, y = 0;
        // A path without three numbers, such as "/style.json", gets a 404 in this mode too.
        if (std::sscanf(path.c_str(), "/%d/%d/%d.png", &zoom, &x, &y) == 3) {
            SendAll(fd, Response("200 OK", "image/png", TilePng(zoom, x, y)));
        } else {
            SendAll(fd, Response("404 Not Found", "text/plain", "no such tile\n"));
        }
        break;
    }
    case Mode::NotFound:
        SendAll(fd, Response("404 Not Found", "text/plain", "no such tile\n"));
        break;
    case Mode::ServerError:
        SendAll(fd, Response("500 Internal Server Error", "text/plain", "broken\n"));
        break;
    case Mode::Garbage:
        SendAll(fd, Response("200 OK", "image/png", std::string(700, '\x5a') + "<html>"));
        break;
    case Mode::Never:
        held->push_back(fd);
        ++m_heldOpen;
        // Returns past the close below, so the client keeps waiting until Serve ends and closes
        // the held connections.
        return;
    }
    close(fd);
}
