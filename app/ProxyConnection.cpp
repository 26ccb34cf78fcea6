/*
 * Keeps one link to the proxy as a state machine of Disconnected, Connecting and Connected, moved
 * by socket events and three timers. An attempt goes from Connect, through a host lookup if the
 * host is a name, to ConnectTo and then OnEstablished, which sends the hello. Received bytes pass
 * through m_reader, which cuts them into frames, to m_reports. A failed or lost link ends in
 * Disconnected with its timers stopped, and PlanReconnect may then start the next automatic
 * attempt.
 */
#include "ProxyConnection.h"

#include "ConfigKeys.h"
#include "protocol/PacketTypes.h"
#include "protocol/Records.h"
#include "proxylink/SocketClient.h"
#include "server/ClientDeviceCollection.h"
#include "server/ServerEvents.h"
#include "views/CommandIds.h"

#include <wx/app.h>
#include <wx/config.h>
#include <wx/log.h>
#include <wx/msgdlg.h>

#include <algorithm>
#include <arpa/inet.h>

namespace {
// With four reads this makes at most 16384 bytes per notification.
constexpr int kReadChunk = 4096;
// One notification reads at most this much; the rest waits for the next,
// so a flooding proxy cannot keep the window from its other events.
constexpr int kReadsPerNotification = 4;
constexpr int kSocketTimeoutS = 5;
constexpr int kConnectTimerId = 1;
constexpr int kReconnectTimerId = 2;
constexpr int kLookupTimerId = 3;
constexpr int kLookupPollMs = 20;
} // namespace

CProxyConnection::CProxyConnection(CSocketClient& socket, CClientDeviceCollection& registry,
                                   CServerEvents& events)
    : m_socket(socket), m_registry(registry), m_events(events),
      m_reports(registry, events,
                [this](int type, const void* payload, int length) {
                    // A negative result from SendPacket is a failure, so m_reports is told true
                    // only when the packet was accepted.
                    return m_socket.SendPacket(type, payload, length) >= 0;
                }),
      m_connectTimer(this, kConnectTimerId), m_reconnectTimer(this, kReconnectTimerId),
      m_lookupTimer(this, kLookupTimerId) {
    Bind(wxEVT_SOCKET, &CProxyConnection::OnSocketEvent, this, ID_PROXY_SOCKET);
    Bind(wxEVT_TIMER, &CProxyConnection::OnConnectTimeout, this, m_connectTimer.GetId());
    Bind(wxEVT_TIMER, &CProxyConnection::OnReconnectTimer, this, m_reconnectTimer.GetId());
    Bind(wxEVT_TIMER, &CProxyConnection::OnLookupTimer, this, m_lookupTimer.GetId());
    m_socket.SetEventHandler(*this, ID_PROXY_SOCKET);
    m_socket.SetNotify(wxSOCKET_INPUT_FLAG | wxSOCKET_CONNECTION_FLAG | wxSOCKET_LOST_FLAG);
    m_socket.Notify(true);
}

// Notifications are switched off before the socket is closed, so closing it cannot call back into
// an object being destroyed.
CProxyConnection::~CProxyConnection() {
    m_connectTimer.Stop();
    m_reconnectTimer.Stop();
    StopLookup();
    m_socket.Notify(false);
    m_socket.DropQueue();
    m_socket.Close();
}

// One command serves both directions. During an attempt it changes nothing and only logs, so a
// second attempt never overlaps the first.
void CProxyConnection::ConnectOrDisconnect() {
    switch (m_state) {
    case EState::Connected:
        Disconnect();
        break;
    case EState::Connecting:
        wxLogMessage("Still trying to connect to %s:%ld", m_host, m_port);
        break;
    case EState::Disconnected:
        Connect(false);
        break;
    }
}

