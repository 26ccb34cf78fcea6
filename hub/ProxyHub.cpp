/*
 * Runs the stations' side of the proxy on one poll loop. Terminal sessions call the On...
 * notifications, which encode a frame, queue it on the admitted stations under m_mutex and wake
 * the loop, which does the sending. Incoming bytes go from Receive through the station's reader to
 * HandleFrame, which greets the station or passes the request on. Closing takes two steps: a
 * station is first marked, and DropClosingLocked later erases it on the loop's thread, so that
 * thread can use station pointers without the lock.
 */
#include "hub/ProxyHub.h"

#include "hub/StationAccess.h"
#include "hub/StationConnection.h"
#include "hub/StationRequests.h"
#include "protocol/Clock.h"
#include "protocol/Log.h"
#include "protocol/PacketTypes.h"
#include "server/ClientDevice.h"
#include "server/MtServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Each station gets one read of at most this size per round, so one that sends without pause
// cannot keep the thread from the others.
constexpr int kReadChunk = 4096;
constexpr int kIdleWaitMs = 1000; // the period of the stall and greeting checks
constexpr int kListenBacklog = 64;

std::string PeerOf(const sockaddr_in& address) {
    char text[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}
} // namespace

CProxyHub::CProxyHub(CProxyHubSettings settings)
    : m_settings(std::move(settings)), m_acceptFailures("stations", m_settings.acceptPauseMs) {
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

CProxyHub::~CProxyHub() {
    // Must come before the close: until the thread has ended, it still polls m_wakeFd.
    Stop();
    if (m_wakeFd >= 0) {
        ::close(m_wakeFd);
    }
}

int CProxyHub::Start(CMtServer& server) {
    m_server = &server;
    m_requests = std::make_unique<CStationRequests>(server, m_settings.imageFolder);
    if (!Listen()) {
        return -1;
    }
    // With port 0 the system picks the port, so the real one is read back from the socket.
    sockaddr_in bound = {};
    socklen_t size = sizeof bound;
    ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&bound), &size);
    // Last, because the loop uses m_listenFd and m_requests without a lock; both must be set
    // before it runs.
    m_thread = std::thread([this] { Loop(); });
    return ntohs(bound.sin_port);
}

bool CProxyHub::Listen() {
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(m_settings.port));
    // Tests the setting itself, not the converted port: 65536 cast to uint16_t is 0, which bind
    // would take as "any free port".
    if (m_settings.port < 0 || m_settings.port > 65535 ||
        ::inet_pton(AF_INET, m_settings.address.c_str(), &address.sin_addr) != 1) {
        LogMessage("Stations' address %s:%d is not a valid IPv4 address and port",
                   m_settings.address.c_str(), m_settings.port);
        return false;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    if (fd >= 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, kListenBacklog) != 0) {
        LogMessage("Cannot listen for stations on %s:%d: %s", m_settings.address.c_str(),
                   m_settings.port, std::strerror(errno));
        if (fd >= 0) {
            ::close(fd);
        }
        return false;
    }
    m_listenFd = fd;
    return true;
}

// The flag is set before the wake-up, so the woken loop sees it, and the thread is joined before
// the stations go, since it holds plain pointers to them. A second call finds nothing left to do.
// m_stop is never cleared, so a hub is started once.
void CProxyHub::Stop() {
    m_stop = true;
    Wake();
    if (m_thread.joinable()) {
        m_thread.join();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stations.clear();
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
        m_listenFd = -1;
    }
}

int CProxyHub::AdmittedStations() {
    std::lock_guard<std::mutex> lock(m_mutex);
    int count = 0;
    for (const auto& station : m_stations) {
        // A closing station stays in the list until the loop next drops it, so it has to be left
        // out here.
        count += station->m_admitted && !station->m_closing ? 1 : 0;
    }
    return count;
}

// Adds one to the eventfd's counter, which makes it readable and ends the poll. Several calls
// before the loop reads it merge into one wake-up; that loses nothing, because each round looks at
// every station's queue.
void CProxyHub::Wake() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
}

