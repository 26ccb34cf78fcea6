#include "TervalaApp.h"

#include "ConfigKeys.h"
#include "MainFrame.h"
#include "PrivateSettingsFile.h"
#include "ProxyConnection.h"
#include "StopSignals.h"
#include "control/UsbCable.h"
#include "control/UsbLink.h"
#include "control/ui/DeviceConfDialog.h"
#include "proxylink/ProxyLink.h"
#include "proxylink/SocketClient.h"
#include "server/MtServer.h"
#include "server/ServerLink.h"
#include "server/TerminalCredentials.h"
#include "store/FixStoreFactory.h"
#include "views/AlarmsPage.h"
#include "views/FleetModel.h"
#include "views/GpsFixPanel.h"
#include "views/TrackSettings.h"

#include <wx/config.h>
#include <wx/fileconf.h>
#include <wx/log.h>
#include <wx/msgout.h>
#include <wx/snglinst.h>
#include <wx/socket.h>
#include <wx/utils.h>

#include <algorithm>

namespace {
// Before the main window exists the user sees errors as message boxes; a
// copy on standard error serves whoever started the station from a shell.
void ReportStartupError(const wxString& message) {
    wxMessageOutputStderr().Output(message);
    wxLogError("%s", message);
}
} // namespace

CTervalaApp::CTervalaApp() {
    Bind(wxEVT_END_SESSION, &CTervalaApp::OnEndSession, this);
}

CTervalaApp::~CTervalaApp() = default;

wxString CTervalaApp::InstanceLockName() {
    return wxString::Format("kovrin_server-%s", wxGetUserId());
}

bool CTervalaApp::OnInit() {
    m_instanceChecker = std::make_unique<wxSingleInstanceChecker>(InstanceLockName());
    if (m_instanceChecker->IsAnotherRunning()) {
        ReportStartupError(_("One instance of this program is already running\n"
                             "and only one is allowed..."));
        m_instanceChecker.reset();
        return false;
    }
    if (!wxSocketBase::Initialize()) {
        ReportStartupError(_("Socket initilization error"));
        return false;
    }
    // Before the store first reads or writes it.
    const wxString settingsFileNote = MakeSettingsFilePrivate(
        wxFileConfig::GetLocalFileName(GetAppName()).ToStdString(wxConvFile));
    wxConfigBase* config = wxConfigBase::Get();
    // The main window's log pane does not exist yet; a rejected value is
    // reported once it does.
    wxString usbModeProblem;
    m_usbConnMode = ReadSetting(*config, ConfigKeys::kUsbConnMode, &usbModeProblem);
    // Every library's log lines, from any thread, join the toolkit's log.
    SetLogSink(
        [this](LogLevel level, const std::string& text) { m_serverEvents.Log(level, text); });
    CreateProxyClient();
    m_mainFrame = new CMainFrame("kovrin server", wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX |
                                                      wxMAXIMIZE_BOX | wxRESIZE_BORDER);
    m_serverEvents.Attach(m_mainFrame);
    if (!settingsFileNote.empty()) {
        wxLogMessage("%s", settingsFileNote);
    }
    if (!usbModeProblem.empty()) {
        wxLogMessage("%s", usbModeProblem);
    }
    SetTopWindow(m_mainFrame);
    m_mainFrame->Show(true);
    // From here on a stop signal has a window to close; before, its default
    // action ends a station that holds nothing yet.
    m_stopSignals = std::make_unique<CStopSignals>(
        [](int) { wxTheApp->CallAfter([] { wxGetApp().StopStation(); }); });
    // gps.db unless the preferences name a database server; only a server
    // needs the password from the keyring.
    const CDatabaseSettings dbSettings = CDatabaseSettings::Load(config);
    m_db = MakeFixStore(
        dbSettings.ToParams(dbSettings.host.empty() ? wxString() : LoadDatabasePassword(config)));
    m_mainFrame->m_fixPanel->SetDatabase(m_db.get());
    m_mainFrame->m_alarmsPage->SetDatabase(m_db.get());
    StartInternalServer();
    // Without a server of its own no fix writer tells of stored fixes.
    m_mainFrame->m_fleet->SetDatabase(m_db.get(), !m_server);
    if (!m_server && ReadSetting(*config, ConfigKeys::kProxyConnAtStartup)) {
        m_proxyConnection->ConnectOrDisconnect();
    }
    SetVendorName("Brennwick");
    SetAppName("kovrin server");
    // Only a probe opens the cable's port.
    m_usbDeviceFound = false;
    m_usbPortNumber = 0;
    m_probedPorts.clear();
    m_usbCable = std::make_unique<CUsbCable>();
    m_usbLink = std::make_unique<CUsbLink>(*m_usbCable, m_serverEvents);
    return true;
}

