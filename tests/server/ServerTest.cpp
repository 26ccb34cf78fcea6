// The listener: a full server, and stopping in every state.
#include "ServerTestSupport.h"
#include "tests/support/LogCapture.h"

#include "protocol/PacketTypes.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// While every slot is taken the listener says so on each pass and takes no
// connection. Two more passes after a terminal connected mean the listener
// has looked at least once since and left it waiting: had it taken the
// terminal, the count of connections would show it by then.
bool WaitForFullPasses(CTraceCapture& trace) {
    const int before = trace.Count("Yeikes!!! Server is full!");
    return WaitUntil([&] { return trace.Count("Yeikes!!! Server is full!") >= before + 2; });
}
} // namespace

TEST_F(ServerFixture, A201stTerminalWaitsWhileTwoHundredAreConnected) {
    StartServer(TestTiming(), [](CMtServer& server) {
        ASSERT_TRUE(server.SetPendingLoginsPerAddress(CMtServer::kSlots + 1));
    });
    CTraceCapture& trace = *m_trace;
    trace.Clear();
    std::vector<std::unique_ptr<CTestTerminal>> terminals;
    for (int i = 0; i < CMtServer::kSlots; ++i) {
        terminals.push_back(std::make_unique<CTestTerminal>());
        ASSERT_TRUE(terminals.back()->Connect(m_port));
    }
    ASSERT_TRUE(WaitConnected(CMtServer::kSlots));
    ASSERT_TRUE(WaitUntil([&] { return trace.Contains("Yeikes!!! Server is full!"); }));

    CTestTerminal extra;
    ASSERT_TRUE(extra.Connect(m_port)); // held in the listen backlog
    ASSERT_TRUE(extra.SendLogin(kSerial, kPassPhrase));
    ASSERT_TRUE(WaitForFullPasses(trace));
    EXPECT_EQ(extra.ReadAck(0), -1);
    EXPECT_EQ(m_server->m_connectedCount, CMtServer::kSlots);

    // The sessions already running are served as before.
    ASSERT_TRUE(terminals[150]->SendLogin(7, "seven"));
    EXPECT_EQ(terminals[150]->ReadAck(kHangGuardMs), ACK_CODE_AUTH);

    // Once one leaves, the waiting terminal is taken and served.
    terminals[5]->Close();
    EXPECT_EQ(extra.ReadAck(kHangGuardMs), ACK_CODE_AUTH);
    EXPECT_EQ(m_server->m_connectedCount, CMtServer::kSlots);
}

TEST_F(ServerFixture, SilentConnectionsFromOneAddressDoNotKeepATerminalOut) {
    StartServer();
    CLogCapture log;
    std::vector<int> silent;
    for (int i = 0; i < 250; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        silent.push_back(fd);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(0x7F000002); // 127.0.0.2
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(m_port));
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    // A terminal from another address logs in while they are all open.
    auto terminal = LoggedInTerminal();
    EXPECT_TRUE(m_server->FindTerminal(kSerial) != nullptr);
    int waiting = 0;
    for (int slot = 0; slot < m_server->SlotCount(); ++slot) {
        const std::shared_ptr<CClientDevice> device = m_server->GetDevice(slot);
        waiting += device != nullptr && device->m_active && !device->m_authorized ? 1 : 0;
    }
    EXPECT_LE(waiting, CMtServer::kDefaultPendingLoginsPerAddress);
    EXPECT_EQ(log.Count("Connections from 127.0.0.2 refused: 20 of its connections have not "
                        "logged in"),
              1);
    for (const int fd : silent) {
        ::close(fd);
    }
}

TEST_F(ServerFixture, TheSlotCountBoundsTheTerminalsServedAtOnce) {
    m_server = std::make_unique<CMtServer>(m_registry, *m_credentials, &m_events, TestTiming());
    EXPECT_FALSE(m_server->SetSlotCount(0));
    ASSERT_TRUE(m_server->SetSlotCount(3));
    ASSERT_TRUE(m_server->SetDb(&m_db));
    ASSERT_EQ(m_server->Start(0), 0);
    m_port = m_server->WaitForListening(kHangGuardMs);
    ASSERT_GT(m_port, 0);
    EXPECT_FALSE(m_server->SetSlotCount(5)); // not once started
    std::vector<std::unique_ptr<CTestTerminal>> terminals;
    for (int i = 0; i < 3; ++i) {
        terminals.push_back(LoggedInTerminal());
    }
    CTestTerminal extra;
    ASSERT_TRUE(extra.Connect(m_port));
    ASSERT_TRUE(extra.SendLogin(kSerial, kPassPhrase));
    ASSERT_TRUE(WaitForFullPasses(*m_trace));
    EXPECT_EQ(extra.ReadAck(0), -1);
    EXPECT_EQ(m_server->m_connectedCount, 3);
    EXPECT_EQ(m_server->GetDevice(3), nullptr);
    terminals[1]->Close();
    EXPECT_EQ(extra.ReadAck(kHangGuardMs), ACK_CODE_AUTH);
}

