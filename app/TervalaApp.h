// The application object: decides whether the station may start, creates
// the station's long-lived objects in a fixed order and releases the ones it
// owns when the station ends. Reachable from any thread as wxGetApp().
#pragma once

#include "ModalDialogs.h"
#include "ServerEventsRelay.h"
#include "server/ClientDeviceCollection.h"
#include "server/ServerTiming.h"

#include <wx/app.h>

#include <functional>
#include <memory>
#include <vector>

class CFixStore;
class CMainFrame;
class CMtServer;
class CProxyConnection;
class CProxyLink;
class CServerLink;
class CTerminalLink;
class CSocketClient;
class CStopSignals;
class CTerminalCredentials;
class CUsbCable;
class CUsbLink;
class wxSingleInstanceChecker;

class CTervalaApp : public wxApp {
public:
    CTervalaApp();
    ~CTervalaApp() override;

    bool OnInit() override;
    int OnExit() override;

    // "kovrin_server-<login name>".
    static wxString InstanceLockName();
    // The link that carries every operator command: the USB cable in USB
    // connection mode, else the internal server when the station runs one,
    // the proxy link otherwise.
    CTerminalLink& TerminalLink();
    // Whether TerminalLink() is the USB cable.
    bool CommandsOverCable() const { return m_usbConnMode && m_usbLink != nullptr; }
    // Probes the serial ports for the terminal on the cable's thread and
    // calls done on the GUI thread with the port where it answered, or -1;
    // m_usbDeviceFound, m_probedPorts (appended to) and m_usbPortNumber
    // are set first.
    void ProbeUsbDevice(std::function<void(int port)> done);
    // Ends the station the way the tray's "&Exit" does; nothing when it is
    // already ending.
    void StopStation();

    std::unique_ptr<wxSingleInstanceChecker> m_instanceChecker;
    std::unique_ptr<CMtServer> m_server;
    std::unique_ptr<CFixStore> m_db;
    bool m_usbDeviceFound = false;
    bool m_usbConnMode = false;
    std::unique_ptr<CSocketClient> m_proxyClient;
    std::vector<int> m_probedPorts;
    CClientDeviceCollection m_deviceList;
    CMainFrame* m_mainFrame = nullptr;
    // The USB cable's thread, which alone holds the serial port.
    std::unique_ptr<CUsbCable> m_usbCable;
    // The port the terminal answered on and stays open, 0 when none.
    int m_usbPortNumber = 0;

    // The terminals allowed to log in at the internal server.
    std::unique_ptr<CTerminalCredentials> m_credentials;
    // The server's notifications reach the main window through this.
    CGuiRelay m_serverEvents{*this};
    // The links that carry operator commands; see TerminalLink.
    std::unique_ptr<CServerLink> m_serverLink;
    std::unique_ptr<CProxyLink> m_proxyLink;
    // Follows the proxy server's reports on m_proxyClient.
    std::unique_ptr<CProxyConnection> m_proxyConnection;
    std::unique_ptr<CUsbLink> m_usbLink;
    // Timing handed to the internal server; tests shorten it.
    CServerTiming m_serverTiming;
    // Open modal dialogs, ended before the main window goes.
    CModalDialogs m_modalDialogs;

private:
    void StartInternalServer();
    void CreateProxyClient();
    void OnEndSession(wxCloseEvent& event);

    // SIGTERM, SIGINT and SIGHUP end the station while its window exists.
    std::unique_ptr<CStopSignals> m_stopSignals;
};

wxDECLARE_APP(CTervalaApp);