void CProxyHub::Loop() {
    std::vector<pollfd> fds;
    std::vector<CStationConnection*> polled;
    while (!m_stop) {
        // While accepts fail, the waiting connection would wake poll at once.
        const int64_t pause = m_acceptPausedUntil - MonotonicMs();
        // poll skips a negative descriptor, so during a pause the listener keeps its place at
        // index 0 and the stations still start at index 2.
        fds.assign({{pause > 0 ? -1 : m_listenFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}});
        polled.clear();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            const int64_t now = MonotonicMs();
            for (const auto& station : m_stations) {
                // Requests before a greeting are ignored; a station that
                // never greets would hold its connection for ever.
                if (!station->m_admitted &&
                    now - station->ConnectedAt() > m_settings.greetingTimeoutMs) {
                    station->Close("it sent no greeting within " +
                                       std::to_string(m_settings.greetingTimeoutMs) + " ms",
                                   true);
                }
                if (station->Stalled(now, m_settings.stallTimeoutMs)) {
                    station->Close("it has taken nothing for " +
                                       std::to_string(m_settings.stallTimeoutMs) + " ms",
                                   true);
                }
            }
            DropClosingLocked();
            for (const auto& station : m_stations) {
                const short events = POLLIN | (station->WantsToWrite() ? POLLOUT : 0);
                fds.push_back({station->Fd(), events, 0});
                polled.push_back(station.get());
            }
        }
        // A pause of 300 ms waits 300 ms, so accepting resumes on time; one of 5000 ms waits 1000
        // ms, so the timeout checks above still run.
        const int wait =
            pause > 0 ? static_cast<int>(std::min<int64_t>(pause, kIdleWaitMs)) : kIdleWaitMs;
        if (::poll(fds.data(), fds.size(), wait) <= 0) {
            continue;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = ::read(m_wakeFd, &count, sizeof count);
        }
        // polled[i] belongs to fds[i + 2]. The pointers stay valid without the lock because
        // nothing in this pass erases a station. Hang-ups and errors go through Receive too, where
        // recv tells what happened.
        for (size_t i = 0; i < polled.size(); ++i) {
            CStationConnection& station = *polled[i];
            const short revents = fds[i + 2].revents;
            if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !Receive(station)) {
                std::lock_guard<std::mutex> lock(m_mutex);
                station.Close("it closed the connection", false);
            }
        }
        {
            // Everything queued meanwhile, by this thread or the sessions.
            std::lock_guard<std::mutex> lock(m_mutex);
            // Tries every station with something queued, not just those poll found writable: a
            // frame queued during the poll came too late for its POLLOUT to be asked for.
            for (const auto& station : m_stations) {
                if (!station->m_closing && station->WantsToWrite() && !station->Flush()) {
                    station->Close("the connection failed", false);
                }
            }
        }
        // Accepting comes last because making room may erase stations, which would leave pointers
        // in polled dangling.
        if ((fds[0].revents & POLLIN) != 0) {
            Accept();
        }
    }
}

void CProxyHub::Accept() {
    sockaddr_in address = {};
    socklen_t size = sizeof address;
    const int fd = ::accept4(m_listenFd, reinterpret_cast<sockaddr*>(&address), &size,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        if (m_acceptFailures.Failed(errno)) {
            m_acceptPausedUntil = MonotonicMs() + m_acceptFailures.PauseMs();
        }
        return;
    }
    m_acceptFailures.Succeeded();
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // A fixed send buffer keeps a stalled station's backlog in its queue,
    // where the bound applies, instead of in a kernel buffer grown to megabytes.
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSendBufferSize, sizeof kSendBufferSize);
    auto station =
        std::make_unique<CStationConnection>(fd, PeerOf(address), m_settings.stationBufferBytes);
    LogMessage("Station %s connected", station->Peer().c_str());
    std::lock_guard<std::mutex> lock(m_mutex);
    // Before the new station is added, so that it is never the one cut off.
    MakeRoomLocked();
    m_stations.push_back(std::move(station));
}

void CProxyHub::MakeRoomLocked() {
    // In the order they connected: the first waiting is the oldest.
    std::vector<CStationConnection*> waiting;
    for (const auto& station : m_stations) {
        if (!station->m_admitted && !station->m_closing) {
            waiting.push_back(station.get());
        }
    }
    // At least 1: with a limit of 0 the loop below would run one past the end of waiting, and a
    // negative one would turn into a huge size_t.
    const size_t limit = static_cast<size_t>(std::max(1, m_settings.stationLimit));
    // Closes just enough to leave limit - 1 waiting: with a limit of 64 and 64 waiting, only i = 0
    // passes, and the newcomer makes it 64 again.
    for (size_t i = 0; i + limit <= waiting.size(); ++i) {
        waiting[i]->Close(std::to_string(waiting.size()) +
                              " stations have not greeted; the oldest makes room for a new one",
                          true);
    }
    DropClosingLocked();
}

// Called without m_mutex, because HandleFrame and Greet lock it themselves and a std::mutex cannot
// be locked twice by one thread. An interrupted or empty read counts as still open; other errors
// count as closed.
bool CProxyHub::Receive(CStationConnection& station) {
    uint8_t chunk[kReadChunk];
    const ssize_t n = ::recv(station.Fd(), chunk, sizeof chunk, MSG_DONTWAIT);
    if (n == 0) {
        return false;
    }
    if (n < 0) {
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    }
    station.Reader().Feed(chunk, static_cast<size_t>(n),
                          [&](int type, const uint8_t* payload, int length) {
                              HandleFrame(station, type, payload, length);
                          });
    return true;
}

