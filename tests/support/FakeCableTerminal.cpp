/*
 * Plays the terminal at the far end of a serial cable, using a pair of pseudo-terminals that socat
 * links together. The program under test opens one end; a thread here reads the other, splits the
 * bytes into frames, records each type and answers according to the mode. The configuration, the
 * GPRS records and the list of received types are shared with the test's thread under one mutex.
 * Stop ends the thread before it closes the descriptor and ends socat.
 */
#include "FakeCableTerminal.h"

#include "Wait.h"
#include "protocol/FrameReader.h"
#include "protocol/PacketTypes.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

bool Exists(const std::string& path) {
    // stat follows links, so this is true only once the pseudo-terminal behind the link exists
    // too.
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

void WriteAll(int fd, const void* data, size_t count, const std::atomic<bool>& stop) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (count > 0 && !stop) {
        const ssize_t written = write(fd, bytes, count);
        if (written <= 0) {
            // The descriptor does not block, so a full buffer shows up as EAGAIN. Waiting at most
            // 50 ms for room lets the loop notice a stop even when nobody reads the other end.
            if (written < 0 && (errno == EINTR || errno == EAGAIN)) {
                pollfd entry{fd, POLLOUT, 0};
                poll(&entry, 1, 50);
                continue;
            }
            return;
        }
        bytes += written;
        count -= static_cast<size_t>(written);
    }
}

} // namespace

CFakeCableTerminal::CFakeCableTerminal(const std::string& portPath, EMode mode)
    : m_portPath(portPath), m_devicePath(portPath + ".device"), m_mode(mode) {
    const std::string station = "pty,raw,echo=0,link=" + m_portPath;
    const std::string device = "pty,raw,echo=0,link=" + m_devicePath;
    const char* argv[] = {"socat", station.c_str(), device.c_str(), nullptr};
    const int spawned =
        posix_spawnp(&m_socat, "socat", nullptr, nullptr, const_cast<char* const*>(argv), environ);
    EXPECT_EQ(spawned, 0) << "socat could not be started";
    if (spawned != 0) {
        m_socat = -1;
    }
    // socat makes its links some time after it is spawned, so opening the device at once could
    // fail.
    EXPECT_TRUE(WaitUntil([this] { return Exists(m_portPath) && Exists(m_devicePath); }))
        << m_portPath;
    // O_NOCTTY keeps the device from becoming the test process's controlling terminal, and
    // O_NONBLOCK keeps reads and writes from holding up a stop.
    m_fd = open(m_devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(m_fd, 0) << m_devicePath;
    std::strcpy(m_config.serverName, "gps.example.net");
    m_config.tcpPort = 8080;
    for (int i = 0; i < 6; ++i) {
        m_gprs[i].index140 = m_gprs[i].index142 = static_cast<int16_t>(i);
        std::snprintf(m_gprs[i].apn, sizeof(m_gprs[i].apn), "apn%d", i);
    }
    // The thread starts last, so the descriptor and the records above are filled in without the
    // lock.
    m_thread = std::thread([this] { Run(); });
}

CFakeCableTerminal::~CFakeCableTerminal() {
    Stop();
}

void CFakeCableTerminal::Stop() {
    // The thread uses the descriptor and socat's process id, so it has to be joined before either
    // is given up. Since both are then reset to -1, a second call, as from the destructor, finds
    // nothing left to close or kill.
    m_stop = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
    if (m_socat > 0) {
        // socat removes its links when it ends on SIGTERM; one that does not
        // end (it is outside our programs) is killed after the hang guard.
        kill(m_socat, SIGTERM);
        // waitpid gives 0 while socat is still running; its process id or an error both end the
        // wait. This also reaps a socat that the Vanish mode has already killed.
        const auto ended = [this] { return waitpid(m_socat, nullptr, WNOHANG) != 0; };
        if (!WaitUntil(ended)) {
            kill(m_socat, SIGKILL);
            waitpid(m_socat, nullptr, 0);
        }
        m_socat = -1;
    }
    // Left behind by a killed socat (also the vanishing device's).
    unlink(m_portPath.c_str());
    unlink(m_devicePath.c_str());
}

std::vector<int> CFakeCableTerminal::ReceivedTypes() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

xDevCfg_t CFakeCableTerminal::Config() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_config;
}

void CFakeCableTerminal::SetConfig(const xDevCfg_t& cfg) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_config = cfg;
}

xGprsCfg_t CFakeCableTerminal::GprsConfig(int index) {
    // Index runs from 0 to 5, the records filled in by the constructor.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_gprs[index];
}

