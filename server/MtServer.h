// The internal terminal server: listens on one TCP port, runs one session
// per connected terminal in 200 numbered slots, and owns the fix writer.
#pragma once

#include "server/FixWriterHost.h"
#include "server/ServerTiming.h"
#include "server/SessionHost.h"
#include "server/WriterHolds.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class CFixStore;
class CClientDevice;
class CClientDeviceCollection;
class CDBThread;
class CTerminalCredentials;
class CServerEvents;
class CMtServer;

// The listener thread.
class CServerThread {
public:
    explicit CServerThread(CMtServer* server) : m_server(server) {}
    ~CServerThread();
    bool Run();
    void Wait();

    CMtServer* m_server;
    int m_pendingSocket = -1; // accepted descriptor not yet handed to a session

private:
    void Entry();
    std::thread m_thread;
};

// Its sessions know it as their CSessionHost, its fix writer as its
// CFixWriterHost.
class CMtServer : public CSessionHost, public CFixWriterHost {
public:
    static constexpr int kSlots = 200; // slots unless SetSlotCount says otherwise
    static constexpr int kDefaultPort = 1244;
    static constexpr int kListenBacklog = 512;
    // Connections from one address that may wait for their login at once.
    static constexpr int kDefaultPendingLoginsPerAddress = 20;

    CMtServer(CClientDeviceCollection& registry, CTerminalCredentials& credentials,
              CServerEvents* events, const CServerTiming& timing = CServerTiming());
    ~CMtServer() override;
    CMtServer(const CMtServer&) = delete;
    CMtServer& operator=(const CMtServer&) = delete;

    // Attaches the fix store (not owned); false for null. Before Start.
    bool SetDb(CFixStore* db);
    // Terminals served at once; false for fewer than one. Before Start.
    bool SetSlotCount(int count);
    int SlotCount() const { return static_cast<int>(m_devices.size()); }
    // Connections from one address that may be open without having logged
    // in; more are closed at once, so one address cannot hold every slot.
    // False for fewer than one. Before Start.
    bool SetPendingLoginsPerAddress(int count);
    // Fixes one packet may carry (at least 1) and one terminal may send per
    // second (0: no limit); false for values out of range. Before Start.
    bool SetFixLimits(int perPacket, int perSecond);
    // Starts the listener on port (0 = any free port) and the fix writer.
    int Start(int port);
    // Ends the listener and every session, then lets the fix writer store
    // every queued fix. True when the listener ended in time.
    bool Stop();
    // The session in a slot, or null; it may have ended (check m_active).
    // The caller's copy keeps the session alive however the slot changes.
    std::shared_ptr<CClientDevice> GetDevice(int index);
    // The running, logged-in session of the terminal with this serial
    // number (its newest, should it have reconnected), or null.
    std::shared_ptr<CClientDevice> FindTerminal(uint32_t serial);
    void WakeFixWriter() override;
    bool FixWriterAvailable() override;
    bool FixWriterStoring() override;
    // True when no session in a slot holds fixes, rejected packets or input
    // alarms that the fix writer has not taken yet (a narrow look for tests
    // and tools; it takes the slots' lock briefly).
    bool FixWriterHasTakenAll();
    // Waits until the listener listens; the bound port, or -1 when it
    // could not listen or did not in time.
    int WaitForListening(int timeoutMs);
    // What the fix writer has taken from the sessions and not yet stored
    // (nothing without a writer): how far a refusing store is behind.
    CWriterHolds FixWriterHolds() const;

    CClientDeviceCollection& Registry() override { return m_registry; }
    CTerminalCredentials& Credentials() override { return m_credentials; }
    CServerEvents* Events() override { return m_events; }
    const CServerTiming& Timing() const override { return m_timing; }
    int ConnectedCount() const override { return m_connectedCount; }
    void PublishSessionEnd(int slot, const std::function<void()>& closeConnection,
                           std::atomic<bool>& active) override;
    CFixStore* Db() const override { return m_db; }
    void SessionThreadEnded() override;
    void HandQueuedSessions(std::vector<std::shared_ptr<CStoringSession>>& sessions) override;

    int m_port = kDefaultPort;
    std::vector<std::shared_ptr<CClientDevice>> m_devices; // guarded by m_mutex
    std::atomic<bool> m_serverDone{false};
    std::atomic<bool> m_stopRequested{false};
    int m_listenSocket = -1;
    CFixStore* m_db = nullptr;
    std::mutex m_mutex;
    std::unique_ptr<CServerThread> m_serverThread;
    std::unique_ptr<CDBThread> m_dbThread;
    std::atomic<int> m_connectedCount{0};

private:
    friend class CServerThread;

    void Listen(CServerThread& thread);
    bool OpenListenSocket();
    void Sweep();
    int AllocateSlot();
    // True when address may open one more connection that has not logged in.
    bool AdmitsAddress(uint32_t address);
    // Waits up to timeoutMs for a connection or the stop request; true
    // when a connection is waiting.
    bool WaitForConnection(int timeoutMs);
    void DestroySession(int index);

    CClientDeviceCollection& m_registry;
    CTerminalCredentials& m_credentials;
    CServerEvents* m_events;
    CServerTiming m_timing;
    int m_pendingLoginsPerAddress = kDefaultPendingLoginsPerAddress;
    uint32_t m_lastRefusedAddress = 0; // listener only: logged once per run of refusals
    int m_wakeFd = -1;                 // eventfd signalled by Stop
    std::atomic<int> m_boundPort{0};   // 0 until listening, -1 when listening failed
    // Session threads started and not yet done with the server: a session
    // a window still holds is not destroyed, nor waited for, with its slot,
    // so the server waits for its thread by this count before it goes.
    std::mutex m_threadsMutex;
    std::condition_variable m_threadsEnded;
    int m_sessionThreads = 0; // guarded by m_threadsMutex
};