void CTervalaApp::CreateProxyClient() {
    // The connection takes the socket's notifications before anything can
    // start a connection, and needs no window to follow the proxy.
    m_proxyConnection.reset();
    m_proxyLink.reset();
    m_proxyClient = std::make_unique<CSocketClient>();
    m_proxyConnection =
        std::make_unique<CProxyConnection>(*m_proxyClient, m_deviceList, m_serverEvents);
    m_proxyLink = std::make_unique<CProxyLink>(*m_proxyClient, m_deviceList, m_serverEvents);
}

void CTervalaApp::StartInternalServer() {
    wxConfigBase& config = *wxConfigBase::Get();
    if (!ReadSetting(config, ConfigKeys::kUseInternalServer)) {
        return;
    }
    const long port = ReadSetting(config, ConfigKeys::kInternalServPort);
    m_credentials = std::make_unique<CTerminalCredentials>(CTerminalCredentials::DefaultPath());
    m_server =
        std::make_unique<CMtServer>(m_deviceList, *m_credentials, &m_serverEvents, m_serverTiming);
    wxLogMessage("db= %p", static_cast<void*>(m_db.get()));
    m_server->SetDb(m_db.get());
    m_server->SetPendingLoginsPerAddress(
        static_cast<int>(ReadSetting(config, ConfigKeys::kPendingLoginsPerAddress)));
    m_server->SetFixLimits(static_cast<int>(ReadSetting(config, ConfigKeys::kMaxFixesPerPacket)),
                           static_cast<int>(ReadSetting(config, ConfigKeys::kMaxFixesPerSecond)));
    m_server->Start(static_cast<int>(port));
    m_serverLink = std::make_unique<CServerLink>(*m_server);
}

CTerminalLink& CTervalaApp::TerminalLink() {
    if (CommandsOverCable()) {
        return *m_usbLink;
    }
    if (m_serverLink) {
        return *m_serverLink;
    }
    return *m_proxyLink;
}

void CTervalaApp::ProbeUsbDevice(std::function<void(int port)> done) {
    const wxString setting =
        wxConfigBase::Get()->Read(ConfigKeys::kUsbPortNames.path, kDefaultUsbPortNames);
    m_usbDeviceFound = false;
    m_usbPortNumber = 0;
    m_usbCable->Probe(UsbPortNames(setting.ToStdString(wxConvUTF8)),
                      [this, done = std::move(done)](const CUsbProbeResult& result) {
                          CallAfter([this, result, done] {
                              m_probedPorts.insert(m_probedPorts.end(), result.probedPorts.begin(),
                                                   result.probedPorts.end());
                              m_usbDeviceFound = result.port > 0;
                              m_usbPortNumber = std::max(result.port, 0);
                              if (m_mainFrame != nullptr) {
                                  m_mainFrame->m_confPanel->ForgetCableRecords();
                              }
                              done(result.port);
                          });
                      });
}

void CTervalaApp::StopStation() {
    if (m_mainFrame != nullptr && !m_mainFrame->m_quitting) {
        m_mainFrame->Quit();
    }
}

void CTervalaApp::OnEndSession(wxCloseEvent&) {
    StopStation();
}

int CTervalaApp::OnExit() {
    wxConfigBase* config = wxConfigBase::Get();
    m_serverLink.reset();
    // The proxy sees the station go; the socket object itself stays.
    m_proxyConnection.reset();
    if (m_server) {
        m_server->Stop();
        m_server.reset();
    }
    m_instanceChecker.reset();
    // Waits for an exchange under way (bounded by its read timeouts) and
    // closes the port; the link goes after it, as the exchange's answer is
    // handed to the link.
    m_usbCable.reset();
    m_usbLink.reset();
    m_usbPortNumber = 0;
    if (config != nullptr) {
        config->Write(ConfigKeys::kUsbConnMode.path, m_usbConnMode);
    }
    delete wxConfigBase::Set(nullptr);
    m_mainFrame = nullptr;
    SetLogSink({});
    // Last: a repeated signal must find the handlers until everything is stored.
    m_stopSignals.reset();
    wxApp::OnExit();
    return 0;
}
