/*
 * Runs the station's main window: it builds the menus, toolbar, notebook pages, log pane and tray
 * icon, and carries commands and station events between them. Menu handlers act on the terminal
 * selected in the list, through the app's TerminalLink, or bring a page up with SelectPage.
 * FollowSelection hands the selected serial to the pages, whether the choice came from the list, a
 * fleet marker or a notification. Events that name a list slot go through SerialInSlot to reach
 * the panels that work by serial. While a tray is available, closing hides the window unless Quit
 * was called first.
 */
#include "MainFrame.h"

#include "AboutDialog.h"
#include "ConfigKeys.h"
#include "DesktopNotifier.h"
#include "LogPane.h"
#include "ProxyConnection.h"
#include "SettingsDialog.h"
#include "TaskBarIcon.h"
#include "TervalaApp.h"
#include "control/ui/DeviceConfDialog.h"
#include "control/ui/Rs485Panel.h"
#include "control/ui/SwUpgradePanel.h"
#include "proxylink/SocketClient.h"
#include "server/TerminalLink.h"
#include "store/AlarmText.h"
#include "views/AlarmsPage.h"
#include "views/CommandIds.h"
#include "views/DevListCtrl.h"
#include "views/FleetModel.h"
#include "views/FleetPage.h"
#include "views/GpsFixPanel.h"
#include "views/TerminalListPane.h"

#include <wx/aui/auibook.h>
#include <wx/config.h>
#include <wx/icon.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/toolbar.h>
#include <wx/utils.h>

namespace {
#include "resources/app_icon.xpm"
#include "resources/tool_close.xpm"
#include "resources/tool_connect.xpm"
#include "resources/tool_options.xpm"
#include "resources/tool_upgrade.xpm"
#include "resources/tool_view.xpm"

constexpr int kListWidth = 250; // room the notebook leaves for the terminal list
// Notifications for one burst of alarms; the rest are summed up in one more.
constexpr size_t kNotificationsAtOnce = 3;
} // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(CMainFrame, wxFrame)
    EVT_MENU(ID_ABOUT, CMainFrame::OnMenuAbout)
    EVT_MENU(ID_CLOSE, CMainFrame::OnMenuClose)
    EVT_MENU(ID_CONNECT, CMainFrame::OnMenuConnect)
    EVT_MENU(ID_TRACK_VIEW, CMainFrame::OnMenuTrackView)
    EVT_MENU(ID_FW_UPGRADE, CMainFrame::OnMenuFwUpgrade)
    EVT_MENU(ID_RS485_TEST, CMainFrame::OnMenuRs485Test)
    EVT_MENU(ID_TERMINAL_CONFIG, CMainFrame::OnMenuTerminalConfig)
    EVT_MENU(ID_DISCONNECT, CMainFrame::OnMenuDisconnect)
    EVT_MENU(ID_REBOOT, CMainFrame::OnMenuReboot)
    EVT_MENU(ID_REFRESH_TRACK, CMainFrame::OnMenuRefreshTrack)
    EVT_MENU(ID_EXPORT_KML, CMainFrame::OnMenuExportTrack)
    EVT_MENU(ID_SHOW_ON_MAP, CMainFrame::OnMenuShowOnMap)
    EVT_MENU(ID_SHOW_FIX_ON_MAP, CMainFrame::OnMenuShowFixOnMap)
    EVT_MENU(ID_SETTINGS, CMainFrame::OnMenuSettings)
    EVT_MENU(ID_SERVER_LOG, CMainFrame::OnMenuServerLog)
    EVT_MENU(ID_USB_MODE, CMainFrame::OnMenuUsbMode)
    EVT_MENU(ID_ALARMS, CMainFrame::OnMenuAlarms)
    EVT_MENU(ID_FLEET, CMainFrame::OnMenuFleet)
    EVT_MENU_RANGE(ID_TRACK_VIEW, ID_FW_UPGRADE, CMainFrame::OnToolRange)
    EVT_CLOSE(CMainFrame::OnCloseWindow)
    EVT_SHOW(CMainFrame::OnShow)
    EVT_AUINOTEBOOK_PAGE_CLOSE(wxID_ANY, CMainFrame::OnNotebookPageClose)
    EVT_LIST_ITEM_SELECTED(ID_DEV_LIST, CMainFrame::OnDevListSelected)
wxEND_EVENT_TABLE()
// clang-format on

CMainFrame::CMainFrame(const wxString& title, long style)
    : wxFrame(nullptr, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, style, "frame") {
    SetIcon(wxIcon(app_icon_xpm));
    BuildLayout();
}

