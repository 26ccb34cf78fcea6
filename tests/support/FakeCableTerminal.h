// A serial port for tests: a socat pseudo-terminal pair whose station end
// is the link `portPath`; behind the other end a fake device answers the
// station's frames as a terminal on a USB cable does, or misbehaves.
#pragma once

#include "protocol/Records.h"

#include <atomic>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

class CFakeCableTerminal {
public:
    enum class EMode {
        Terminal,     // answers the probe and the configuration requests
        Silent,       // reads, never answers
        Mute,         // answers the probe, then nothing
        Stranger,     // answers the probe with another device's text
        ShortAck,     // answers "SIM300X" alone
        Flood,        // answers with an endless stream of bytes that hold no frame
        Vanish,       // answers half a frame, then the device goes away
        ShortRecords, // answers the probe, then records shorter than they must be
    };

    CFakeCableTerminal(const std::string& portPath, EMode mode);
    ~CFakeCableTerminal();
    CFakeCableTerminal(const CFakeCableTerminal&) = delete;
    CFakeCableTerminal& operator=(const CFakeCableTerminal&) = delete;

    // Frame types received so far, in order.
    std::vector<int> ReceivedTypes();
    // The configuration record the terminal holds (a write replaces it).
    xDevCfg_t Config();
    // Record the terminal answers with.
    void SetConfig(const xDevCfg_t& cfg);
    xGprsCfg_t GprsConfig(int index);

private:
    void Run();
    void Answer(int type, const uint8_t* payload, int length);
    void Send(int type, const void* payload, int length);
    void Stop();

    std::string m_portPath;
    std::string m_devicePath;
    EMode m_mode;
    pid_t m_socat = -1;
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<int> m_received;
    xDevCfg_t m_config{};
    xGprsCfg_t m_gprs[6]{};
};
