/*
 * Builds the preferences pages, fills them from the configuration and writes them back when OK is
 * accepted. OnOk checks the values first; if the password is unchanged it saves and lets the
 * dialog close, otherwise it starts a keyring job and returns. When that job succeeds,
 * OnPasswordStored records the new password and sends OK again, so the second pass finds nothing
 * left to store and saves. A separate path, from OnAutodetect to OnProbeDone, runs the serial port
 * probe while a timer keeps the gauge moving. Both background tasks report back through callbacks,
 * and each has its own guard against the dialog having gone.
 */
#include "SettingsDialog.h"

#include "ConfigKeys.h"
#include "MainFrame.h"
#include "PasswordStoreJob.h"
#include "TerminalsPage.h"
#include "TervalaApp.h"
#include "control/ConfigConversions.h"
#include "store/DatabasePassword.h"
#include "views/TrackSettings.h"

#include <wx/bookctrl.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/config.h>
#include <wx/gauge.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

namespace {

// The event table routes the check boxes by these ids; the first two share one handler because
// both changes need a restart.
constexpr int ID_USE_INTERNAL_SERVER = 100;
constexpr int ID_CONNECT_AT_STARTUP = 101;
constexpr int ID_AUTODETECT = 102;
constexpr int kFieldWidth = 180;

// The database fields' labels, which are also their keys' names.
const CTextKey* const kDbKeys[] = {&ConfigKeys::kDbHost, &ConfigKeys::kDbPort, &ConfigKeys::kDbName,
                                   &ConfigKeys::kDbUser, &ConfigKeys::kDbPassword};
// Shares its index with kDbKeys and m_dbFields, so a change of order must be made in all of them.
// Code below relies on 1 being the port and 4 the password.
const char* const kDbLabels[] = {"Host name:", "Port:", "Database name:", "User:", "Password:"};

// A page: a borderless panel with tab traversal.
wxPanel* NewPage(wxWindow* book) {
    return new wxPanel(book, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                       wxTAB_TRAVERSAL | wxBORDER_NONE);
}

// Adds one row to a two-column grid: the label takes the first cell and the field the second. The
// parent is the group's static box, not the page, because the controls lie inside that box.
wxTextCtrl* AddField(wxWindow* parent, wxFlexGridSizer* grid, const wxString& label,
                     long style = 0) {
    grid->Add(new wxStaticText(parent, wxID_ANY, label), wxSizerFlags().CentreVertical());
    auto* field = new wxTextCtrl(parent, wxID_ANY, wxString(), wxDefaultPosition,
                                 wxSize(kFieldWidth, -1), style);
    grid->Add(field, wxSizerFlags().Expand());
    return field;
}

wxFlexGridSizer* NewGrid() {
    auto* grid = new wxFlexGridSizer(2, wxSize(10, 6));
    // Columns count from 0, so this is the field column: it takes the extra width when the dialog
    // is resized, and the labels keep theirs.
    grid->AddGrowableCol(1);
    return grid;
}

// The port of a text that CheckValues has let through; 0 for none.
long PortOf(const wxTextCtrl* field) {
    // Used for the proxy and internal server ports, which CheckValues holds to 1 to 65535, so the
    // cast to long loses nothing.
    return static_cast<long>(NumberFromText(field->GetValue().ToStdString(wxConvUTF8)));
}

std::string Utf8(const wxTextCtrl* field) {
    return field->GetValue().ToStdString(wxConvUTF8);
}

// Does nothing when there is no main window or it has no status bar.
void SetMainStatus(const wxString& text) {
    CMainFrame* frame = wxGetApp().m_mainFrame;
    if (frame != nullptr && frame->GetStatusBar() != nullptr) {
        frame->SetStatusText(text, 0);
    }
}

} // namespace

// Static, so opening the dialog a second time does not bring the notice back.
bool CSettingsDialog::s_restartNoticeShown = false;

// clang-format off
wxBEGIN_EVENT_TABLE(CSettingsDialog, wxPropertySheetDialog)
    EVT_CHECKBOX(ID_USE_INTERNAL_SERVER, CSettingsDialog::OnServerModeChanged)
    EVT_CHECKBOX(ID_CONNECT_AT_STARTUP, CSettingsDialog::OnServerModeChanged)
    EVT_CHECKBOX(ID_AUTODETECT, CSettingsDialog::OnAutodetect)
    EVT_BUTTON(wxID_OK, CSettingsDialog::OnOk)
    EVT_TIMER(wxID_ANY, CSettingsDialog::OnProgressTimer)