CMainFrame::~CMainFrame() {
    CTervalaApp& app = wxGetApp();
    // Comes first because this frame's event handlers use panels and a model that the rest of the
    // destructor takes down.
    app.m_serverEvents.Attach(nullptr);
    // Cleared only while it still points here, so another frame's registration would survive. The
    // callback in Quit relies on finding null once the frame is gone.
    if (app.m_mainFrame == this) {
        app.m_mainFrame = nullptr;
    }
    // SetActiveTarget returns the target it replaces, here the CLogPaneTarget that BuildLayout
    // installed, and the delete frees it. This has to happen while m_logCtrl still exists, since
    // the target writes to that control when it is flushed.
    delete wxLog::SetActiveTarget(m_prevLogTarget);
    // wxAuiManager hooks into the frame's event handling and must let go before the frame is
    // destroyed.
    m_auiManager.UnInit();
    SaveGeometry();
    // The fleet page observes the model, a member of this frame that goes
    // before the base class would destroy the windows: they go first.
    DestroyChildren();
}

bool CMainFrame::TrayAvailable() {
    return wxTaskBarIcon::IsAvailable();
}

// The order of the steps matters. The fleet model comes before the terminal list and the notebook,
// because both are given a reference to it, and the log control comes before the log target that
// writes to it.
void CMainFrame::BuildLayout() {
    // Measured before the toolbar and the status bar exist; BuildNotebook derives the starting
    // sizes of the pages from it.
    const wxSize client = GetClientSize();
    m_auiManager.SetManagedWindow(this);
    BuildMenus();
    BuildToolBar();
    m_logCtrl = new wxTextCtrl(this, wxID_ANY, wxString(), wxDefaultPosition, wxSize(650, 100),
                               wxTE_MULTILINE | wxTE_READONLY, wxDefaultValidator, "text");
    m_logCtrl->SetBackgroundColour(wxColour(0, 0, 0));
    m_logCtrl->SetForegroundColour(wxColour(245, 245, 245));
    m_fleet = std::make_unique<CFleetModel>(wxGetApp().m_deviceList);
    m_terminalsPane = new CTerminalListPane(this, *m_fleet, ID_DEV_LIST);
    m_devList = m_terminalsPane->List();
    // The model dies with this window's members, before the list: no
    // observer outlives either.
    m_fleet->Observe([this](const std::set<uint32_t>&) { m_devList->Update(); });
    BuildNotebook(client);
    AddPanes();
    // Messages go to the pane from here on. The former target is kept, not deleted, so the
    // destructor can put it back.
    m_prevLogTarget = wxLog::SetActiveTarget(new CLogPaneTarget(m_logCtrl));
    // Field 2: the count of unacknowledged alarms.
    m_statusBar = CreateStatusBar(3, wxSTB_DEFAULT_STYLE, ID_STATUS_BAR, "statusBar");
    // The -1 gives field 0, used for messages, the width left over by the two fixed fields: 85
    // pixels for the link state and 110 for the alarm count.
    const int widths[3] = {-1, 85, 110};
    m_statusBar->SetStatusWidths(3, widths);
    SetTitle("Kovrin Server");
    RestoreGeometry();
    CreateTrayIcon();
    // wxAUI applies added panes only in Update, so one call at the end lays everything out for the
    // restored size.
    m_auiManager.Update();
}

void CMainFrame::BuildMenus() {
    const bool usbMode = wxGetApp().m_usbConnMode;
    m_fileMenu = new wxMenu;
    m_fileMenu->Append(ID_SETTINGS, _("&Settings..."));
    m_fileMenu->Append(ID_CONNECT, _("&Connect to proxy server"), _("Connect to proxy server"));
    m_fileMenu->AppendCheckItem(ID_USB_MODE, _("&USB connection mode"));
    m_fileMenu->AppendSeparator();
    m_fileMenu->Append(ID_CLOSE, _("&Close"), _("Minimize to tray"));

    m_viewMenu = new wxMenu;
    m_viewMenu->Append(ID_TRACK_VIEW, _("&GPS track view"));
    m_viewMenu->Append(ID_RS485_TEST, _("RS485 test"),
                       _("Status of devices attached to the RS485 bus"));
    m_viewMenu->AppendCheckItem(ID_TERMINAL_STATUS, _("&Terminal status"),
                                _("General status of a remote device"));
    m_viewMenu->AppendSeparator();
    m_viewMenu->Append(ID_TERMINAL_CONFIG, _("Terminal &configuration"),
                       _("Configure attributes of the terminal"));
    m_viewMenu->Append(ID_FW_UPGRADE, _("Firmware &upgrade"), _("Open the firmware upgrade panel"));
    m_viewMenu->AppendSeparator();
    m_viewMenu->Append(ID_ALARMS, _("&Alarms"), _("Input alarms of all terminals"));
    m_viewMenu->Append(ID_FLEET, _("&Fleet"), _("Every terminal on the map"));
    m_viewMenu->AppendCheckItem(ID_SERVER_LOG, _("Server &log"));

    m_terminalMenu = new wxMenu;
    m_terminalMenu->Append(ID_REBOOT, _("&Reboot"));
    m_terminalMenu->Append(ID_REFRESH_TRACK, _("&Refresh track data"));
    m_terminalMenu->Append(ID_EXPORT_KML, _("Export track to .kml file"));
    m_terminalMenu->Append(ID_DISCONNECT, _("&Disconnect"));

    m_helpMenu = new wxMenu;
    m_helpMenu->Append(ID_ABOUT, _("&About Kovrin Server"));

    m_fileMenu->Check(ID_USB_MODE, usbMode);
    m_viewMenu->Check(ID_SERVER_LOG, true);
    m_viewMenu->Enable(ID_TERMINAL_STATUS, false);

    auto* menuBar = new wxMenuBar;
    menuBar->Append(m_fileMenu, _("&File"));
    menuBar->Append(m_terminalMenu, _("&Terminal"));
    menuBar->Append(m_viewMenu, _("&View"));
    menuBar->Append(m_helpMenu, _("&Help"));
    // Needs the file, view and terminal menus filled, because it looks its items up in them. The
    // menu bar need not be attached to the frame yet.
    EnableNetworkCommands(!usbMode);
    SetMenuBar(menuBar);
}

