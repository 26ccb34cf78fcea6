// The proxy server's side of the proxy link: listens for stations, tells
// every admitted station about the terminals as they log in and leave and
// forwards their configuration, firmware status and upload progress, and
// hands each station's requests to CStationRequests. One thread serves all
// stations without ever waiting on one: reports wait in each station's
// bounded queue, and a station that falls too far behind, or takes nothing
// for the stall timeout, is disconnected. Terminal sessions call the
// notifications on their own threads; they only queue frames.
#pragma once

#include "hub/ProxyFrames.h"
#include "protocol/Records.h"
#include "server/AcceptFailures.h"
#include "server/ServerEvents.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CMtServer;
class CStationConnection;
class CStationRequests;

struct CProxyHubSettings {
    std::string address = "127.0.0.1"; // the stations' port listens here only
    int port = 3590;                   // 0 = any free port
    std::string key;                   // what a station's greeting must carry; empty = none
    size_t stationBufferBytes = 1024 * 1024;
    int stallTimeoutMs = 30000;
    int greetingTimeoutMs = 10000; // a station not admitted by then is cut off
    // Stations held at once that have not greeted; a newer one cuts the
    // oldest off, so strangers cannot keep a real station out.
    int stationLimit = 64;
    int acceptPauseMs = 1000;         // no accepts for this long after the system refused one
    std::string imageFolder = "/tmp"; // where firmware images wait for their transfer
};

class CProxyHub : public CServerEvents {
public:
    static constexpr int kSendBufferSize = 64 * 1024; // per station, beside its queue

    explicit CProxyHub(CProxyHubSettings settings);
    ~CProxyHub() override;
    CProxyHub(const CProxyHub&) = delete;
    CProxyHub& operator=(const CProxyHub&) = delete;

    // Listens and starts the thread; requests go to server's sessions.
    // Before the server starts, so that no login goes unannounced. The
    // bound port, or -1 (logged) when the address cannot be listened on.
    int Start(CMtServer& server);
    // Closes every station connection and ends the thread.
    void Stop();
    // Stations that have been admitted and are still connected.
    int AdmittedStations();

    void OnLogin(int slot) override;
    void OnLoggedOut(int slot) override;
    void OnTerminalConfig(int slot, const xDevCfgMsg_t& record) override;
    void OnFwStatus(int slot, const xFwStatus_t& status) override;
    void OnUploadProgress(int slot, int percent) override;
    void OnImageComplete(int slot) override;
    // Stored by the fix writer: forwarded to every station.
    void OnAlarmsStored(const std::vector<InputAlarm>& alarms) override;

private:
    bool Listen();
    void Loop();
    void Accept();
    // Cuts off the oldest station that has not greeted while the limit of
    // those is reached; m_mutex held.
    void MakeRoomLocked();
    // Reads what the station sent; false when it has closed.
    bool Receive(CStationConnection& station);
    void HandleFrame(CStationConnection& station, int type, const uint8_t* payload, int length);
    void Greet(CStationConnection& station, const uint8_t* payload, int length);
    // Queues frames on every admitted station; m_mutex held.
    void BroadcastLocked(const CFrameBytes& frame);
    void Broadcast(const CFrameBytes& frame);
    // Drops the stations marked closing; m_mutex held.
    void DropClosingLocked();
    void Wake();

    const CProxyHubSettings m_settings;
    CMtServer* m_server = nullptr;
    std::unique_ptr<CStationRequests> m_requests;
    int m_listenFd = -1;
    CAcceptFailures m_acceptFailures;
    int64_t m_acceptPausedUntil = 0; // monotonic ms; the hub's thread only
    int m_wakeFd = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_mutex; // the stations, their queues and flags, and m_terminals
    std::vector<std::unique_ptr<CStationConnection>> m_stations;
    std::map<int, xAuthInfo_t> m_terminals; // logged-in terminals by slot
};