wxEND_EVENT_TABLE()
// clang-format on

CSettingsDialog::CSettingsDialog(wxWindow* parent) : m_progressTimer(this) {
    // Set before Create, because the context help style has to be known when the window is made.
    SetExtraStyle(wxWS_EX_VALIDATE_RECURSIVELY | wxDIALOG_EX_CONTEXTHELP);
    Create(parent, wxID_ANY, _("Preferences"), wxDefaultPosition, wxDefaultSize,
           wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
    CreateButtons(wxOK | wxCANCEL | wxHELP);
    wxBookCtrlBase* book = GetBookCtrl();
    book->AddPage(CreateGeneralPage(), _("General"), true);
    book->AddPage(CreateUsbPage(), _("USB Link"));
    book->AddPage(CreateDatabasePage(), _("Database"));
    m_terminalsPage = new CTerminalsPage(book);
    book->AddPage(m_terminalsPage, _("Terminals"));
    // Needs every page in place, since it writes straight into their controls; the layout comes
    // after it and so measures the filled pages.
    Load();
    LayoutDialog(wxBOTH);
    book->SetSelection(0);
    // Setting a check box from code sends no event, so the handler is called by hand. With
    // autodetection stored as on, opening the dialog therefore starts a probe at once.
    wxCommandEvent autodetect(wxEVT_CHECKBOX, ID_AUTODETECT);
    OnAutodetect(autodetect);
}

CSettingsDialog::~CSettingsDialog() {
    // The job's callback holds a plain pointer to this dialog, so the job has to be told before
    // the dialog goes.
    if (m_passwordJob) {
        m_passwordJob->Abandon();
    }
}

wxWindow* CSettingsDialog::CreateGeneralPage() {
    wxPanel* page = NewPage(GetBookCtrl());
    auto* column = new wxBoxSizer(wxVERTICAL);

    auto* proxy = new wxStaticBoxSizer(wxVERTICAL, page, _("Proxy Server"));
    wxFlexGridSizer* proxyGrid = NewGrid();
    m_proxyHost = AddField(proxy->GetStaticBox(), proxyGrid, _("Host name:"));
    m_proxyPort = AddField(proxy->GetStaticBox(), proxyGrid, _("TCP port:"));
    proxy->Add(proxyGrid, wxSizerFlags().Expand().Border(wxALL, 5));
    auto* ssl = new wxCheckBox(proxy->GetStaticBox(), wxID_ANY, _("Use secure connection (SSL)"));
    ssl->Disable();
    proxy->Add(ssl, wxSizerFlags().Border(wxALL, 5));
    m_connectAtStartup =
        new wxCheckBox(proxy->GetStaticBox(), ID_CONNECT_AT_STARTUP, _("Connect at startup"));
    proxy->Add(m_connectAtStartup, wxSizerFlags().Border(wxALL, 5));
    column->Add(proxy, wxSizerFlags().Expand().Border(wxALL, 5));

    auto* internal = new wxStaticBoxSizer(wxVERTICAL, page, _("Internal Server"));
    m_useInternalServer = new wxCheckBox(internal->GetStaticBox(), ID_USE_INTERNAL_SERVER,
                                         _("Enable internal server (limited functionality)"));
    internal->Add(m_useInternalServer, wxSizerFlags().Border(wxALL, 5));
    wxFlexGridSizer* internalGrid = NewGrid();
    m_internalPort = AddField(internal->GetStaticBox(), internalGrid, _("TCP port:"));
    internal->Add(internalGrid, wxSizerFlags().Expand().Border(wxALL, 5));
    column->Add(internal, wxSizerFlags().Expand().Border(wxALL, 5));

    auto* maps = new wxStaticBoxSizer(wxVERTICAL, page, _("Maps"));
    wxFlexGridSizer* mapGrid = NewGrid();
    m_staticMapHost = AddField(maps->GetStaticBox(), mapGrid, _("Static map host:"));
    m_staticMapKey = AddField(maps->GetStaticBox(), mapGrid, _("Static map key:"));
    m_umpMapHost = AddField(maps->GetStaticBox(), mapGrid, _("Web map host:"));
    maps->Add(mapGrid, wxSizerFlags().Expand().Border(wxALL, 5));
    m_useTiles = new wxCheckBox(maps->GetStaticBox(), wxID_ANY, _("Draw the track on map tiles"));
    maps->Add(m_useTiles, wxSizerFlags().Border(wxALL, 5));
    wxFlexGridSizer* tileGrid = NewGrid();
    m_tileServer = AddField(maps->GetStaticBox(), tileGrid, _("Tile server:"));
    m_tileServer->SetToolTip(_("Address of one tile, with {z}, {x} and {y} for the zoom level, "
                               "column and row. Empty: OpenStreetMap's standard tiles."));
    m_tileAttribution = AddField(maps->GetStaticBox(), tileGrid, _("Tile attribution:"));
    maps->Add(tileGrid, wxSizerFlags().Expand().Border(wxALL, 5));
    column->Add(maps, wxSizerFlags().Expand().Border(wxALL, 5));

    page->SetSizer(column);
    return page;
}

wxWindow* CSettingsDialog::CreateUsbPage() {
    wxPanel* page = NewPage(GetBookCtrl());
    auto* column = new wxBoxSizer(wxVERTICAL);
    auto* group = new wxStaticBoxSizer(wxVERTICAL, page, wxString());
    wxWindow* box = group->GetStaticBox();
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxStaticText(box, wxID_ANY, _("Serial port:")),
             wxSizerFlags().CentreVertical().Border(wxRIGHT, 10));
    m_serialPortList = new wxChoice(box, wxID_ANY);
    row->Add(m_serialPortList, wxSizerFlags(1));
    group->Add(row, wxSizerFlags().Expand().Border(wxALL, 5));
    m_autodetect = new wxCheckBox(box, ID_AUTODETECT, _("Automatic COM port detection"));
    group->Add(m_autodetect, wxSizerFlags().Border(wxALL, 5));
    m_probeText = new wxStaticText(box, wxID_ANY, wxString());
    group->Add(m_probeText, wxSizerFlags().Border(wxLEFT | wxRIGHT, 5));
    m_probeProgress = new wxGauge(box, wxID_ANY, 100);
    // Stays hidden until OnAutodetect starts a probe; OnProbeDone hides it again.
    m_probeProgress->Hide();
    group->Add(m_probeProgress, wxSizerFlags().Expand().Border(wxALL, 5));
    column->Add(group, wxSizerFlags().Expand().Border(wxALL, 5));
    page->SetSizer(column);
    return page;
}