void CMainFrame::BuildToolBar() {
    m_toolBar = CreateToolBar(wxTB_DEFAULT_STYLE, wxID_ANY, "toolbar");
    m_toolBar->SetMargins(5, 5);
    m_toolBar->SetToolBitmapSize(wxSize(8, 8));
    const wxBitmap view(tool_view_xpm);
    m_toolBar->AddTool(ID_CLOSE, wxString(), wxBitmap(tool_close_xpm), wxNullBitmap, wxITEM_NORMAL,
                       _("Close application"), _("Minimize to tray"));
    m_toolBar->AddSeparator();
    m_toolBar->AddTool(ID_CONNECT, wxString(), wxBitmap(tool_connect_xpm), wxNullBitmap,
                       wxITEM_NORMAL, _("Connect to proxy server"), _("Connect to server"));
    m_toolBar->AddSeparator();
    m_toolBar->AddTool(ID_FW_UPGRADE, wxString(), wxBitmap(tool_upgrade_xpm), wxNullBitmap,
                       wxITEM_NORMAL, _("&Over air device firmware upgrade"),
                       _("Open the firmware upgrade panel"));
    m_toolBar->AddTool(ID_TERMINAL_CONFIG, wxString(), view, wxNullBitmap, wxITEM_CHECK,
                       _("&Terminal configuration"),
                       _("Configure attributes of the remote device"));
    m_toolBar->AddTool(ID_TRACK_VIEW, wxString(), view, wxNullBitmap, wxITEM_CHECK,
                       _("Switch to GPS track view"), wxString());
    m_toolBar->AddSeparator();
    m_toolBar->AddTool(ID_SETTINGS, wxString(), wxBitmap(tool_options_xpm), wxNullBitmap,
                       wxITEM_CHECK, _("&Options"), _("Change general program options"));
    // Realize has to follow the AddTool calls, as it is what lays the added tools out.
    m_toolBar->Realize();
}