void CProxyConnection::Connect(bool automatic) {
    wxConfigBase& config = *wxConfigBase::Get();
    const long port = ReadSetting(config, ConfigKeys::kProxyPort);
    const wxString host = ReadSetting(config, ConfigKeys::kProxyName);
    // A manual connect may come while a reconnect is waiting; that timer must not fire into this
    // attempt.
    m_reconnectTimer.Stop();
    if (host.empty()) {
        if (automatic) {
            wxLogMessage("No proxy server name is set; not reconnecting");
            return;
        }
        wxMessageBox(_("Name of the Gps Proxy Server is not set. Please configure it\n"
                       "in Settings->Database server menu."),
                     _("Configuration error"), wxOK | wxICON_WARNING, wxTheApp->GetTopWindow());
        return;
    }
    m_host = host;
    m_port = port;
    // FailAttempt reads this later: an automatic attempt is logged and retried, while one the user
    // asked for shows a message box.
    m_automaticAttempt = automatic;
    m_state = EState::Connecting;
    // Bytes left over from an earlier connection must not be glued to the
    // first frame of this one.
    m_reader.Reset();
    m_socket.DropQueue();
    wxLogMessage("Trying to connect (timeout = 10 sec) ...");
    // Started before the lookup, so the one limit covers finding the address and connecting to it
    // together.
    m_connectTimer.StartOnce(kConnectTimeoutMs);
    in_addr numeric = {};
    if (inet_pton(AF_INET, host.utf8_str(), &numeric) == 1) {
        ConnectTo(host);
        return;
    }
    // A name server may take seconds to answer; the window goes on meanwhile.
    m_lookup = CHostLookup::Start(host.ToStdString(wxConvUTF8));
    m_lookupTimer.Start(kLookupPollMs);
}

// Polls the lookup until Result reports an answer; an answer with an empty address means that the
// name was not found.
void CProxyConnection::OnLookupTimer(wxTimerEvent&) {
    std::string address;
    if (!m_lookup || !m_lookup->Result(address)) {
        return;
    }
    // The repeating timer must end before FailAttempt, whose message box runs an event loop in
    // which the next tick would arrive.
    StopLookup();
    if (address.empty()) {
        wxLogMessage("Proxy server name %s not found", m_host);
        FailAttempt();
        return;
    }
    ConnectTo(wxString::FromUTF8(address.c_str()));
}

void CProxyConnection::StopLookup() {
    m_lookupTimer.Stop();
    m_lookup.reset();
}

void CProxyConnection::ConnectTo(const wxString& address) {
    wxIPV4address peer;
    if (!peer.Hostname(address) || !peer.Service(static_cast<unsigned short>(m_port))) {
        FailAttempt();
        return;
    }
    // The connect does not block. True means it finished at once; wxSOCKET_WOULDBLOCK means it is
    // under way, and a socket event or the connect timer settles it later. Other errors fail the
    // attempt now.
    if (m_socket.Connect(peer, false)) {
        OnEstablished();
    } else if (m_socket.LastError() != wxSOCKET_WOULDBLOCK) {
        FailAttempt();
    }
}

// The user's own disconnect: no reconnect is planned, and the registry is emptied, which OnLost
// does not do itself.
void CProxyConnection::Disconnect() {
    m_reconnectTimer.Stop();
    StopLookup();
    m_socket.DropQueue();
    m_socket.Close();
    m_state = EState::Disconnected;
    m_events.OnLinkState(false);
    // Only the proxy vouches for these terminals; without it they are gone.
    const int size = m_registry.Size();
    wxLogMessage("size= %d", size);
    for (int i = 0; i < size; ++i) {
        wxLogMessage("REMOVED device list item %d", i);
    }
    m_registry.Clear();
    m_events.OnDeviceListChanged();
}

void CProxyConnection::OnSocketEvent(wxSocketEvent& event) {
    switch (event.GetSocketEvent()) {
    case wxSOCKET_CONNECTION:
        OnEstablished();
        break;
    case wxSOCKET_INPUT:
        OnInput();
        break;
    case wxSOCKET_LOST:
        OnLost();
        break;
    default:
        wxLogMessage("Unexpected event !\n");
        break;
    }
}

