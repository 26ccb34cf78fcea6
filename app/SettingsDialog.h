// The preferences dialog: the proxy and internal server settings and the
// map services ("General"), the USB cable ("USB Link"), the tracking
// database ("Database") and the terminals allowed to log in ("Terminals").
// Values are loaded when it is built and stored only when it is left with
// OK, once every port and the proxy host make sense; Cancel and the close box
// leave every setting as it was. The database password goes to the desktop
// keyring, never into the configuration file, from a thread of its own: the
// window answers while the keyring asks to be unlocked.
#pragma once

#include <wx/propdlg.h>
#include <wx/timer.h>

#include <memory>
#include <string>

class CPasswordStoreJob;
class CTerminalsPage;
class wxCheckBox;
class wxChoice;
class wxGauge;
class wxStaticText;
class wxTextCtrl;

class CSettingsDialog : public wxPropertySheetDialog {
public:
    explicit CSettingsDialog(wxWindow* parent);
    ~CSettingsDialog() override;

    // Refills the serial port list from the last probe; false (list left
    // alone) when USB connection mode is off.
    bool ReloadPortList();
    // True while the probe started by the dialog runs.
    bool Probing() const { return m_probing; }
    // True while OK waits for the keyring to take the database password.
    bool StoringPassword() const { return m_passwordJob != nullptr; }

    // The restart notice is shown at most once per run of the station.
    static bool s_restartNoticeShown;

    wxTextCtrl* m_proxyHost = nullptr;
    wxTextCtrl* m_proxyPort = nullptr;
    wxTextCtrl* m_internalPort = nullptr;
    wxCheckBox* m_useInternalServer = nullptr;
    wxCheckBox* m_connectAtStartup = nullptr;
    wxCheckBox* m_autodetect = nullptr;
    wxChoice* m_serialPortList = nullptr;
    // Host name, port, database name, user, password.
    wxTextCtrl* m_dbFields[5] = {};
    wxCheckBox* m_dbSslOnly = nullptr;
    wxTextCtrl* m_dbCaFile = nullptr;
    wxTextCtrl* m_staticMapHost = nullptr;
    wxTextCtrl* m_staticMapKey = nullptr;
    wxTextCtrl* m_umpMapHost = nullptr;
    wxCheckBox* m_useTiles = nullptr;
    wxTextCtrl* m_tileServer = nullptr;
    wxTextCtrl* m_tileAttribution = nullptr;
    wxGauge* m_probeProgress = nullptr;
    wxStaticText* m_probeText = nullptr;
    CTerminalsPage* m_terminalsPage = nullptr;

private:
    wxWindow* CreateGeneralPage();
    wxWindow* CreateUsbPage();
    wxWindow* CreateDatabasePage();
    void Load();
    // False, after telling the operator which field is wrong, when a value
    // cannot be used.
    bool CheckValues();
    void Refuse(const std::string& problem, wxTextCtrl* field);
    // Everything but the password, which the keyring holds already.
    void Save();
    void OnPasswordStored(const wxString& password, bool stored, const std::string& reason);
    void ApplyEnableRule();
    void OnServerModeChanged(wxCommandEvent& event);
    void OnAutodetect(wxCommandEvent& event);
    void OnProbeDone(int port);
    void OnOk(wxCommandEvent& event);
    void OnProgressTimer(wxTimerEvent& event);

    wxString m_loadedPassword;
    // The keyring's store under way, started by OK.
    std::shared_ptr<CPasswordStoreJob> m_passwordJob;
    bool m_probing = false;
    wxTimer m_progressTimer;

    wxDECLARE_EVENT_TABLE();
};