namespace {
// Every wait Stop must cut short is this long, and so is every wait Stop
// itself may make: a Stop that waited one out takes at least this long, a
// prompt one far less, however loaded the machine.
constexpr int kWaitNotCutShortMs = 60000;

CServerTiming LongWaits() {
    CServerTiming timing = TestTiming();
    timing.acceptWaitMs = kWaitNotCutShortMs;
    timing.deadlineCheckMs = kWaitNotCutShortMs;
    timing.stopListenerWaitMs = kWaitNotCutShortMs;
    timing.stopSessionWaitMs = kWaitNotCutShortMs;
    return timing;
}
} // namespace

TEST_F(ServerFixture, StopWithoutTerminalsReturnsPromptly) {
    StartServer(LongWaits());
    const int64_t start = NowMs();
    EXPECT_TRUE(m_server->Stop());
    EXPECT_LT(NowMs() - start, kWaitNotCutShortMs);
}

TEST_F(ServerFixture, StopEndsEverySessionAndEmptiesTheSlots) {
    StartServer(LongWaits());
    auto first = LoggedInTerminal();
    auto second = LoggedInTerminal(7, "seven");
    CTestTerminal silent;
    ASSERT_TRUE(silent.Connect(m_port));
    ASSERT_TRUE(WaitConnected(3));
    const int64_t start = NowMs();
    EXPECT_TRUE(m_server->Stop());
    EXPECT_LT(NowMs() - start, kWaitNotCutShortMs);
    EXPECT_TRUE(first->WaitClosed(kHangGuardMs));
    EXPECT_TRUE(second->WaitClosed(kHangGuardMs));
    EXPECT_TRUE(silent.WaitClosed(kHangGuardMs));
    for (int i = 0; i < CMtServer::kSlots; ++i) {
        EXPECT_EQ(m_server->GetDevice(i), nullptr);
    }
    EXPECT_EQ(m_server->m_connectedCount, 0);
    EXPECT_EQ(m_registry.Size(), 0);
}

// Stop waits a bounded time for each session; one still busy then ends on
// its own afterwards, and whatever it acknowledged was stored.
TEST_F(ServerFixture, SessionsThatOutliveStopsWaitStillEndAndAcknowledgeOnlyStoredFixes) {
    CServerTiming timing = TestTiming();
    timing.stopSessionWaitMs = 0; // Stop does not wait for any session
    StartServer(timing);
    std::vector<std::unique_ptr<CTestTerminal>> terminals;
    terminals.push_back(LoggedInTerminal());
    terminals.push_back(LoggedInTerminal(7, "seven"));
    for (uint32_t i = 0; i < 2; ++i) {
        ASSERT_TRUE(terminals[i]->SendFixes({MakeFix(1000 + i)}));
    }
    EXPECT_TRUE(m_server->Stop());
    std::vector<std::vector<int>> types(2);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(terminals[i]->WaitClosed(kHangGuardMs, &types[i]));
    }
    m_server.reset();
    EXPECT_EQ(m_registry.Size(), 0);
    const uint32_t serials[2] = {kSerial, 7};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(serials[i]);
        // Each fix ACK is one committed fix; none is acknowledged unstored.
        const size_t acks = static_cast<size_t>(
            std::count(types[i].begin(), types[i].end(), static_cast<int>(PACKET_ID_ACK)));
        EXPECT_LE(acks, StoredFixTimes(serials[i]).size());
    }
}

namespace {
// Server events whose login notice holds the session thread until let go,
// as a window that has stopped answering would.
class CStuckLoginEvents : public CServerEvents {
public:
    void OnLogin(int) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_entered = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_released; });
    }
    bool WaitEntered() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(kHangGuardMs),
                                  [this] { return m_entered; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_entered = false;
    bool m_released = false;
};
} // namespace