void CMainFrame::BuildNotebook(const wxSize& client) {
    // The terminal list keeps kListWidth: with a client width of 700 the notebook starts out 450
    // wide.
    m_notebook = new wxAuiNotebook(
        this, wxID_ANY, wxDefaultPosition, wxSize(client.GetWidth() - kListWidth, 200),
        wxAUI_NB_TOP | wxAUI_NB_TAB_SPLIT | wxAUI_NB_TAB_MOVE | wxAUI_NB_TAB_EXTERNAL_MOVE |
            wxAUI_NB_TAB_FIXED_WIDTH | wxAUI_NB_SCROLL_BUTTONS | wxAUI_NB_CLOSE_ON_ALL_TABS |
            wxNO_BORDER);
    m_notebook->SetArtProvider(new wxAuiSimpleTabArt);
    m_fixPanel = new CGpsFixPanel(m_notebook, ID_FIX_PANEL);
    m_fixPanel->SetSize(wxSize(kListWidth, client.GetHeight() - 160));
    m_confPanel =
        new CDeviceConfDialog(m_notebook, wxID_ANY, wxDefaultPosition,
                              wxSize(client.GetWidth() - kListWidth, client.GetHeight() - 150));
    // The link is fetched from the app at each call instead of being stored, so the panels use
    // whichever link the app returns at that moment.
    const LinkSource link = []() -> CTerminalLink& { return wxGetApp().TerminalLink(); };
    // The two lambdas read the selection and the cable state when they are called, so a change of
    // either needs no second Attach.
    m_confPanel->Attach(
        wxGetApp().m_deviceList, link, [this] { return SelectedSerial(); },
        [] { return wxGetApp().CommandsOverCable(); });
    m_confPanel->CreateControls();
    m_upgradePanel =
        new CSwUpgradePanel(m_notebook, wxGetApp().m_deviceList, link, wxID_ANY, wxDefaultPosition,
                            wxSize(kListWidth, client.GetHeight() - 160));
    m_rs485Panel =
        new CRs485Panel(m_notebook, wxGetApp().m_deviceList, link, wxID_ANY, wxDefaultPosition,
                        wxSize(client.GetWidth() - kListWidth, client.GetHeight() - 150));
    // The order of m_pages is the order of the tabs. SelectPage also uses it to work out where a
    // closed tab goes back in, so a new page needs an entry here as well as a window.
    m_pages[0] = {m_fixPanel, _("GPS track")};
    m_pages[1] = {m_confPanel, _("Settings")};
    m_pages[2] = {m_upgradePanel, _("Upgrade")};
    m_pages[3] = {m_rs485Panel, _("RS485 test")};
    m_alarmsPage = new CAlarmsPage(m_notebook, wxID_ANY);
    m_alarmsPage->SetOperator(wxGetUserId().utf8_string());
    // ShowAlarmCount writes to the status bar, which BuildLayout creates after the notebook, so
    // the page must not report a count before BuildLayout is done.
    m_alarmsPage->OnCountChanged([this](int64_t count) { ShowAlarmCount(count); });
    // The fleet model is handed the current set of unacknowledged serials, not a difference from
    // the previous one.
    m_alarmsPage->OnRowsChanged(
        [this] { m_fleet->SetAlarmSerials(m_alarmsPage->UnacknowledgedSerials()); });
    m_alarmsPage->OnNewAlarms(
        [this](const std::vector<StoredAlarm>& alarms) { NotifyAlarms(alarms); });
    // NotifyAlarms uses m_notifier without a null check, so it has to exist before the page can
    // report new alarms. A click comes back as a serial and selects that terminal.
    m_notifier =
        std::make_unique<CDesktopNotifier>([this](uint32_t serial) { SelectTerminal(serial); });
    m_pages[4] = {m_alarmsPage, _("Alarms")};
    m_fleetPage = new CFleetPage(m_notebook, wxID_ANY, *m_fleet);
    m_fleetPage->SetSelectHandler([this](uint32_t serial) { OnFleetMarkerClicked(serial); });
    m_pages[5] = {m_fleetPage, _("Fleet")};
    for (const CPage& page : m_pages) {
        m_notebook->AddPage(page.window, page.text);
    }
}

void CMainFrame::AddPanes() {
    m_auiManager.AddPane(m_terminalsPane, wxAuiPaneInfo()
                                              .Name("Terminals")
                                              .Caption(wxString())
                                              .Left()
                                              .Position(0)
                                              .CaptionVisible(true)
                                              .CloseButton(true)
                                              .MaximizeButton(true)
                                              .PaneBorder(false)
                                              .Floatable(true)
                                              .Movable(true)
                                              .Resizable(true)
                                              .Dockable(true));
    // The centre pane takes whatever room the docked panes around it leave.
    m_auiManager.AddPane(m_notebook, wxAuiPaneInfo().Name("Pages").CenterPane().PaneBorder(false));
    // Closing this pane hides it without destroying the control, so the log target can go on
    // appending to it.
    m_auiManager.AddPane(m_logCtrl, wxAuiPaneInfo()
                                        .Name("Log")
                                        .Caption(_("Log"))
                                        .Bottom()
                                        .CloseButton(true)
                                        .MaximizeButton(true)
                                        .PaneBorder(true)
                                        .Floatable(true)
                                        .Movable(true)
                                        .Resizable(true)
                                        .Dockable(true));
}

void CMainFrame::RestoreGeometry() {
    wxConfigBase& config = *wxConfigBase::Get();
    // Each value is checked against its key's range and replaced on its own: a stored width of 0
    // is below the minimum of 1, so the window opens 700 wide with the other three values kept.
    const long x = ReadSetting(config, ConfigKeys::kFrameX);
    const long y = ReadSetting(config, ConfigKeys::kFrameY);
    const long w = ReadSetting(config, ConfigKeys::kFrameW);
    const long h = ReadSetting(config, ConfigKeys::kFrameH);
    Move(static_cast<int>(x), static_cast<int>(y));
    // SaveGeometry stores the client size, so the client size is set here. Mixing it with the
    // outer size would change the window by the width of its borders from run to run.
    SetClientSize(static_cast<int>(w), static_cast<int>(h));
}

