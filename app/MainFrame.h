// The station's main window: menus, toolbar, status bar, the terminal list,
// the notebook of work pages and the log. Commands act on the terminal
// selected in the list, through the internal server when there is one and
// through the proxy link otherwise.
#pragma once

#include "server/ServerEvents.h"

#include <wx/aui/aui.h>
#include <wx/frame.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CTaskBarIcon;
class CDevListCtrl;
class CTerminalListPane;
class CSwUpgradePanel;
class CDeviceConfDialog;
class CRs485Panel;
class CGpsFixPanel;
class CAlarmsPage;
class CFleetModel;
class CFleetPage;
class CDesktopNotifier;
class wxAuiNotebook;
class wxAuiNotebookEvent;
class wxListEvent;
class wxLog;
class wxMenu;
class wxStatusBar;
class wxTextCtrl;
class wxToolBar;

class CMainFrame : public wxFrame, public CServerEvents {
public:
    CMainFrame(const wxString& title, long style);
    ~CMainFrame() override;

    // Ends the station: open modal dialogs are ended, then the window is
    // destroyed, then the tray icon.
    void Quit();
    // Brings the window back from the tray (or up, when it is shown).
    void Restore();
    // Enables the menu items that need a network link (not the tools).
    void EnableNetworkCommands(bool enable);
    // Makes the notebook page current, putting it back first if its tab was closed.
    void SelectPage(wxWindow* page);
    // True when a tray can show the icon, so closing the window only hides it.
    static bool TrayAvailable();

    // The server's notifications, delivered on the GUI thread (CGuiRelay).
    void OnDeviceListChanged() override;
    void OnLogin(int slot) override;
    void OnConfigStored(int slot, bool hasEntry) override;
    void OnRelays(int slot, uint32_t serial, unsigned bits) override;
    void OnBankStatus(int slot, int bank, unsigned version, uint32_t buildTime,
                      int runningBank) override;
    void OnUploadProgress(int slot, int percent) override;
    void OnImageComplete(int slot) override;
    void OnRs485Data(int slot, const std::vector<uint8_t>& bytes) override;
    void OnCommandFailed(uint32_t serial, const std::string& text) override;
    void OnLinkState(bool connected) override;
    void OnFixesStored(const std::vector<uint32_t>& serials) override;
    void OnAlarmsStored(const std::vector<InputAlarm>& alarms) override;
    void OnFixStoreState(bool writable, const std::string& reason) override;
    void OnCableConfig(const xDevCfg_t& cfg) override;
    void OnCableGprsConfig(const xGprsCfg_t& cfg) override;

    CTaskBarIcon* m_taskBarIcon = nullptr;
    wxToolBar* m_toolBar = nullptr;
    wxStatusBar* m_statusBar = nullptr;
    wxLog* m_prevLogTarget = nullptr;
    bool m_quitting = false;
    // Position and client size when a close hid the window to the tray; set
    // while it stays there.
    std::optional<wxRect> m_placeWhenHidden;
    wxMenu* m_viewMenu = nullptr;
    wxMenu* m_fileMenu = nullptr;
    wxMenu* m_terminalMenu = nullptr;
    wxMenu* m_helpMenu = nullptr;
    wxAuiManager m_auiManager;
    wxTextCtrl* m_logCtrl = nullptr;
    CSwUpgradePanel* m_upgradePanel = nullptr;
    CDeviceConfDialog* m_confPanel = nullptr;
    CTerminalListPane* m_terminalsPane = nullptr; // the filter box and the list
    CDevListCtrl* m_devList = nullptr;
    CRs485Panel* m_rs485Panel = nullptr;
    CGpsFixPanel* m_fixPanel = nullptr;
    CAlarmsPage* m_alarmsPage = nullptr;
    CFleetPage* m_fleetPage = nullptr;
    wxAuiNotebook* m_notebook = nullptr;
    // Every terminal the station knows, for the list and the map.
    std::unique_ptr<CFleetModel> m_fleet;

private:
    struct CPage {
        wxWindow* window;
        wxString text;
    };

    void BuildLayout();
    void BuildMenus();
    void BuildToolBar();
    void BuildNotebook(const wxSize& client);
    void AddPanes();
    void RestoreGeometry();
    void SaveGeometry();
    void CreateTrayIcon();
    // The count of unacknowledged alarms in the status bar and the tray's tooltip.
    void ShowAlarmCount(int64_t count);
    // A desktop notification for each new alarm, a few at most at once.
    void NotifyAlarms(const std::vector<StoredAlarm>& alarms);
    // A notification was clicked: the window comes up with the terminal chosen.
    void SelectTerminal(uint32_t serial);
    std::optional<uint32_t> SelectedSerial() const;
    // The serial number of the terminal in the slot now; none when it has gone.
    std::optional<uint32_t> SerialInSlot(int slot);
    // False, after telling the operator, when no terminal is connected.
    bool CheckTerminalsListed(const wxString& refusal);

    void OnMenuAbout(wxCommandEvent& event);
    void OnMenuClose(wxCommandEvent& event);
    void OnMenuConnect(wxCommandEvent& event);
    void OnMenuTrackView(wxCommandEvent& event);
    void OnMenuFwUpgrade(wxCommandEvent& event);
    void OnMenuRs485Test(wxCommandEvent& event);
    void OnMenuTerminalConfig(wxCommandEvent& event);
    void OnMenuDisconnect(wxCommandEvent& event);
    void OnMenuReboot(wxCommandEvent& event);
    void OnMenuRefreshTrack(wxCommandEvent& event);
    void OnMenuExportTrack(wxCommandEvent& event);
    void OnMenuShowOnMap(wxCommandEvent& event);
    void OnMenuShowFixOnMap(wxCommandEvent& event);
    void OnMenuSettings(wxCommandEvent& event);
    void OnMenuServerLog(wxCommandEvent& event);
    void OnMenuUsbMode(wxCommandEvent& event);
    void OnMenuAlarms(wxCommandEvent& event);
    void OnMenuFleet(wxCommandEvent& event);
    // A marker of the fleet map was clicked.
    void OnFleetMarkerClicked(uint32_t serial);
    void OnToolRange(wxCommandEvent& event);
    void OnCloseWindow(wxCloseEvent& event);
    void OnShow(wxShowEvent& event);
    void OnNotebookPageClose(wxAuiNotebookEvent& event);
    void OnDevListSelected(wxListEvent& event);
    // The pages follow the terminal chosen in the list.
    void FollowSelection();

    CPage m_pages[6] = {};
    std::unique_ptr<CDesktopNotifier> m_notifier;

    wxDECLARE_EVENT_TABLE();
};
