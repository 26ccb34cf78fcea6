// The station's connection to the proxy server: connects and disconnects
// on the operator's command, reads the proxy's reports through the frame
// reader as they arrive and hands them to CProxyReports. Everything runs on
// the GUI thread without waiting: a connection is started and its outcome
// arrives as a socket notification, or the 10-second timer ends it.
#pragma once

#include "HostLookup.h"
#include "protocol/FrameReader.h"
#include "proxylink/ProxyReports.h"

#include <wx/event.h>
#include <wx/string.h>
#include <wx/timer.h>

#include <memory>

class CClientDeviceCollection;
class CServerEvents;
class CSocketClient;
class wxSocketEvent;

class CProxyConnection : public wxEvtHandler {
public:
    enum class EState { Disconnected, Connecting, Connected };

    static constexpr int kConnectTimeoutMs = 10000;
    // Pauses before automatic reconnects: doubled after each failure, up to the last.
    static constexpr int kFirstReconnectPauseMs = 1000;
    static constexpr int kLastReconnectPauseMs = 60000;

    // Routes the socket's notifications here at once, so a connection
    // started before the window exists is still followed.
    CProxyConnection(CSocketClient& socket, CClientDeviceCollection& registry,
                     CServerEvents& events);
    ~CProxyConnection() override;

    // The connect command: connects when disconnected, disconnects when
    // connected, and leaves an attempt in progress alone.
    void ConnectOrDisconnect();
    EState State() const { return m_state; }
    // Pause before the next automatic reconnect; 0 when none is planned.
    int ReconnectPauseMs() const { return m_reconnectTimer.IsRunning() ? m_reconnectPauseMs : 0; }

private:
    // automatic: a reconnect after a loss, which shows no message box.
    void Connect(bool automatic);
    // Connects to a dotted IPv4 address.
    void ConnectTo(const wxString& address);
    void Disconnect();
    void OnSocketEvent(wxSocketEvent& event);
    void OnEstablished();
    void OnInput();
    void OnLost();
    void OnConnectTimeout(wxTimerEvent& event);
    void OnReconnectTimer(wxTimerEvent& event);
    void OnLookupTimer(wxTimerEvent& event);
    void StopLookup();
    // Ends a connection attempt that did not succeed.
    void FailAttempt();
    // Plans the next reconnect when the setting asks for it.
    void PlanReconnect();
    void ShowConnectionError();

    CSocketClient& m_socket;
    CClientDeviceCollection& m_registry;
    CServerEvents& m_events;
    CFrameReader m_reader;
    CProxyReports m_reports;
    EState m_state = EState::Disconnected;
    wxString m_host;
    long m_port = 0;
    bool m_automaticAttempt = false;
    int m_reconnectPauseMs = kFirstReconnectPauseMs;
    wxTimer m_connectTimer;
    wxTimer m_reconnectTimer;
    // A host name being resolved, looked at by m_lookupTimer.
    std::shared_ptr<CHostLookup> m_lookup;
    wxTimer m_lookupTimer;
};
