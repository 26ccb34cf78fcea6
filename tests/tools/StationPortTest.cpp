// kovrin_proxy's station port under an open-file limit: connections that
// never greet cannot keep a station out, running out of descriptors is
// said once and outlived, and more slots than the limit allows are refused.
#include "ProgramProcess.h"
#include "protocol/Packet.h"
#include "protocol/PacketTypes.h"
#include "protocol/Records.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Starts kovrin_proxy as a child process under prlimit, which caps its open files, and loads its
// station port with raw loopback sockets. The tests judge the proxy by its printed output and its
// exit status. Sockets are opened without waiting, greeted separately where a test wants that, and
// kept in the fixture so that they stay open until the test ends. The cap applies to the child
// alone, so the test can hold more connections than the proxy can.
size_t Occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    // The search resumes one character further on, so overlapping matches count too: "aa" occurs
    // twice in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// A connection to port on loopback, started without waiting for it to be
// taken; -1 when no socket could be made.
int StartConnecting(int port) {
    // Non-blocking, so connect returns at once even when the proxy is not accepting. Close-on-exec
    // keeps these sockets out of child processes started later.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // EINPROGRESS is the normal result for a non-blocking connect and counts as started. Any other
    // error closes the socket.
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
        errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Greets without a key once connected; false when the connection never completes.
bool Greet(int fd) {
    pollfd polled = {fd, POLLOUT, 0};
    // Writable means the connection attempt is over. If it ended in failure, the send below fails
    // and the result is still false.
    if (::poll(&polled, 1, kHangGuardMs) != 1 || (polled.revents & POLLOUT) == 0) {
        return false;
    }
    xProxyHello_t hello = {};
    hello.magic = kProxyHelloMagic;
    CBufferSink frame;
    WritePacket(CMD_HELLO, &hello, sizeof hello, frame);
    // The frame must go out in one piece, so a short send counts as failure. MSG_NOSIGNAL turns a
    // closed connection into an error instead of a signal that would end the test program.
    return ::send(fd, frame.bytes.data(), frame.bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(frame.bytes.size());
}

// "127.0.0.1:port" of a connection's own end, as the proxy's log names it.
std::string LocalEnd(int fd) {
    sockaddr_in address = {};
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    return "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

class StationPortTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so the pattern has to be a writable
        // string.
        std::string pattern = (fs::temp_directory_path() / "kovrin-stations-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
    }
    // Runs after the test body, whose local proxy object is gone by then, so the folder is not
    // removed while that object still exists.
    void TearDown() override {
        for (int fd : m_connections) {
            ::close(fd);
        }
        std::error_code error;
        // The error_code form does not throw, so a leftover that cannot be deleted does not fail
        // the test.
        fs::remove_all(m_folder, error);
    }

    // kovrin_proxy under an open-file limit, with more settings.
    std::vector<std::string> Under(int openFiles, std::vector<std::string> settings) {
        // prlimit takes its own option first, then the program and that program's arguments. Port
        // 0 lets the system choose, so tests learn the real ports from ProxyPorts.
        std::vector<std::string> args = {"--nofile=" + std::to_string(openFiles),
                                         KOVRIN_PROXY_PATH,
                                         "--data-folder",
                                         m_folder,
                                         "--credentials",
                                         m_folder + "/terminals",
                                         "--terminal-port",
                                         "0",
                                         "--station-port",
                                         "0"};
        args.insert(args.end(), settings.begin(), settings.end());
        return args;
    }

    std::string m_folder;
    std::vector<int> m_connections;
};

TEST_F(StationPortTest, ConnectionsThatNeverGreetDoNotKeepAStationOut) {
    // Without the limit these would take every descriptor the program has,
    // and the greeting would never be read, however long it waited.
    CProgramProcess proxy("/usr/bin/prlimit", Under(160, {"--slots", "10", "--station-limit", "16",
                                                          "--greeting-timeout", "3600"}));
    int terminalPort = 0;
    int stationPort = 0;
    ASSERT_TRUE(proxy.ProxyPorts(terminalPort, stationPort)) << proxy.Output();
    // 300 silent connections exceed both the 160 open files and the 16 waiting stations allowed.
    // With a greeting timeout of an hour, only making room for newcomers can free descriptors
    // during the test.
    for (int i = 0; i < 300; ++i) {
        const int fd = StartConnecting(stationPort);
        ASSERT_GE(fd, 0);
        m_connections.push_back(fd);
    }
    const int station = StartConnecting(stationPort);
    ASSERT_GE(station, 0);
    m_connections.push_back(station);
    ASSERT_TRUE(Greet(station));
    EXPECT_TRUE(WaitUntil([&] {
        // Looks for this connection's own address, so the admission of some other station could
        // not satisfy the wait.
        return proxy.Output().find("Station " + LocalEnd(station) + " admitted") !=
               std::string::npos;
    })) << proxy.Output();
    EXPECT_NE(proxy.Output().find("stations have not greeted; the oldest makes room"),
              std::string::npos);
}

TEST_F(StationPortTest, RunningOutOfDescriptorsIsSaidOnceAndOutlived) {
    CProgramProcess proxy("/usr/bin/prlimit",
                          Under(120, {"--slots", "10", "--station-limit", "8"}));
    int terminalPort = 0;
    int stationPort = 0;
    ASSERT_TRUE(proxy.ProxyPorts(terminalPort, stationPort)) << proxy.Output();
    // More greeting stations than descriptors: the last wait unaccepted.
    constexpr int kStations = 150;
    for (int i = 0; i < kStations; ++i) {
        const int fd = StartConnecting(stationPort);
        ASSERT_GE(fd, 0);
        m_connections.push_back(fd);
        // Each station greets before the next one connects. This works even when the proxy has not
        // accepted it, since the system completes connections in the listen queue and holds the
        // bytes.
        ASSERT_TRUE(Greet(fd)) << i;
    }
    ASSERT_TRUE(WaitUntil([&] {
        return proxy.Output().find("Cannot accept stations: Too many open files") !=
               std::string::npos;
    })) << proxy.Output();
    // Stations leaving make room for those waiting.
    for (int i = 0; i < 60; ++i) {
        ::close(m_connections[i]);
    }
    // The closed descriptors leave the list, or TearDown would close the same numbers again after
    // they may have been reused.
    m_connections.erase(m_connections.begin(), m_connections.begin() + 60);
    EXPECT_TRUE(WaitUntil([&] {
        // Counts the whole log, so the 60 that left are included. The 90 still open fit under the
        // limit of 120, so every waiting station can be taken in the end.
        return Occurrences(proxy.Output(), " admitted;") == static_cast<size_t>(kStations);
    })) << proxy.Output();
    // One copy of the output for both counts. Repeating the message on each failed accept would
    // push the first count above 1.
    const std::string output = proxy.Output();
    EXPECT_EQ(Occurrences(output, "Cannot accept stations: Too many open files"), 1u) << output;
    EXPECT_EQ(Occurrences(output, "Accepting stations again"), 1u) << output;
}

TEST_F(StationPortTest, MoreSlotsThanTheOpenFileLimitAllowsAreRefused) {
    // Each case pairs a limit and settings with the exit status and a piece of the output. The
    // first two must be refused with status 2; the third lowers the slots to 128 and starts.
    const struct {
        int openFiles;
        std::vector<std::string> settings;
        int status;
        const char* says;
    } cases[] = {
        {256, {}, 2, "slots: 200 terminals need more than the open-file limit of 256"},
        {256, {"--station-limit", "100"}, 2, "it leaves room for 92 beside 100 waiting"},
        {256, {"--slots", "128"}, 0, "Terminals on port"},
    };
    for (const auto& c : cases) {
        CProgramProcess proxy("/usr/bin/prlimit", Under(c.openFiles, c.settings));
        // Only a proxy that starts has ports to report, and it runs until signalled. The refused
        // ones exit on their own, so the test goes straight to Wait.
        if (c.status == 0) {
            int terminalPort = 0;
            int stationPort = 0;
            EXPECT_TRUE(proxy.ProxyPorts(terminalPort, stationPort)) << proxy.Output();
            proxy.Signal(SIGTERM);
        }
        EXPECT_EQ(proxy.Wait(), c.status) << c.says;
        EXPECT_NE(proxy.Output().find(c.says), std::string::npos) << proxy.Output();
    }
}

} // namespace
