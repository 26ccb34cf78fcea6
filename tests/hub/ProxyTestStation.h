// A desktop station's side of the proxy link over loopback, without a
// window: the station's own report handling (CProxyReports, which answers
// every configuration report) on a registry of its own, fed by a reader
// thread, plus raw requests as the station's commands send them.
#pragma once

#include "ServerTestSupport.h"
#include "proxylink/ProxyReports.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CProxyTestStation {
public:
    // Connects and greets with key. reading false: the station never
    // reads, and its receive buffer is as small as the system allows.
    CProxyTestStation(int port, const std::string& key, bool reading = true);
    ~CProxyTestStation();

    bool Send(int type, const void* payload, int length);
    // Sends a request that carries only the slot, length bytes (4, 80 or 120
    // as the station does).
    bool SendSlot(int type, int slot, int length);
    // Hands the image over in pieces, then asks for the upload.
    bool Upload(int slot, const std::vector<uint8_t>& image);
    // The slot the proxy reported for a serial, -1 when none.
    int SlotOf(uint32_t serial);
    // Frames received of a type.
    int Received(int type);
    // The last payload received of a type.
    std::vector<uint8_t> Last(int type);
    // True when any payload received so far contains text.
    bool SawText(const std::string& text);
    // True once the proxy has closed the connection.
    bool Closed() const { return m_closed; }

    CClientDeviceCollection m_registry;
    CRecordingEvents m_events;

private:
    void Read();

    int m_fd = -1;
    std::mutex m_sendMutex;
    std::mutex m_mutex;
    std::map<int, int> m_counts;
    std::map<int, std::vector<uint8_t>> m_last;
    std::vector<std::vector<uint8_t>> m_payloads;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_closed{false};
    CProxyReports m_reports;
    std::thread m_thread;
};