wxWindow* CSettingsDialog::CreateDatabasePage() {
    wxPanel* page = NewPage(GetBookCtrl());
    auto* column = new wxBoxSizer(wxVERTICAL);
    auto* group = new wxStaticBoxSizer(wxVERTICAL, page, _("Database connection info"));
    wxFlexGridSizer* grid = NewGrid();
    // Rows follow kDbLabels; only the last one, the password, hides what is typed.
    for (size_t i = 0; i < 5; ++i) {
        m_dbFields[i] =
            AddField(group->GetStaticBox(), grid, _(kDbLabels[i]), i == 4 ? wxTE_PASSWORD : 0);
    }
    group->Add(grid, wxSizerFlags().Expand().Border(wxALL, 5));
    m_dbSslOnly = new wxCheckBox(group->GetStaticBox(), wxID_ANY, _("Use SSL connections only"));
    group->Add(m_dbSslOnly, wxSizerFlags().Border(wxALL, 5));
    wxFlexGridSizer* caGrid = NewGrid();
    m_dbCaFile = AddField(group->GetStaticBox(), caGrid, _("Server CA file:"));
    m_dbCaFile->SetToolTip(_("Certificate (PEM) of the authority that signed the database "
                             "server's certificate: set, the server must prove who it is"));
    group->Add(caGrid, wxSizerFlags().Expand().Border(wxALL, 5));
    column->Add(group, wxSizerFlags().Expand().Border(wxALL, 5));
    page->SetSizer(column);
    return page;
}