void CMainFrame::SaveGeometry() {
    // The false keeps wxWidgets from creating a configuration object on demand; if none is left at
    // shutdown, the geometry is not saved.
    wxConfigBase* config = wxConfigBase::Get(false);
    if (config == nullptr) {
        return;
    }
    // A hidden window's place is not to be trusted: the window manager no
    // longer frames it, so keep the one it had when the close hid it.
    const bool hidden = m_placeWhenHidden.has_value();
    // The remembered rectangle mixes two measures, as OnCloseWindow builds it: its position is
    // that of the outer window, its size that of the client area.
    const wxPoint pos = hidden ? m_placeWhenHidden->GetPosition() : GetPosition();
    const wxSize client = hidden ? m_placeWhenHidden->GetSize() : GetClientSize();
    config->Write(ConfigKeys::kFrameX.path, static_cast<long>(pos.x));
    config->Write(ConfigKeys::kFrameY.path, static_cast<long>(pos.y));
    config->Write(ConfigKeys::kFrameW.path, static_cast<long>(client.GetWidth()));
    config->Write(ConfigKeys::kFrameH.path, static_cast<long>(client.GetHeight()));
}

void CMainFrame::CreateTrayIcon() {
    m_taskBarIcon = new CTaskBarIcon(this);
    // Without a tray the icon cannot be shown; closing then ends the station
    // (OnCloseWindow), so there is nothing to warn about.
    if (!m_taskBarIcon->ShowWithTooltip(wxIcon(app_icon_xpm), "Tervala") && TrayAvailable()) {
        wxMessageBox(_("Could not set the icon."), _("Message"), wxOK | wxCENTRE);
    }
}

void CMainFrame::ShowAlarmCount(int64_t count) {
    // A count of 0 gives an empty text, which clears the field. The cast is there because %lld
    // needs a long long, while int64_t is a plain long on some platforms.
    const wxString text =
        count > 0 ? wxString::Format(_("Alarms: %lld"), static_cast<long long>(count)) : wxString();
    m_statusBar->SetStatusText(text, 2);
    // The icon is null until CreateTrayIcon has run and again after the final close, so the count
    // can then go to the status bar alone.
    if (m_taskBarIcon != nullptr) {
        m_taskBarIcon->ShowWithTooltip(
            wxIcon(app_icon_xpm), count > 0
                                      ? wxString::Format(_("Tervala: %lld unacknowledged alarm(s)"),
                                                         static_cast<long long>(count))
                                      : wxString("Tervala"));
    }
}

void CMainFrame::NotifyAlarms(const std::vector<StoredAlarm>& alarms) {
    // With 5 alarms the first 3 get a notification each and a fourth one says \"2 more input
    // alarms\"; with 3 or fewer there is no summary, and with none nothing is sent.
    for (size_t i = 0; i < alarms.size() && i < kNotificationsAtOnce; ++i) {
        m_notifier->Notify(alarms[i].serial, AlarmTitle(alarms[i]), AlarmDetails(alarms[i]));
    }
    if (alarms.size() > kNotificationsAtOnce) {
        // The summary can carry just one serial, so a click on it selects the terminal of the last
        // alarm in the list.
        const StoredAlarm& newest = alarms.back();
        m_notifier->Notify(newest.serial,
                           wxString::Format(_("%d more input alarms"),
                                            static_cast<int>(alarms.size() - kNotificationsAtOnce))
                               .utf8_string(),
                           _("See the Alarms page.").utf8_string());
    }
}

void CMainFrame::SelectTerminal(uint32_t serial) {
    // The window may be hidden in the tray, so it is brought back before anything is selected.
    Restore();
    m_devList->SelectSerial(serial);
    // Reads the selection back from the list, so it has to come after SelectSerial.
    FollowSelection();
}

void CMainFrame::Restore() {
    // Must come before Show: while a place is remembered, OnShow takes any show for a late one and
    // hides the window again.
    m_placeWhenHidden.reset();
    Show(true);
    Raise();
}

void CMainFrame::Quit() {
    // Set before the close is requested, because it is what makes OnCloseWindow destroy the window
    // instead of hiding it.
    m_quitting = true;
    // A modal dialog's loop runs inside one of this window's handlers: the
    // window may close only once that loop has returned.
    wxGetApp().m_modalDialogs.EndAll([] {
        // The frame is looked up again when the callback runs, not captured, since it may have
        // gone by then.
        if (CMainFrame* frame = wxGetApp().m_mainFrame) {
            frame->Close(false);
        }
    });
}

// Covers the commands that USB mode switches off. BuildMenus applies it once at startup and
// OnMenuUsbMode after each change, both with the inverse of the USB flag.
void CMainFrame::EnableNetworkCommands(bool enable) {
    m_viewMenu->Enable(ID_FW_UPGRADE, enable);
    m_terminalMenu->Enable(ID_DISCONNECT, enable);
    m_terminalMenu->Enable(ID_REBOOT, enable);
    m_fileMenu->Enable(ID_CONNECT, enable);
}

