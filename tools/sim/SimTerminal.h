// One simulated tracking terminal: it connects, logs in, reports fixes
// along a generated route, keeps the connection alive, raises an input alarm
// now and then and answers the station's requests the way a terminal does,
// including the firmware page transfer and the flash rewrite. It runs on a
// non-blocking socket driven by CSimRunner's poll loop; all its work happens
// on that loop's thread.
#pragma once

#include "protocol/FrameReader.h"
#include "protocol/Packet.h"
#include "protocol/Records.h"
#include "tools/sim/SimOptions.h"
#include "tools/sim/SimRoute.h"
#include "tools/sim/SimStats.h"

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

// Receives what a terminal has to tell: "000042: logged in".
using CSimReport = std::function<void(const std::string&)>;

// Where terminals connect to, resolved once per run.
struct CSimAddress {
    sockaddr_storage address{};
    socklen_t length = 0;
};

// What the terminal holds and answers with; tests and the station read it
// back through the station's requests.
struct CSimDeviceState {
    xDevCfgMsg_t config{};
    std::array<xGprsCfg_t, 6> gprs{};
    xRs485Cfg_t rs485{};
    uint16_t relays = 0;
    xFwStatus_t firmware{};
};

// A firmware image being pulled from the station page by page.
struct CSimDownload {
    bool active = false;
    bool complete = false; // CRC checked, ready for the flash rewrite
    uint16_t version = 0;
    uint16_t pageCount = 0;
    uint16_t crc = 0;
    uint32_t buildTime = 0;
    uint32_t nextPage = 0;
    int retries = 0;
    int64_t pageDeadline = 0;
    std::vector<uint8_t> image;
};

class CSimTerminal : public CByteSink {
public:
    enum class EState { Idle, Connecting, LoggingIn, Running, Paused, Failed };

    CSimTerminal(const CSimOptions& options, const CSimAddress& address, uint32_t serial,
                 int64_t runStart, CSimStats& stats, CSimReport report);
    ~CSimTerminal() override;
    CSimTerminal(const CSimTerminal&) = delete;
    CSimTerminal& operator=(const CSimTerminal&) = delete;

    void Start(int64_t now);
    int Fd() const { return m_fd; }
    short PollEvents() const;
    void OnEvents(short revents, int64_t now);
    void OnTimer(int64_t now);
    // Failed, or a flood run whose packets are all sent and answered.
    bool Done(int64_t now) const;
    EState State() const { return m_state; }
    uint32_t Serial() const { return m_serial; }
    const CSimDeviceState& Device() const { return m_device; }

private:
    void Write(const void* data, size_t count) override;
    void Send(int type, const void* payload, int length);
    void Flush(int64_t now);
    void Connect(int64_t now);
    void Connected(int64_t now);
    void Drop(); // closes the socket, keeps the state
    void Fail(const std::string& reason);
    void Lost(const std::string& reason, int64_t now); // reconnect after the pause
    void Receive(int64_t now);
    void HandleFrame(int type, const uint8_t* payload, int length, int64_t now);
    void HandleAck(const uint8_t* payload, int length, int64_t now);
    void HandleRomFile(const uint8_t* payload, int length, int64_t now);
    void RequestPage(int64_t now);
    void FinishDownload();
    void RewriteFlash(const uint8_t* payload, int length, int64_t now);
    void SendRomCommand(uint16_t command, uint16_t page);
    void SendFixes(int64_t now);
    // An input alarm report with the digital inputs as they are now.
    void SendAlarm();
    // One input changes (a random one), then its alarm is reported.
    void ToggleInput();
    bool FloodFinished(int64_t now) const;
    void Report(const std::string& text);

    const CSimOptions& m_options;
    const CSimAddress& m_address;
    const uint32_t m_serial;
    const std::string m_name; // six-digit serial
    const int64_t m_runStart;
    CSimStats& m_stats;
    CSimReport m_report;

    EState m_state = EState::Idle;
    int m_fd = -1;
    bool m_everLoggedIn = false;
    bool m_counted = false; // counted as online
    uint16_t m_firmwareVersion;
    CSimDeviceState m_device;
    CSimRoute m_route;
    CSimRandom m_random;
    CSimDownload m_download;

    std::vector<uint8_t> m_out; // bytes not yet taken by the socket
    CFrameReader m_reader;

    int64_t m_deadline = 0; // connect/login deadline, or the reconnect time when paused
    int64_t m_loginAt = 0;
    int64_t m_nextFixAt = 0;
    int64_t m_nextAlarmAt = 0;
    int64_t m_lastSentAt = 0;
    uint32_t m_lastFixTime = 0;
    double m_lzfCredit = 0;
    bool m_floodReady = false; // the station's login requests are through
    long m_floodSent = 0;
    uint16_t m_digInputs = 0;     // the digital inputs' states, bit 0 = input 1
    long m_packetsSinceAlarm = 0; // fix packets since the last --alarm-every alarm
    struct CPending {
        int64_t sentAt;
        int fixes;
    };
    std::deque<CPending> m_pending; // fix packets waiting for their ACK
};
