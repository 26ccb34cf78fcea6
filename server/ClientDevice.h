// One terminal session: a connected terminal in one slot of the internal
// server. Its thread reads and answers the terminal's frames and queues its
// fixes for the fix writer. Requests from other threads only queue frames
// (see COutbox); the session's thread sends what the socket does not take
// at once. The server owns sessions through shared pointers, so a request
// holds the session alive while it runs.
#pragma once

#include "protocol/Firmware.h"
#include "protocol/Packet.h"
#include "protocol/Records.h"
#include "server/FixRateLimit.h"
#include "server/Outbox.h"
#include "server/StoringSession.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class CSessionHost;
class CClientDevice;

// The receive thread of one session.
class CClientThread {
public:
    explicit CClientThread(CClientDevice* device) : m_device(device) {}
    ~CClientThread();
    bool Run();
    void Wait();

    CClientDevice* m_device;

private:
    std::thread m_thread;
};

class CClientDevice : public CStoringSession {
public:
    CClientDevice();
    ~CClientDevice() override;
    CClientDevice(const CClientDevice&) = delete;
    CClientDevice& operator=(const CClientDevice&) = delete;

    // Listener thread: takes over the connected socket descriptor of a
    // terminal at this IPv4 address (host order).
    void AttachSocket(int fd, uint32_t peerAddress);
    uint32_t PeerAddress() const { return m_peerAddress; }
    // Listener thread: marks the session active and starts its thread.
    void Start(CSessionHost* server);
    // A session without a socket or thread whose frames go to sink; the
    // caller feeds it with DispatchFrame (fuzzing, tests).
    void StartDetached(CSessionHost* server, CByteSink* sink);

    // Request operations (any thread; they never wait on the socket).
    // Results: byte count queued, -11 not active, -22 bad argument (null,
    // empty or longer than 1490 bytes) or no socket, -105 the terminal has
    // not taken the frames queued before (outbox full).
    int SendPacket(int type, const void* data, int length);
    bool Disconnect();
    int Reboot();
    int GetConfig();
    int SetConfig(xDevCfgMsg_t* record);
    int GetRs485Config();
    int SetRs485Config(uint32_t baud, int dataBits, int stopBits, char parity);
    int SetRelays(unsigned bits);
    int GetFwStatus();
    // The terminal's last configuration answer, copied under the lock.
    xDevCfgMsg_t CopyConfig();

    // Firmware transfer.
    int StartUpload(const std::string& path);
    int CancelUpload();
    // -22 and nothing sent when no image is offered.
    int Upgrade();
    int handleUpgradePacket(const PacketRxState& rx);
    // Resends the current page; -1 when no transfer is going on.
    int RestartUpload();
    // Where the firmware transfer stands, read under the lock.
    struct CTransferState {
        bool offered = false;      // an image is open for the terminal
        uint16_t crc = 0;          // the offered image's checksum
        int progress = -1;         // percent handed out, -1 after a cancel
        bool retryPending = false; // a frame goes again if the terminal stays silent
    };
    CTransferState TransferState();

    // Handles one complete frame as the receive loop does.
    void DispatchFrame(int type, const uint8_t* payload, int length);
    // Asks the session to end: sets m_stop and wakes every wait of the
    // session thread.
    void RequestStop();
    // Wakes the session's loop (stop requested or frames queued).
    void WakeLoop();
    int Index() const override { return m_index; }
    // The serial number of a logged-in session, 0 before the login.
    uint32_t Serial() const override { return m_serial; }
    // Orders logins across sessions: a later login has a larger number.
    uint64_t LoginSequence() const { return m_loginSequence; }
    // Fix writer: acknowledges every packet now stored whole.
    void AcknowledgeStored(unsigned fixes, unsigned rejected) override;

    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_active{false};
    xAuthInfo_t m_auth = {};    // the login record, its pass phrase wiped
    xDevCfgMsg_t m_config = {}; // guarded by m_mutex
    // The firmware transfer's page last sent (kNoPageSent until the terminal
    // asks for one) and retry time change under m_mutex; the session's wait
    // reads the retry time without it.
    static constexpr int kNoPageSent = -1;
    int m_page = kNoPageSent;
    std::atomic<int64_t> m_retryTime{0}; // monotonic ms, 0 = none
    std::mutex m_mutex;
    std::unique_ptr<CClientThread> m_thread;
    std::atomic<int> m_socket{-1};
    CSessionHost* m_server = nullptr; // the server the session runs in
    int m_index = 0;
    std::atomic<bool> m_authorized{false};
    std::atomic<uint32_t> m_serial{0}; // m_auth's serial, readable from any thread
    std::atomic<uint64_t> m_loginSequence{0};
    CFirmware m_firmware; // guarded by m_mutex

private:
    friend class CClientThread;