// A session that cannot end does not hold Stop up: Stop waits its bounded
// time, and the session, once free, ends on its own before the server goes.
TEST_F(ServerFixture, StopReturnsWhileASessionCannotEnd) {
    CStuckLoginEvents events;
    // Lets the session go and ends the server before the events go, however
    // the test ends.
    struct CEnd {
        CStuckLoginEvents& events;
        std::unique_ptr<CMtServer>& server;
        ~CEnd() {
            events.Release();
            server.reset();
        }
    } end{events, m_server};
    m_server = std::make_unique<CMtServer>(m_registry, *m_credentials, &events, TestTiming());
    ASSERT_TRUE(m_server->SetDb(&m_db));
    ASSERT_EQ(m_server->Start(0), 0);
    m_port = m_server->WaitForListening(kHangGuardMs);
    ASSERT_GT(m_port, 0);
    CTestTerminal terminal;
    ASSERT_TRUE(terminal.Connect(m_port));
    ASSERT_TRUE(terminal.SendLogin(kSerial, kPassPhrase));
    ASSERT_EQ(terminal.ReadAck(kHangGuardMs), ACK_CODE_AUTH);
    ASSERT_TRUE(events.WaitEntered());

    std::future<bool> stop = std::async(std::launch::async, [this] { return m_server->Stop(); });
    const bool returned =
        stop.wait_for(std::chrono::milliseconds(kHangGuardMs)) == std::future_status::ready;
    const std::shared_ptr<CClientDevice> session = m_server->GetDevice(0);
    const bool stillRunning = session != nullptr && session->m_active;
    events.Release();
    ASSERT_TRUE(returned) << "Stop waits for a session that cannot end";
    EXPECT_TRUE(stop.get());
    EXPECT_TRUE(stillRunning);
    // Free again, the session sees the stop and closes its connection. The
    // server goes while a copy of the session is still held, as a window
    // may hold one: it waits for the session's thread all the same.
    EXPECT_TRUE(terminal.WaitClosed(kHangGuardMs));
    m_server.reset();
    EXPECT_EQ(m_registry.Size(), 0);
}

TEST_F(ServerFixture, StopReturnsPromptlyWhenThePortCouldNotBeBound) {
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    socklen_t size = sizeof address;
    ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &size), 0);

    CTraceCapture& trace = *m_trace;
    trace.Clear();
    m_server = std::make_unique<CMtServer>(m_registry, *m_credentials, &m_events, LongWaits());
    m_server->Start(ntohs(address.sin_port));
    EXPECT_EQ(m_server->WaitForListening(kHangGuardMs), -1);
    EXPECT_TRUE(trace.Contains("Could not listen at the specified port!\n"));
    const int64_t start = NowMs();
    EXPECT_TRUE(m_server->Stop());
    EXPECT_LT(NowMs() - start, kWaitNotCutShortMs);
    ::close(holder);
}

TEST_F(ServerFixture, ServerDefaultsToPort1244AndRefusesANullStore) {
    CMtServer server(m_registry, *m_credentials, nullptr);
    EXPECT_EQ(server.m_port, 1244);
    EXPECT_FALSE(server.SetDb(nullptr));
    EXPECT_EQ(server.m_connectedCount, 0);
}

TEST_F(ServerFixture, ASessionsEndIsSeenWholeOrNotAtAll) {
    StartServer();
    std::atomic<bool> done{false};
    std::atomic<int> halfEnded{0};
    // Under the server's mutex a running session is always counted, and
    // one that has left the registry is no longer running.
    std::thread watcher([&] {
        while (!done) {
            {
                std::lock_guard<std::mutex> lock(m_server->m_mutex);
                int running = 0;
                bool unlisted = false;
                for (const std::shared_ptr<CClientDevice>& device : m_server->m_devices) {
                    if (device != nullptr && device->m_active) {
                        ++running;
                        CClientDeviceItem item;
                        unlisted |= device->m_authorized && device->m_stop &&
                                    !m_registry.CopyItem(device->Index(), item);
                    }
                }
                halfEnded += m_server->m_connectedCount < running || unlisted ? 1 : 0;
            }
            std::this_thread::yield();
        }
    });
    for (int round = 0; round < 30; ++round) {
        auto terminal = LoggedInTerminal();
        const uint8_t byte = 0;
        ASSERT_TRUE(terminal->Send(PACKET_ID_DISCONNECT, &byte, 1));
        ASSERT_TRUE(terminal->WaitClosed(5000));
    }
    done = true;
    watcher.join();
    EXPECT_EQ(halfEnded, 0);
}