void CSettingsDialog::Load() {
    wxConfigBase& config = *wxConfigBase::Get();
    m_proxyHost->SetValue(ReadSetting(config, ConfigKeys::kProxyName));
    m_proxyPort->SetValue(wxString::Format("%ld", ReadSetting(config, ConfigKeys::kProxyPort)));
    m_internalPort->SetValue(
        wxString::Format("%ld", ReadSetting(config, ConfigKeys::kInternalServPort)));
    m_useInternalServer->SetValue(ReadSetting(config, ConfigKeys::kUseInternalServer));
    // Must follow the line that sets the internal server box, because the rule reads that box and
    // SetValue does not trigger OnServerModeChanged.
    ApplyEnableRule();
    m_connectAtStartup->SetValue(ReadSetting(config, ConfigKeys::kProxyConnAtStartup));
    m_autodetect->SetValue(ReadSetting(config, ConfigKeys::kUsbAutodetect));
    // Stops before index 4: the password has its own loader below.
    for (size_t i = 0; i < 4; ++i) {
        m_dbFields[i]->SetValue(ReadSetting(config, *kDbKeys[i]));
    }
    // Kept beside the field so that OnOk can tell whether the password was edited and the keyring
    // has to be asked at all.
    m_loadedPassword = LoadDatabasePassword(&config);
    m_dbFields[4]->SetValue(m_loadedPassword);
    m_dbSslOnly->SetValue(ReadSetting(config, ConfigKeys::kDbSslOnly));
    m_dbCaFile->SetValue(ReadSetting(config, ConfigKeys::kDbCaFile));
    const CMapSettings maps = CMapSettings::Load(&config);
    m_staticMapHost->SetValue(maps.staticMapHost);
    m_staticMapKey->SetValue(maps.staticMapKey);
    m_umpMapHost->SetValue(maps.umpMapHost);
    const CTileSettings tiles = CTileSettings::Load(&config);
    m_useTiles->SetValue(tiles.useTiles);
    m_tileServer->SetValue(tiles.server);
    m_tileAttribution->SetValue(tiles.attribution);
}

// Stops at the first bad value, so the operator gets one message at a time.
bool CSettingsDialog::CheckValues() {
    struct CPort {
        const char* label;
        wxTextCtrl* field;
        bool mayBeEmpty; // the database's own default port
    };
    const CPort ports[] = {{"Proxy Server TCP port", m_proxyPort, false},
                           {"Internal Server TCP port", m_internalPort, false},
                           {"Database Port", m_dbFields[1], true}};
    for (const CPort& port : ports) {
        const std::string text = Utf8(port.field);
        // A reported problem here means that the text is missing, which is allowed for the
        // database port alone. A port that is filled in still goes through the range check below.
        if (port.mayBeEmpty && !RequiredTextProblem(port.label, text).empty()) {
            continue;
        }
        // The limits are those of a usable TCP port: 0 and 70000 both fall outside them.
        const std::string problem = NumberTextProblem(port.label, text, 1, 65535);
        if (!problem.empty()) {
            Refuse(problem, port.field);
            return false;
        }
    }
    // An empty host is accepted as long as nothing is to connect by itself at startup.
    if (m_connectAtStartup->GetValue() &&
        !RequiredTextProblem("Proxy Server Host name", Utf8(m_proxyHost)).empty()) {
        Refuse("\"Proxy Server Host name\" must not be empty while \"Connect at startup\" is "
               "set.",
               m_proxyHost);
        return false;
    }
    return true;
}

// Brings the page with the faulty field to the front before the message appears, since the field
// may be on a page that is not showing. Focus is set last, because the message box holds it until
// it is closed.
void CSettingsDialog::Refuse(const std::string& problem, wxTextCtrl* field) {
    wxBookCtrlBase* book = GetBookCtrl();
    wxWindow* page = field;
    // Climbs to the window directly under the book. For a port field the steps are the field, its
    // static box, then the page, whose parent is the book.
    while (page != nullptr && page->GetParent() != book) {
        page = page->GetParent();
    }
    if (page != nullptr && book->FindPage(page) != wxNOT_FOUND) {
        book->SetSelection(static_cast<size_t>(book->FindPage(page)));
    }
    wxMessageBox(wxString::FromUTF8(problem.c_str()), _("Configuration error"), wxOK | wxICON_ERROR,
                 this);
    field->SetFocus();
}