    void Run();
    void CleanUp();
    // Whether a frame is a request the station makes (refused when the
    // outbox is full) or a reply the terminal is owed (never dropped).
    enum class EFrameKind { Request, Reply };
    // Queues one frame under m_mutex and sends what the socket takes now;
    // -22 when there is nowhere to write, -105 when a request finds the
    // outbox full. A reply that finds no room ends the session.
    int WriteFrame(int type, const void* data, int length, EFrameKind kind);
    // WriteFrame's work, for a caller that holds m_mutex.
    int QueueFrame(int type, const void* data, int length, EFrameKind kind);
    // Session thread: sends queued frames the socket takes now; ends the
    // session when the terminal has taken nothing for the send timeout.
    void FlushOutbox(int64_t now);
    // True while the terminal owes the outbox too much to be read from.
    bool OutboxHoldsBacklog();
    int SendAck(uint32_t code);
    int SendRelaysRequest(uint16_t request, unsigned bits);
    // The firmware transfer's frames; m_mutex held.
    int QueueRomFilePacket(uint16_t command, uint16_t page, const uint8_t* data, EFrameKind kind);
    int QueueStartPacket();
    int QueuePage(int page, EFrameKind kind);
    int RestartUploadLocked();
    // Session thread: resends the page once when the terminal has been
    // silent past the retry time. True when it was due.
    bool RetryUploadIfDue(int64_t now);
    // Waits up to timeoutMs for the socket or the stop request; reads only
    // when `reading`. True when the connection has failed or hung up.
    bool WaitForWork(int timeoutMs, bool reading = true);
    void RunHandshakeStep(int64_t now);
    int64_t NextWakeUp(int64_t now) const;

    static void TraceShort(const char* what, int length);
    // The frames a connection may send before its login: the login itself,
    // keep-alives and its disconnect (fixes and alarms only to be traced).
    static bool HandledBeforeLogin(int type);
    void HandleLogin(const uint8_t* payload, int length);
    void HandleRepeatedLogin(const xAuthInfo_t& auth);
    void HandleFixes(int type, const uint8_t* payload, int length);
    void HandleIoAlarm(const uint8_t* payload, int length);
    // The arrival time of an alarm packet, microseconds since 1970; each
    // later than the one before.
    int64_t NextAlarmArrival();
    // Queues a packet's alarms for the fix writer, which commits them with
    // the fixes.
    void QueueAlarms(const std::vector<InputAlarm>& alarms);
    void HandleRelays(const uint8_t* payload, int length);
    void HandleConfig(const uint8_t* payload, int length);
    void HandleGprsConfig(const uint8_t* payload, int length);
    void HandleFwStatus(const uint8_t* payload, int length);
    void HandleRs485Config(const uint8_t* payload, int length);
    bool WaitForStore(unsigned count);
    bool WaitForRejectedRoom();
    // Queues a packet's fixes and, when it carried what the station cannot
    // use, the packet itself for the table of rejected packets; the writer
    // acknowledges it once both are stored.
    void QueueFixes(const xGpsFix_t* fixes, unsigned count, RejectedPacket* rejected = nullptr);
    // Keeps the packet for the table of rejected packets, with one log line.
    RejectedPacket KeepRejected(int type, const uint8_t* payload, int length,
                                const std::string& reason);

    COutbox m_outbox;                 // guarded by m_mutex
    int64_t m_outboxStalledSince = 0; // guarded by m_mutex; 0 while frames leave
    uint32_t m_peerAddress = 0;       // set before the session starts
    int m_wakeFd = -1;                // eventfd: stop requested or frames queued
    CByteSink* m_sink = nullptr;      // where frames go when there is no socket
    int m_handshakeStep = 0;          // requests still due after a login
    int64_t m_handshakeDue = 0;
    int64_t m_inactivityDeadline = 0;
    // Pass phrases one connection may try: it is closed at the last refusal.
    static constexpr int kMaxRefusedLogins = 5;
    int m_refusedLogins = 0;
    int64_t m_lastAlarmArrivalUs = 0; // session thread only
    // Logins a logged-in session may repeat before it is closed.
    static constexpr int kMaxRepeatedLogins = 5;
    int m_repeatedLogins = 0;
    // Counts a refused login; closes the connection at the last one.
    void CountRefusedLogin();
    // Charges a packet's fixes to the terminal's rate (session thread).
    void ChargeFixRate(unsigned fixes);
    CFixRateLimit m_fixRate;
    int m_fixRateHolds = 0; // times the rate held this terminal back
};
