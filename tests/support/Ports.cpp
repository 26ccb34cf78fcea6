/*
 * Finds a port by trying to bind the candidates from 10000 up to the ephemeral range, wrapping
 * round once; 0 means none was free.
 */
#include "Ports.h"

#include <arpa/inet.h>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kLowestPort = 10000;

int EphemeralRangeStart() {
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0;
    // An unreadable file leaves low at 0, and a range starting at 11000 or below leaves little
    // room; both fall back to 32768.
    return range >> low && low > kLowestPort + 1000 ? low : 32768;
}

bool NothingBoundTo(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool free =
        fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) {
        close(fd);
    }
    return free;
}

} // namespace

int UnassignedPort() {
    static int calls = 0;
    const int span = EphemeralRangeStart() - kLowestPort;
    // With process id 1000 and a span of 22768, the first call starts at port 28504 and the second
    // at 28535.
    const int start = static_cast<int>((static_cast<long>(getpid()) * 7919 + calls++ * 31) % span);
    for (int step = 0; step < span; ++step) {
        const int port = kLowestPort + (start + step) % span;
        if (NothingBoundTo(port)) {
            return port;
        }
    }
    return 0;
}