void CMainFrame::SelectPage(wxWindow* page) {
    int index = m_notebook->GetPageIndex(page);
    if (index == wxNOT_FOUND) {
        // A closed tab comes back at its place among the pages still shown.
        size_t position = 0;
        for (const CPage& entry : m_pages) {
            if (entry.window == page) {
                m_notebook->InsertPage(position, page, entry.text);
                break;
            }
            // Pages not in the notebook do not count. With Settings and RS485 test closed,
            // reopening RS485 test counts GPS track and Upgrade, passes over Settings and inserts
            // at position 2.
            if (m_notebook->GetPageIndex(entry.window) != wxNOT_FOUND) {
                ++position;
            }
        }
        // Looked up again after the insertion. A window that is not in m_pages was not inserted,
        // stays not found and leaves the selection as it was.
        index = m_notebook->GetPageIndex(page);
    }
    if (index != wxNOT_FOUND) {
        m_notebook->SetSelection(static_cast<size_t>(index));
    }
}

void CMainFrame::OnNotebookPageClose(wxAuiNotebookEvent& event) {
    // Other parts of the station keep using every page, so a closed tab only
    // leaves the notebook; the page comes back when a command selects it.
    event.Veto();
    const int index = event.GetSelection();
    // Fetched before the removal, after which the index no longer stands for this page.
    wxWindow* page = m_notebook->GetPage(static_cast<size_t>(index));
    // RemovePage takes the tab away but keeps the window, where DeletePage would destroy it.
    m_notebook->RemovePage(static_cast<size_t>(index));
    page->Hide();
}

std::optional<uint32_t> CMainFrame::SelectedSerial() const {
    return m_devList->SelectedSerial();
}

void CMainFrame::OnMenuAbout(wxCommandEvent&) {
    CAboutDialog dialog(this, wxID_ANY, _("About Kovrin Server"), wxDefaultPosition,
                        wxSize(300, 150));
    dialog.ShowModal();
}

void CMainFrame::OnMenuClose(wxCommandEvent&) {
    // Passes through OnCloseWindow, which decides between hiding to the tray and ending the
    // station.
    Close(false);
}

void CMainFrame::OnMenuConnect(wxCommandEvent&) {
    // The station's own server holds the terminals; there is no proxy to reach.
    if (wxGetApp().m_server) {
        return;
    }
    // The one command works both ways; OnLinkState changes its menu label to match.
    wxGetApp().m_proxyConnection->ConnectOrDisconnect();
}

void CMainFrame::OnMenuTrackView(wxCommandEvent&) {}

void CMainFrame::OnMenuFwUpgrade(wxCommandEvent&) {
    // Only a proxy reports the banks on request; a session reports them at login.
    const std::optional<uint32_t> serial = SelectedSerial();
    if (!wxGetApp().m_server && serial && wxGetApp().m_proxyClient->IsConnected()) {
        wxGetApp().TerminalLink().ReadFwStatus(*serial);
    }
    // The page opens even when no terminal is selected or the proxy is not connected; only the
    // request above is left out then.
    SelectPage(m_upgradePanel);
}

void CMainFrame::OnMenuRs485Test(wxCommandEvent&) {
    SelectPage(m_rs485Panel);
}

void CMainFrame::OnMenuTerminalConfig(wxCommandEvent&) {
    if (const std::optional<uint32_t> serial = SelectedSerial()) {
        wxGetApp().TerminalLink().ReadConfig(*serial);
    }
    SelectPage(m_confPanel);
    // The tool is a check item and would stay pressed after a click. Releasing it here makes it
    // act like a plain button.
    m_toolBar->ToggleTool(ID_TERMINAL_CONFIG, false);
}

// Tests whether any terminal is listed, not whether one is selected, so callers still have to
// check the selection themselves.
bool CMainFrame::CheckTerminalsListed(const wxString& refusal) {
    if (wxGetApp().m_deviceList.Size() == 0) {
        wxMessageBox(refusal, wxString(), wxOK | wxICON_WARNING, this);
        return false;
    }
    return true;
}

void CMainFrame::OnMenuDisconnect(wxCommandEvent&) {
    if (!CheckTerminalsListed(_("No active devices to disconnect!"))) {
        return;
    }
    const std::optional<uint32_t> serial = SelectedSerial();
    // Logged even without a selection: the serial then shows as 000000 and no command is sent.
    wxLogMessage("trying to disconnect terminal %06u", serial.value_or(0));
    if (serial) {
        wxGetApp().TerminalLink().Disconnect(*serial);
    }
}

void CMainFrame::OnMenuReboot(wxCommandEvent&) {
    if (!CheckTerminalsListed(_("No active devices to reboot!"))) {
        return;
    }
    const std::optional<uint32_t> serial = SelectedSerial();
    wxLogMessage("trying to reboot terminal %06u", serial.value_or(0));
    if (serial) {
        wxGetApp().TerminalLink().Reboot(*serial);
    }
}

