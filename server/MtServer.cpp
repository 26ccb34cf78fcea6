/*
 * Accepts terminal connections on one TCP port and runs each as a session in a numbered slot. A
 * listener thread sweeps out ended sessions, reserves a free slot, accepts a socket and starts a
 * session there, while a writer thread stores the fixes that sessions queue. m_mutex guards the
 * slots, m_threadsMutex a separate count of session threads. An ending session only clears its
 * active flag; the listener, Stop or the destructor empties the slot later. Settings belong before
 * Start, and shutdown goes in the order listener, sessions, writer.
 */
#include "server/MtServer.h"

#include "protocol/Log.h"
#include "protocol/Trace.h"
#include "server/AcceptFailures.h"
#include "server/ClientDevice.h"
#include "server/ClientDeviceCollection.h"
#include "server/DBThread.h"
#include "server/ServerEvents.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

void SleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

CServerThread::~CServerThread() {
    Wait();
}

bool CServerThread::Run() {
    if (m_thread.joinable()) {
        return false;
    }
    try {
        m_thread = std::thread([this] { Entry(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void CServerThread::Wait() {
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

// Listen may return on a stop request with an accepted socket that no session got, so it is closed
// here. m_serverDone is set last, which keeps the join in Stop short.
void CServerThread::Entry() {
    m_server->Listen(*this);
    if (m_pendingSocket >= 0) {
        ::close(m_pendingSocket);
        m_pendingSocket = -1;
    }
    m_server->m_serverDone = true;
}

CMtServer::CMtServer(CClientDeviceCollection& registry, CTerminalCredentials& credentials,
                     CServerEvents* events, const CServerTiming& timing)
    : m_devices(kSlots), m_registry(registry), m_credentials(credentials), m_events(events),
      m_timing(timing) {
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

// Stops a running server unless Stop was called before. Releasing m_serverThread joins the
// listener even when Stop gave up on it, so no new session can appear in the slots emptied next.
CMtServer::~CMtServer() {
    if (m_serverThread != nullptr && !m_stopRequested) {
        Stop();
    }
    m_serverThread.reset();
    // Sessions that outlived Stop's wait are waited for here, before the
    // writer they may still ask for goes.
    for (int i = 0; i < SlotCount(); ++i) {
        std::shared_ptr<CClientDevice> device;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // device lets go of the session after the lock is released. A session that is just
            // ending needs m_mutex in PublishSessionEnd, so destroying it under the lock could
            // deadlock.
            device.swap(m_devices[i]);
        }
    }
    {
        std::unique_lock<std::mutex> lock(m_threadsMutex);
        m_threadsEnded.wait(lock, [this] { return m_sessionThreads == 0; });
    }
    m_dbThread.reset();
    if (m_listenSocket >= 0) {
        ::close(m_listenSocket);
    }
    if (m_wakeFd >= 0) {
        ::close(m_wakeFd);
    }
}

bool CMtServer::SetDb(CFixStore* db) {
    if (db == nullptr) {
        return false;
    }
    m_db = db;
    return true;
}

bool CMtServer::SetSlotCount(int count) {
    // The slots cannot be resized once the listener exists, since SlotCount reads the vector's
    // size without a lock.
    if (count < 1 || m_serverThread != nullptr) {
        return false;
    }
    m_devices.assign(static_cast<size_t>(count), nullptr);
    return true;
}

bool CMtServer::SetPendingLoginsPerAddress(int count) {
    if (count < 1 || m_serverThread != nullptr) {
        return false;
    }
    m_pendingLoginsPerAddress = count;
    return true;
}

bool CMtServer::SetFixLimits(int perPacket, int perSecond) {
    if (perPacket < 1 || perSecond < 0 || m_serverThread != nullptr) {
        return false;
    }
    m_timing.maxFixesPerPacket = perPacket;
    m_timing.maxFixesPerSecond = perSecond;
    return true;
}

// Returns 0 whether or not the port could be opened; the listener finds that out on its own thread
// and WaitForListening reports it.
int CMtServer::Start(int port) {
    m_port = port;
    // The writer object exists before any session can ask for it; its thread
    // starts after the listener's.
    m_dbThread = std::make_unique<CDBThread>(this, m_timing.fixWriter);
    m_serverThread = std::make_unique<CServerThread>(this);
    // Without a listener thread nobody else would set these two: -1 ends WaitForListening at once,
    // and m_serverDone keeps Stop from waiting out its limit.
    if (!m_serverThread->Run()) {
        Trace("Could not listen at the specified port!\n");
        m_boundPort = -1;
        m_serverDone = true;
    }
    m_dbThread->Start();
    return 0;
}

std::shared_ptr<CClientDevice> CMtServer::GetDevice(int index) {
    // The casts turn a negative index into a huge one, so one comparison covers both ends: -1
    // becomes 4294967295 and yields null.
    if (static_cast<unsigned>(index) >= static_cast<unsigned>(SlotCount())) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_devices[index];
}

std::shared_ptr<CClientDevice> CMtServer::FindTerminal(uint32_t serial) {
    std::shared_ptr<CClientDevice> found;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const std::shared_ptr<CClientDevice>& device : m_devices) {
        // A terminal that reconnects can have two live sessions for a while; with login sequences
        // 7 and 9, the one with 9 is returned.
        if (device != nullptr && device->m_active && !device->m_stop && device->m_authorized &&
            device->Serial() == serial &&
            (found == nullptr || device->LoginSequence() > found->LoginSequence())) {
            found = device;
        }
    }
    return found;
}

void CMtServer::WakeFixWriter() {
    if (m_dbThread != nullptr) {
        m_dbThread->WakeUp();
    }
}

bool CMtServer::FixWriterAvailable() {
    return m_db != nullptr && m_dbThread != nullptr && !m_dbThread->HasGivenUp();
}

bool CMtServer::FixWriterStoring() {
    return m_dbThread != nullptr && m_dbThread->IsStoring();
}

bool CMtServer::FixWriterHasTakenAll() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::none_of(m_devices.begin(), m_devices.end(),
                        [](const std::shared_ptr<CClientDevice>& device) {
                            return device != nullptr && device->m_fixQueue.HasWaiting();
                        });
}

// Includes sessions that have ended but still sit in their slot, as m_active is not tested. The
// copied pointers keep each session alive after the lock is released.
void CMtServer::HandQueuedSessions(std::vector<std::shared_ptr<CStoringSession>>& sessions) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const std::shared_ptr<CClientDevice>& device : m_devices) {
        if (device != nullptr && device->m_authorized && device->m_fixQueue.HasWaiting()) {
            sessions.push_back(device);
        }
    }
}

// Runs as one step under m_mutex, so the registry entry is gone before the slot can be reused.
// closeConnection must not call a method that takes m_mutex, such as GetDevice: the mutex is not
// recursive.
void CMtServer::PublishSessionEnd(int slot, const std::function<void()>& closeConnection,
                                  std::atomic<bool>& active) {
    std::lock_guard<std::mutex> lock(m_mutex);
    closeConnection();
    m_connectedCount--;
    m_registry.RemoveItem(slot);
    // From here on the listener may destroy the session (it waits for the
    // session's thread to finish).
    active = false;
}

void CMtServer::SessionThreadEnded() {
    // Notifying while the lock is held keeps the destructor from waking up and destroying
    // m_threadsEnded before notify_all has returned.
    std::lock_guard<std::mutex> lock(m_threadsMutex);
    --m_sessionThreads;
    m_threadsEnded.notify_all();
}

// Looks at least once, even for a timeout of 0. A timeout of 12 gives looks at 0, 5 and 10 ms,
// then -1 after about 15 ms.
int CMtServer::WaitForListening(int timeoutMs) {
    for (int waited = 0; waited <= timeoutMs; waited += 5) {
        const int port = m_boundPort;
        if (port != 0) {
            return port;
        }
        if (m_serverDone) {
            return -1;
        }
        SleepMs(5);
    }
    return -1;
}

CWriterHolds CMtServer::FixWriterHolds() const {
    return m_dbThread != nullptr ? m_dbThread->Holds() : CWriterHolds();
}

bool CMtServer::OpenListenSocket() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(m_port));
    socklen_t size = sizeof address;
    // The range check comes before bind, so a port cut short by the cast above is not used: 70000
    // would have become 4464. For port 0 the system picks one, and getsockname reads it back.
    if (m_port < 0 || m_port > 65535 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, kListenBacklog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(fd);
        return false;
    }
    m_listenSocket = fd;
    m_boundPort = ntohs(address.sin_port);
    return true;
}