void CSettingsDialog::Save() {
    wxConfigBase& config = *wxConfigBase::Get();
    // A password kept in clear by an older station goes once the keyring holds it.
    if (config.HasEntry(ConfigKeys::kDbPassword.path) && LookupDatabasePassword(nullptr)) {
        config.DeleteEntry(ConfigKeys::kDbPassword.path);
    }
    // From here on the values go in unchecked: OnOk calls this only after CheckValues has passed.
    config.Write(ConfigKeys::kProxyName.path, m_proxyHost->GetValue());
    config.Write(ConfigKeys::kProxyPort.path, PortOf(m_proxyPort));
    config.Write(ConfigKeys::kInternalServPort.path, PortOf(m_internalPort));
    config.Write(ConfigKeys::kUseInternalServer.path, m_useInternalServer->GetValue());
    config.Write(ConfigKeys::kProxyConnAtStartup.path, m_connectAtStartup->GetValue());
    config.Write(ConfigKeys::kUsbAutodetect.path, m_autodetect->GetValue());
    // The database port is written as text, unlike the two ports above, so an empty one stays
    // empty rather than becoming 0. The password at index 4 is left out on purpose.
    for (size_t i = 0; i < 4; ++i) {
        config.Write(kDbKeys[i]->path, m_dbFields[i]->GetValue());
    }
    config.Write(ConfigKeys::kDbSslOnly.path, m_dbSslOnly->GetValue());
    wxString caFile = m_dbCaFile->GetValue();
    // Trims the right end, then the left, so that a pasted path does not carry stray blanks into
    // the file name.
    caFile.Trim(true).Trim(false);
    config.Write(ConfigKeys::kDbCaFile.path, caFile);
    CMapSettings maps;
    maps.staticMapHost = m_staticMapHost->GetValue();
    maps.staticMapKey = m_staticMapKey->GetValue();
    maps.umpMapHost = m_umpMapHost->GetValue();
    maps.Save(&config);
    CTileSettings tiles;
    tiles.useTiles = m_useTiles->GetValue();
    tiles.server = m_tileServer->GetValue();
    tiles.attribution = m_tileAttribution->GetValue();
    tiles.Save(&config);
    // Writes the changes out now instead of when the configuration object is destroyed.
    config.Flush();
}

// The internal server and the proxy exclude each other: ticking the one greys out the fields of
// the other. Greyed fields keep their values, and Save still stores them.
void CSettingsDialog::ApplyEnableRule() {
    const bool internal = m_useInternalServer->GetValue();
    m_internalPort->Enable(internal);
    m_proxyHost->Enable(!internal);
    m_proxyPort->Enable(!internal);
    m_connectAtStartup->Enable(!internal);
}

void CSettingsDialog::OnServerModeChanged(wxCommandEvent&) {
    ApplyEnableRule();
    if (!s_restartNoticeShown) {
        // Set before the box opens, because a message box runs its own event loop and other events
        // can be handled while it shows.
        s_restartNoticeShown = true;
        wxMessageBox(_("Please note that the application restart is needed in order to apply "
                       "this change."),
                     _("Message"), wxOK | wxCENTRE, this);
    }
}

// Unticking gives the port list back for manual choice. Ticking starts a probe, which reports
// later through OnProbeDone, so this returns while the probe is still under way.
void CSettingsDialog::OnAutodetect(wxCommandEvent&) {
    if (!m_autodetect->GetValue()) {
        m_serialPortList->Enable();
        return;
    }
    if (m_probing) {
        return;
    }
    CTervalaApp& app = wxGetApp();
    // Drops the results of an earlier probe, so that the list is not refilled with ports that have
    // since gone.
    app.m_probedPorts.clear();
    m_probing = true;
    // Keeps the operator from unticking the box in the middle of a probe; OnProbeDone enables it
    // again, whatever the outcome.
    m_autodetect->Disable();
    m_probeText->SetLabel(_("Looking for the terminal on the serial ports..."));
    m_probeProgress->Show();
    // Showing a hidden control does not give it room by itself, so the group is laid out again.
    m_probeProgress->GetContainingSizer()->Layout();
    m_progressTimer.Start(100);
    // The dialog may be closed before the probe ends. The weak reference then becomes null and the
    // result is dropped, where a plain pointer would dangle.
    wxWeakRef<CSettingsDialog> self(this);
    app.ProbeUsbDevice([self](int port) {
        if (self) {
            self->OnProbeDone(port);
        }
    });
}