void CMainFrame::OnMenuRefreshTrack(wxCommandEvent&) {
    m_fixPanel->OnRefreshTrackCommand();
    SelectPage(m_fixPanel);
}

void CMainFrame::OnMenuExportTrack(wxCommandEvent&) {
    SelectPage(m_fixPanel);
    m_fixPanel->OnExportCommand();
}

void CMainFrame::OnMenuShowOnMap(wxCommandEvent&) {
    m_fixPanel->OnShowOnMapCommand();
}

void CMainFrame::OnMenuShowFixOnMap(wxCommandEvent&) {
    m_fixPanel->OnShowFixOnMapCommand();
}

void CMainFrame::OnMenuSettings(wxCommandEvent&) {
    CSettingsDialog dialog(this);
    // The result is not looked at, so the tile settings are applied again after a cancel as well.
    dialog.ShowModal();
    // A changed tile server shows at once.
    m_fixPanel->ApplyTileSettings();
    m_fleetPage->ApplyTileSettings();
}

void CMainFrame::OnMenuServerLog(wxCommandEvent&) {
    wxAuiPaneInfo& pane = m_auiManager.GetPane(m_logCtrl);
    m_auiManager.RestorePane(pane);
    // The pane's changed state reaches the screen only with this call.
    m_auiManager.Update();
}

void CMainFrame::OnMenuUsbMode(wxCommandEvent&) {
    CTervalaApp& app = wxGetApp();
    // The menu item toggles its own check mark on a click, and the flag is flipped alongside. The
    // two agree because BuildMenus sets the mark from this same flag.
    app.m_usbConnMode = !app.m_usbConnMode;
    EnableNetworkCommands(!app.m_usbConnMode);
    wxLogMessage("OnMenuUsbMode: %d", app.m_usbConnMode ? 1 : 0);
    m_confPanel->FollowSelection();
}

void CMainFrame::OnMenuAlarms(wxCommandEvent&) {
    SelectPage(m_alarmsPage);
}

void CMainFrame::OnMenuFleet(wxCommandEvent&) {
    SelectPage(m_fleetPage);
}

void CMainFrame::OnFleetMarkerClicked(uint32_t serial) {
    m_devList->SelectSerial(serial);
    // An empty selection compares unequal to any serial, so a terminal missing from the list lands
    // in the other branch whether or not something else is selected.
    if (SelectedSerial() == serial) {
        FollowSelection();
    } else {
        // Not connected, so not in the list: its stored track can be shown.
        m_fixPanel->SetSelectedSerial(serial);
    }
}

void CMainFrame::OnToolRange(wxCommandEvent& event) {
    m_toolBar->ToggleTool(event.GetId(), false);
}

void CMainFrame::OnCloseWindow(wxCloseEvent& event) {
    if (!m_quitting && TrayAvailable()) {
        // Taken before Hide, while the position can still be relied on. Having a value here also
        // tells SaveGeometry and OnShow that the window is meant to be hidden.
        m_placeWhenHidden = wxRect(GetPosition(), GetClientSize());
        Hide();
        if (event.CanVeto()) {
            event.Veto();
        }
        return;
    }
    // Without a tray a hidden window could be neither restored nor ended,
    // so closing ends the station.
    m_quitting = true;
    // Destroy on a frame puts the deletion off until pending events are handled, so the members
    // used below are still there.
    Destroy();
    // The icon is not a child window of the frame and has to be destroyed separately. The null
    // pointer then makes ShowAlarmCount pass it over.
    if (m_taskBarIcon != nullptr) {
        m_taskBarIcon->Destroy();
        m_taskBarIcon = nullptr;
    }
}

// The window manager's map of an earlier show can arrive after a close hid
// the window; the toolkit then takes the window for shown while it is not,
// and a restore would do nothing. Such a window is hidden again.
void CMainFrame::OnShow(wxShowEvent& event) {
    if (event.IsShown() && m_placeWhenHidden) {
        Hide();
    }
    // Skip lets other handlers see the event too.
    event.Skip();
}

void CMainFrame::OnDevListSelected(wxListEvent&) {
    FollowSelection();
}

void CMainFrame::FollowSelection() {
    const std::optional<uint32_t> serial = SelectedSerial();
    // With nothing selected, the track and fleet pages keep the terminal they had, while the
    // upgrade and RS485 panels are given the empty value.
    if (serial) {
        m_fixPanel->SetSelectedSerial(*serial);
        m_fleetPage->SelectTerminal(*serial);
    }
    m_upgradePanel->SetSelectedTerminal(serial);
    m_rs485Panel->SetSelectedTerminal(serial);
    m_confPanel->FollowSelection();
}