void CProxyConnection::OnEstablished() {
    // An immediate connect, the connection event and early input can each lead here. Only the
    // first finds the state Connecting, so each connection gets one hello.
    if (m_state != EState::Connecting) {
        return;
    }
    m_connectTimer.Stop();
    m_state = EState::Connected;
    // A link that came up starts the growing reconnect pauses again from the shortest.
    m_reconnectPauseMs = kFirstReconnectPauseMs;
    wxIPV4address peer;
    m_socket.GetPeer(peer);
    wxLogMessage("OnSocketEvent: CONNECTION  %s:%d", peer.IPAddress(),
                 static_cast<int>(peer.Service()));
    m_socket.SetTimeout(kSocketTimeoutS);
    m_events.OnLinkState(true);
    xProxyHello_t hello = {};
    hello.magic = kProxyHelloMagic;
    SetTextField(
        hello.key,
        ReadSetting(*wxConfigBase::Get(), ConfigKeys::kProxyAccessKey).ToStdString(wxConvUTF8));
    // A failed hello is only logged; the state stays Connected until the link is lost or the user
    // disconnects.
    if (m_socket.SendPacket(CMD_HELLO, &hello, sizeof hello) < 0) {
        wxLogMessage("failed !");
    }
}

void CProxyConnection::OnInput() {
    // Input may be reported before the connection event; the link is then established here, so the
    // hello goes out before any report is handled.
    if (m_state == EState::Connecting && m_socket.IsConnected()) {
        OnEstablished();
    }
    if (m_state != EState::Connected) {
        return;
    }
    uint8_t chunk[kReadChunk];
    // The state is checked before each read because handling a report may have changed it.
    for (int i = 0; i < kReadsPerNotification && m_state == EState::Connected; ++i) {
        bool readError = false;
        const size_t got = m_socket.ReadAvailable(chunk, sizeof chunk, readError);
        if (readError) {
            wxLogMessage("Read() failed !\n");
        }
        // Nothing more to read ends the loop early; bytes that came along with a read error are
        // still fed to the reader.
        if (got == 0) {
            break;
        }
        m_reader.Feed(chunk, got, [this](int type, const uint8_t* payload, int length) {
            m_reports.Handle(type, payload, length);
        });
    }
}

void CProxyConnection::OnLost() {
    if (m_state == EState::Connecting) {
        FailAttempt();
        return;
    }
    if (m_state != EState::Connected) {
        return;
    }
    // Reports the proxy sent before it closed still count.
    OnInput();
    wxLogMessage("wxSOCKET_LOST\n");
    m_socket.DropQueue();
    m_socket.Close();
    m_state = EState::Disconnected;
    m_events.OnLinkState(false);
    PlanReconnect();
}

void CProxyConnection::OnConnectTimeout(wxTimerEvent&) {
    if (m_state == EState::Connecting) {
        FailAttempt();
    }
}

// Common end of an attempt, whether the lookup, the connect or the time limit failed. The timers
// are stopped and the state is Disconnected before the message box opens, since events go on being
// handled while it is shown.
void CProxyConnection::FailAttempt() {
    m_connectTimer.Stop();
    StopLookup();
    m_socket.Close();
    m_state = EState::Disconnected;
    m_events.OnLinkState(false);
    if (m_automaticAttempt) {
        wxLogMessage("Failed trying connect to %s:%ld", m_host, m_port);
        PlanReconnect();
    } else {
        ShowConnectionError();
    }
}

void CProxyConnection::ShowConnectionError() {
    wxMessageBox(wxString::Format(_("Failed trying connect to %s:%d...\n"), m_host,
                                  static_cast<int>(m_port)),
                 _("Connection Error"), wxOK | wxICON_ERROR, wxTheApp->GetTopWindow());
}

void CProxyConnection::PlanReconnect() {
    // Read at each failure, so a changed setting counts from the next one on.
    if (!ReadSetting(*wxConfigBase::Get(), ConfigKeys::kProxyReconnect)) {
        return;
    }
    wxLogMessage("Reconnecting to the proxy server in %d s", m_reconnectPauseMs / 1000);
    m_reconnectTimer.StartOnce(m_reconnectPauseMs);
}

void CProxyConnection::OnReconnectTimer(wxTimerEvent&) {
    if (m_state != EState::Disconnected) {
        return;
    }
    // Doubled before the attempt, so that if it fails PlanReconnect waits longer: after a lost
    // link the pauses are one, two, then four times kFirstReconnectPauseMs, and so on up to
    // kLastReconnectPauseMs.
    m_reconnectPauseMs = std::min(m_reconnectPauseMs * 2, kLastReconnectPauseMs);
    Connect(true);
}