void CFakeCableTerminal::Run() {
    CFrameReader reader;
    uint8_t chunk[512];
    while (!m_stop && m_fd >= 0) {
        pollfd entry{m_fd, POLLIN, 0};
        // The 20 ms limit bounds how long a stop waits while the line is quiet.
        if (poll(&entry, 1, 20) <= 0) {
            continue;
        }
        const ssize_t got = read(m_fd, chunk, sizeof(chunk));
        if (got <= 0) {
            if (got < 0 && errno != EAGAIN && errno != EINTR) {
                return; // the pair has gone
            }
            continue;
        }
        reader.Feed(chunk, static_cast<size_t>(got),
                    [this](int type, const uint8_t* payload, int length) {
                        {
                            // The lock is released before Answer, which takes the same
                            // non-recursive mutex and would otherwise deadlock. Recording first
                            // means that even the Silent mode lists what it was sent.
                            std::lock_guard<std::mutex> lock(m_mutex);
                            m_received.push_back(type);
                        }
                        Answer(type, payload, length);
                    });
    }
}

void CFakeCableTerminal::Send(int type, const void* payload, int length) {
    CBufferSink frame;
    WritePacket(type, payload, length, frame);
    WriteAll(m_fd, frame.bytes.data(), frame.bytes.size(), m_stop);
}

void CFakeCableTerminal::Answer(int type, const uint8_t* payload, int length) {
    // Modes that misbehave reply and return here; those that break go on to the normal answers
    // below.
    switch (m_mode) {
    case EMode::Silent:
        return;
    case EMode::Mute:
        if (type != USB_ID_PROBE) {
            return;
        }
        break;
    case EMode::Stranger:
        Send(USB_ID_PROBE, "SIM300Y ACK", 11);
        return;
    case EMode::ShortAck:
        Send(USB_ID_PROBE, "SIM300X", 7);
        return;
    case EMode::Flood: {
        const uint8_t noise[256] = {0x11};
        // No frames are read while this runs, so the flood ends only with Stop.
        while (!m_stop) {
            WriteAll(m_fd, noise, sizeof(noise), m_stop);
        }
        return;
    }
    case EMode::Vanish: {
        CBufferSink frame;
        WritePacket(USB_ID_PROBE, "SIM300X ACK and more", 20, frame);
        // Half a frame goes out before the line drops, leaving the reader with an unfinished
        // packet. SIGKILL gives socat no chance to remove its links, so Stop does that.
        WriteAll(m_fd, frame.bytes.data(), frame.bytes.size() / 2, m_stop);
        kill(m_socat, SIGKILL);
        return;
    }
    case EMode::ShortRecords:
        if (type != USB_ID_PROBE) {
            // The reply carries the expected type but 100 bytes of the device configuration, even
            // when a GPRS record was asked for.
            Send(type == USB_ID_CONFIG_GET ? USB_ID_CONFIG : USB_ID_GPRS_CONFIG, &m_config, 100);
            return;
        }
        break;
    case EMode::Terminal:
        break;
    }
    // Held through the reply, so what is sent matches what is stored. Stop takes no lock and can
    // still end a write that is waiting for room.
    std::lock_guard<std::mutex> lock(m_mutex);
    switch (type) {
    case USB_ID_PROBE:
        Send(USB_ID_PROBE, "SIM300X ACK v2.1", 16);
        break;
    case USB_ID_CONFIG_GET:
        Send(USB_ID_CONFIG, &m_config, sizeof(m_config));
        break;
    case USB_ID_CONFIG:
        // A record of another size is not stored; the reply then shows the configuration still in
        // force.
        if (length == static_cast<int>(sizeof(m_config))) {
            std::memcpy(&m_config, payload, sizeof(m_config));
        }
        Send(USB_ID_CONFIG, &m_config, sizeof(m_config));
        break;
    case USB_ID_GPRS_GET:
    case USB_ID_GPRS_CONFIG: {
        xGprsCfg_t asked{};
        // A short payload leaves the rest of the record zero, and a long one is cut to the
        // record's size.
        std::memcpy(&asked, payload, std::min<size_t>(sizeof(asked), static_cast<size_t>(length)));
        // An index outside 0 to 5 selects record 0: asking for 6 or -1 answers with the first.
        const int index = asked.index140 >= 0 && asked.index140 < 6 ? asked.index140 : 0;
        if (type == USB_ID_GPRS_CONFIG) {
            m_gprs[index] = asked;
        }
        Send(USB_ID_GPRS_CONFIG, &m_gprs[index], sizeof(xGprsCfg_t));
        break;
    }
    default:
        break;
    }
}