// A stop request also ends the poll, so Listen tests m_stopRequested after this call. Nothing here
// reads m_wakeFd, so once signalled it stays readable and later polls on it return at once.
bool CMtServer::WaitForConnection(int timeoutMs) {
    pollfd fds[2] = {{m_listenSocket, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    if (::poll(fds, 2, timeoutMs) <= 0) {
        return false;
    }
    return (fds[0].revents & POLLIN) != 0;
}

void CMtServer::Sweep() {
    // An ended session's queued fixes (and rejected packets) go to the
    // writer with it, so its slot is free at once even while the store
    // refuses writes.
    const bool storing = FixWriterAvailable();
    for (int i = 0; i < SlotCount(); ++i) {
        std::shared_ptr<CClientDevice> ended;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            CClientDevice* device = m_devices[i].get();
            if (device == nullptr || device->m_active) {
                continue;
            }
            ended.swap(m_devices[i]);
        }
        if (storing && ended->m_authorized && ended->m_fixQueue.HasWaiting()) {
            m_dbThread->Adopt(std::move(ended));
        }
        // Destroyed outside the lock, unless a request or the writer holds it.
        ended.reset();
        Trace("Deleted device %d", i);
    }
}

int CMtServer::AllocateSlot() {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (int i = 0; i < SlotCount(); ++i) {
        if (m_devices[i] == nullptr) {
            m_devices[i] = std::make_shared<CClientDevice>();
            m_devices[i]->m_index = i;
            return i;
        }
    }
    return -1;
}

// Takes the address in host byte order. With a limit of 20, a new connection is admitted while 19
// others wait for their login and refused while 20 do.
bool CMtServer::AdmitsAddress(uint32_t address) {
    int waiting = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const std::shared_ptr<CClientDevice>& device : m_devices) {
            if (device != nullptr && device->m_active && !device->m_authorized &&
                device->PeerAddress() == address) {
                ++waiting;
            }
        }
    }
    if (waiting < m_pendingLoginsPerAddress) {
        m_lastRefusedAddress = 0;
        return true;
    }
    // Refusals of addresses A, A, B, A are logged for the first, third and fourth; admitting a
    // connection clears the memory, so the next refusal is logged again.
    if (address != m_lastRefusedAddress) {
        m_lastRefusedAddress = address;
        char text[INET_ADDRSTRLEN] = "?";
        const in_addr peer = {htonl(address)};
        ::inet_ntop(AF_INET, &peer, text, sizeof text);
        LogMessage("Connections from %s refused: %d of its connections have not logged in", text,
                   waiting);
    }
    return false;
}