void CProxyHub::HandleFrame(CStationConnection& station, int type, const uint8_t* payload,
                            int length) {
    bool admitted = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // One read can hold several frames; those that follow a refused greeting are ignored here.
        if (station.m_closing) {
            return;
        }
        admitted = station.m_admitted;
    }
    if (type == CMD_HELLO) {
        Greet(station, payload, length);
    } else if (admitted) {
        // The lock is released by now: if serving a request led to a notification on this thread,
        // a held lock would deadlock.
        m_requests->Handle(station, type, payload, length);
    }
}

void CProxyHub::Greet(CStationConnection& station, const uint8_t* payload, int length) {
    // Held from the check to the last queued frame, so a login or logout falls either before the
    // list sent here or after it as a broadcast, and the station misses none.
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::string problem = GreetingProblem(payload, length, m_settings.key);
    if (!problem.empty()) {
        LogMessage("Station %s refused: %s", station.Peer().c_str(), problem.c_str());
        station.Close("refused", false);
        return;
    }
    // A repeated valid greeting does not get the list again, but a bad one has already closed even
    // an admitted station above.
    if (station.m_admitted) {
        return;
    }
    station.m_admitted = true;
    LogMessage("Station %s admitted; %d terminal(s) logged in", station.Peer().c_str(),
               static_cast<int>(m_terminals.size()));
    const int total = static_cast<int>(m_terminals.size());
    for (const auto& [slot, auth] : m_terminals) {
        const CFrameBytes frame = ClientAddFrame(slot, total, auth);
        if (!station.Queue(frame.data(), frame.size())) {
            return;
        }
    }
}

void CProxyHub::BroadcastLocked(const CFrameBytes& frame) {
    for (const auto& station : m_stations) {
        if (station->m_admitted) {
            station->Queue(frame.data(), frame.size());
        }
    }
}

void CProxyHub::Broadcast(const CFrameBytes& frame) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        BroadcastLocked(frame);
    }
    // After the lock is released, so the woken loop does not run straight into it.
    Wake();
}

void CProxyHub::DropClosingLocked() {
    for (auto it = m_stations.begin(); it != m_stations.end();) {
        CStationConnection& station = **it;
        if (!station.m_closing) {
            ++it;
            continue;
        }
        if (station.m_cutOff) {
            // Logged before the erase, which destroys the station and its reason text.
            LogMessage("Station %s cut off: %s", station.Peer().c_str(),
                       station.m_closeReason.c_str());
        } else {
            LogMessage("Station %s disconnected (%s)", station.Peer().c_str(),
                       station.m_closeReason.c_str());
        }
        it = m_stations.erase(it);
    }
}

void CProxyHub::OnLogin(int slot) {
    // Called on the session's own thread, the only one that writes its login record.
    const std::shared_ptr<CClientDevice> device = m_server->GetDevice(slot);
    if (device == nullptr) {
        return;
    }
    const xAuthInfo_t auth = device->m_auth;
    const int connected = m_server->m_connectedCount;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Stored before the frames are built, so the total includes this terminal: with two others
        // known it is 3. A login on a slot already listed replaces its record and leaves the total
        // as it was.
        m_terminals[slot] = auth;
        BroadcastLocked(ClientConnectedFrame(slot, connected));
        BroadcastLocked(ClientAddFrame(slot, static_cast<int>(m_terminals.size()), auth));
    }
    Wake();
}

void CProxyHub::OnLoggedOut(int slot) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Nothing was listed for this slot, so stations are not told of a removal.
        if (m_terminals.erase(slot) == 0) {
            return;
        }
        BroadcastLocked(ClientRemoveFrame(slot));
    }
    Wake();
}

void CProxyHub::OnTerminalConfig(int slot, const xDevCfgMsg_t& record) {
    Broadcast(ConfigFrame(slot, record));
}

void CProxyHub::OnFwStatus(int slot, const xFwStatus_t& status) {
    Broadcast(FwStatusFrame(slot, status));
}

void CProxyHub::OnUploadProgress(int slot, int percent) {
    Broadcast(FwProgressFrame(slot, percent));
}

void CProxyHub::OnImageComplete(int slot) {
    // Completion has no frame of its own here; stations see it as 100 percent.
    Broadcast(FwProgressFrame(slot, 100));
}

void CProxyHub::OnAlarmsStored(const std::vector<InputAlarm>& alarms) {
    for (const CFrameBytes& frame : AlarmFrames(alarms)) {
        Broadcast(frame);
    }
}