// Undoes what OnAutodetect set up, in both outcomes, before looking at the result. A negative port
// means that no terminal was found, and the port list is then left as it was.
void CSettingsDialog::OnProbeDone(int port) {
    m_probing = false;
    m_progressTimer.Stop();
    m_probeProgress->Hide();
    m_probeText->SetLabel(wxString());
    m_autodetect->Enable();
    if (port < 0) {
        SetMainStatus(_("Device not connected"));
        return;
    }
    ReloadPortList();
    SetMainStatus(_("Device connected through USB cable"));
    // With autodetection the list only shows the port found; unticking the box makes it selectable
    // again.
    m_serialPortList->Disable();
}

void CSettingsDialog::OnProgressTimer(wxTimerEvent&) {
    // The probe gives no percentage, so the gauge only shows that something is going on.
    m_probeProgress->Pulse();
}

bool CSettingsDialog::ReloadPortList() {
    CTervalaApp& app = wxGetApp();
    if (!app.m_usbConnMode) {
        return false;
    }
    wxLogMessage("CDeviceConfDialog::Reload: cnt= %d", static_cast<int>(app.m_probedPorts.size()));
    m_serialPortList->Clear();
    // With probed ports 3 and 7 and 7 as the port in use, the list becomes COM3 and COM7, and
    // position 1 is selected. If the port in use is not among them, nothing is selected.
    for (int port : app.m_probedPorts) {
        const int position = m_serialPortList->Append(wxString::Format("COM%d", port));
        if (port == app.m_usbPortNumber) {
            m_serialPortList->SetSelection(position);
            wxLogMessage("CDeviceConfDialog::Reload: pos= %d", position);
        }
    }
    return true;
}

// Returning without Skip keeps the dialog open, which is how a bad value, a running store and a
// newly started store all hold it. Nothing is saved until the password is settled, so a failed
// store leaves the other settings untouched too.
void CSettingsDialog::OnOk(wxCommandEvent& event) {
    if (m_passwordJob || !CheckValues()) {
        return;
    }
    const wxString password = m_dbFields[4]->GetValue();
    // True when the password was not edited, and also on the second pass after a successful store.
    if (password == m_loadedPassword) {
        Save();
        event.Skip(); // the dialog ends as OK
        return;
    }
    // OK is pressed again once the keyring has taken the password.
    FindWindow(wxID_OK)->Disable();
    // A non-null job marks the store as running: StoringPassword reports it and further OK events
    // are ignored. The callback keeps its own copy of the password, because the field can be
    // edited in the meantime.
    m_passwordJob =
        CPasswordStoreJob::Start(*this, password.ToStdString(wxConvUTF8),
                                 [this, password](bool stored, const std::string& reason) {
                                     OnPasswordStored(password, stored, reason);
                                 });
}

void CSettingsDialog::OnPasswordStored(const wxString& password, bool stored,
                                       const std::string& reason) {
    // Has to come before the new OK event below, since OnOk returns at once while a job is set.
    m_passwordJob.reset();
    FindWindow(wxID_OK)->Enable();
    // The dialog stays open with the typed password still in its field, so OK can be tried again
    // or the dialog cancelled.
    if (!stored) {
        const wxString why = wxString::FromUTF8(reason.c_str());
        wxLogMessage("The database password was not stored: %s", why);
        wxMessageBox(_("The database password could not be stored in the keyring:\n") + why,
                     _("Preferences"), wxOK | wxICON_ERROR, this);
        return;
    }
    // Makes the comparison in OnOk succeed. If the field was changed while the keyring was busy,
    // the two differ again and OnOk starts another store for the newer text.
    m_loadedPassword = password;
    wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
    ok.SetEventObject(FindWindow(wxID_OK));
    // Goes through the event table rather than straight to Save, so values edited during the wait
    // are checked again and the dialog closes in the usual way.
    ProcessWindowEvent(ok);
}