// accepted carries over between rounds: true means the reserved slot was used up, so the next
// round sweeps and reserves another; false means the slot in index is still waiting for a
// connection.
void CMtServer::Listen(CServerThread& thread) {
    Trace("CServerThread::Entry");
    if (!OpenListenSocket()) {
        m_boundPort = -1;
        Trace("Could not listen at the specified port!\n");
        return;
    }
    Trace("GPS server listening on port %d...", static_cast<int>(m_boundPort));
    bool accepted = true;
    int index = 0;
    CAcceptFailures failures("terminals", m_timing.fullPauseMs);
    while (!m_stopRequested) {
        if (accepted) {
            Sweep();
            index = AllocateSlot();
        }
        if (index == -1) {
            Trace("Yeikes!!! Server is full!");
            // Waiting connections stay in the backlog until a slot is free.
            pollfd fd = {m_wakeFd, POLLIN, 0};
            ::poll(&fd, 1, m_timing.fullPauseMs);
            continue;
        }
        accepted = false;
        sockaddr_in peer = {};
        if (WaitForConnection(m_timing.acceptWaitMs)) {
            socklen_t size = sizeof peer;
            // The descriptor stays in the thread object until a session takes it, so that Entry
            // can close it if the loop ends in between.
            thread.m_pendingSocket = ::accept4(m_listenSocket, reinterpret_cast<sockaddr*>(&peer),
                                               &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
            accepted = thread.m_pendingSocket >= 0;
            if (accepted) {
                failures.Succeeded();
            } else if (failures.Failed(errno)) {
                // Waiting on m_wakeFd instead of sleeping lets Stop cut the pause short.
                pollfd fd = {m_wakeFd, POLLIN, 0};
                ::poll(&fd, 1, failures.PauseMs());
            }
        }
        if (m_stopRequested) {
            break;
        }
        if (!accepted) {
            continue;
        }
        if (!AdmitsAddress(ntohl(peer.sin_addr.s_addr))) {
            // The slot stays reserved for the next connection.
            ::close(thread.m_pendingSocket);
            thread.m_pendingSocket = -1;
            accepted = false;
            continue;
        }
        const int on = 1;
        ::setsockopt(thread.m_pendingSocket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // A fixed send buffer: the kernel would otherwise grow it to
        // megabytes for a terminal that has stopped reading, hiding the
        // stall from the session's outbox.
        ::setsockopt(thread.m_pendingSocket, SOL_SOCKET, SO_SNDBUF, &m_timing.sendBufferBytes,
                     sizeof m_timing.sendBufferBytes);
        const std::shared_ptr<CClientDevice> device = GetDevice(index);
        device->AttachSocket(thread.m_pendingSocket, ntohl(peer.sin_addr.s_addr));
        thread.m_pendingSocket = -1;
        Trace("New client connection accepted %d\n", index);
        {
            // Counted before the session can end and lower the count.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_connectedCount++;
        }
        {
            // Raised before Start, since a short session may reach SessionThreadEnded before this
            // thread runs on.
            std::lock_guard<std::mutex> lock(m_threadsMutex);
            ++m_sessionThreads;
        }
        device->Start(this);
    }
}

// ended is declared before the lock, so it lets go of the session after the unlock. A session
// still active keeps its slot.
void CMtServer::DestroySession(int index) {
    std::shared_ptr<CClientDevice> ended;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_devices[index] != nullptr && !m_devices[index]->m_active) {
        ended.swap(m_devices[index]);
    }
}

bool CMtServer::Stop() {
    m_stopRequested = true;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(m_wakeFd, &one, sizeof one);

    // The listener goes first, so no session starts after the others were told to stop.
    bool listenerDone = false;
    for (int waited = 0; waited <= m_timing.stopListenerWaitMs; waited += 10) {
        if (m_serverDone || m_serverThread == nullptr) {
            listenerDone = true;
            break;
        }
        SleepMs(10);
    }
    // Joined only when known to be done; otherwise the join could outlast the limit, and the
    // destructor does it later.
    if (listenerDone && m_serverThread != nullptr) {
        m_serverThread->Wait();
    }

    // The sessions are told to stop first and waited for afterwards, so they wind down side by
    // side.
    for (int i = 0; i < SlotCount(); ++i) {
        if (const std::shared_ptr<CClientDevice> device = GetDevice(i)) {
            device->RequestStop();
        }
    }
    for (int i = 0; i < SlotCount(); ++i) {
        const std::shared_ptr<CClientDevice> device = GetDevice(i);
        // The limit starts anew for each slot, so the waits for several slow sessions add up.
        for (int waited = 0;
             device != nullptr && device->m_active && waited < m_timing.stopSessionWaitMs;
             waited += 10) {
            SleepMs(10);
        }
    }
    // The writer's last pass still finds the ended sessions and their queues.
    if (m_dbThread != nullptr) {
        m_dbThread->StopAndFlush();
    }
    for (int i = 0; i < SlotCount(); ++i) {
        DestroySession(i);
    }
    return listenerDone;
}