// Translates a slot of the device list into the serial the panels work with. An empty result means
// the slot holds no terminal, and callers leave out the part that needs the serial.
std::optional<uint32_t> CMainFrame::SerialInSlot(int slot) {
    CClientDeviceItem item;
    if (!wxGetApp().m_deviceList.CopyItem(slot, item)) {
        return std::nullopt;
    }
    return item.m_serial;
}

void CMainFrame::OnDeviceListChanged() {
    // The terminal list is not refreshed by name here: it observes the fleet model, through the
    // observer set in BuildLayout.
    m_fleet->RegistryChanged();
    m_upgradePanel->RefreshTerminals();
    m_confPanel->OnDeviceListChanged();
}

void CMainFrame::OnLogin(int) {
    wxBell();
}

void CMainFrame::OnConfigStored(int slot, bool hasEntry) {
    if (const std::optional<uint32_t> serial = SerialInSlot(slot)) {
        m_rs485Panel->SettingsChanged(*serial);
    }
    // The RS485 panel is told in either case, the configuration page only when there is an entry.
    // That page is given the slot, so it does not depend on the lookup above.
    if (hasEntry) {
        m_confPanel->OnConfigStored(slot);
    }
}

void CMainFrame::OnRelays(int, uint32_t serial, unsigned bits) {
    // The serial comes with the event, so the slot needs no lookup and is ignored.
    m_confPanel->OnRelays(serial, bits);
}

void CMainFrame::OnCableConfig(const xDevCfg_t& cfg) {
    m_confPanel->OnCableConfig(cfg);
}

void CMainFrame::OnCableGprsConfig(const xGprsCfg_t& cfg) {
    m_confPanel->OnCableGprsConfig(cfg);
}

void CMainFrame::OnBankStatus(int slot, int bank, unsigned version, uint32_t buildTime,
                              int runningBank) {
    // A report for a slot without a terminal is dropped, as in the upload, image and RS485 data
    // handlers below.
    if (const std::optional<uint32_t> serial = SerialInSlot(slot)) {
        m_upgradePanel->ShowBankStatus(*serial, bank, version, buildTime, runningBank);
    }
}

void CMainFrame::OnUploadProgress(int slot, int percent) {
    if (const std::optional<uint32_t> serial = SerialInSlot(slot)) {
        m_upgradePanel->SetUploadProgress(*serial, percent);
    }
}

void CMainFrame::OnImageComplete(int slot) {
    if (const std::optional<uint32_t> serial = SerialInSlot(slot)) {
        m_upgradePanel->SetImageComplete(*serial);
    }
}

void CMainFrame::OnRs485Data(int slot, const std::vector<uint8_t>& bytes) {
    if (const std::optional<uint32_t> serial = SerialInSlot(slot)) {
        m_rs485Panel->ShowReceived(*serial, bytes);
    }
}

void CMainFrame::OnLinkState(bool connected) {
    m_statusBar->SetStatusText(connected ? _("Connected") : _("Disconnected"), 1);
    m_fileMenu->SetLabel(ID_CONNECT, connected ? _("Disconnect from proxy server")
                                               : _("Connect to proxy server"));
    // The tool is usable in both states, to connect or to disconnect.
    m_toolBar->EnableTool(ID_CONNECT, true);
    m_upgradePanel->SetLinkState(connected);
}

void CMainFrame::OnFixesStored(const std::vector<uint32_t>& serials) {
    // The track page and the fleet model each get the full list of serials and pick out for
    // themselves what concerns them.
    m_fixPanel->OnFixesStored(serials);
    m_fleet->FixesStored(serials);
}

void CMainFrame::OnAlarmsStored(const std::vector<InputAlarm>& alarms) {
    // Without an internal server they came over the proxy link, stored by
    // the proxy server: this station keeps them too.
    if (wxGetApp().m_server) {
        // With an internal server the page reads the alarms back from the store, and the list
        // passed in is not used.
        m_alarmsPage->Reload();
    } else {
        m_alarmsPage->Keep(alarms);
    }
}

void CMainFrame::OnFixStoreState(bool writable, const std::string& reason) {
    // The reason is appended only in the failing case. One that is not valid UTF-8 converts to an
    // empty string, which leaves just the fixed text.
    m_statusBar->SetStatusText(writable ? _("Fix store available again")
                                        : _("Fix store unavailable: ") +
                                              wxString::FromUTF8(reason.c_str()),
                               0);
}

void CMainFrame::OnCommandFailed(uint32_t serial, const std::string& text) {
    // Field 0 is shared with the fix store messages, so the latest of them replaces the one
    // before. The page is given the serial alone, without the text.
    m_statusBar->SetStatusText(wxString::FromUTF8(text.c_str()), 0);
    m_confPanel->OnCommandFailed(serial);
}
