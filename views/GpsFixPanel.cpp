#include "views/GpsFixPanel.h"

#include "protocol/Records.h"
#include "store/FixStatements.h"
#include "views/GpsFixCtrl.h"
#include "views/TrackSettings.h"
#include "views/TrackView.h"

#include <wx/bookctrl.h>
#include <wx/choice.h>
#include <wx/confbase.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include <algorithm>

namespace {
constexpr int ID_TERMINAL_CHOICE = 36;
constexpr int kMinPaneWidth = 150;
} // namespace

CGpsFixPanel::CGpsFixPanel(wxWindow* parent, wxWindowID id)
    : wxPanel(parent, id, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "panel"),
      m_prompt([this](const wxString& message, const wxString& caption, long style) {
          return wxMessageBox(message, caption, style, this);
      }),
      m_launchBrowser([](const wxString& url) { return wxLaunchDefaultBrowser(url); }),
      m_passwordSource([] { return LoadDatabasePassword(wxConfigBase::Get()); }) {
    auto* vertical = new wxBoxSizer(wxVERTICAL);
    auto* terminalRow = new wxBoxSizer(wxHORIZONTAL);
    auto* horizontal = new wxBoxSizer(wxHORIZONTAL);

    terminalRow->Add(new wxStaticText(this, wxID_ANY, _("Terminal:")), 0,
                     wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    m_terminalChoice = new wxChoice(this, ID_TERMINAL_CHOICE);
    terminalRow->Add(m_terminalChoice, 0, wxALIGN_CENTER_VERTICAL);

    m_fixCtrl =
        new CGpsFixCtrl(this, ID_FIX_LIST, wxDefaultPosition, wxSize(420, 250), wxLC_REPORT);
    m_trackView = new CTrackView(this, wxID_ANY, wxSize(250, 250));
    // Without a width of their own the list's columns would claim nearly
    // all the room; list and drawing share the page evenly instead.
    m_fixCtrl->SetMinSize(wxSize(kMinPaneWidth, -1));
    m_trackView->SetMinSize(wxSize(kMinPaneWidth, -1));
    horizontal->Add(m_fixCtrl, 1, wxEXPAND | wxALL, 0);
    horizontal->Add(m_trackView, 1, wxEXPAND | wxLEFT, 3);

    vertical->Add(terminalRow, 0, wxALL, 3);
    vertical->Add(horizontal, 1, wxEXPAND | wxALL, 3);
    SetSizer(vertical);
    m_fixCtrl->InitColumns();
}

void CGpsFixPanel::SetDatabase(CFixStore* db) {
    m_db = db;
    // A store the fix writer has opened already can list its terminals now;
    // otherwise the first load opens it and fills the choice.
    if (m_db != nullptr && m_db->IsOpen()) {
        RefreshTerminalChoice();
    }
}

void CGpsFixPanel::SetPrompt(Prompt prompt) {
    m_prompt = std::move(prompt);
}

void CGpsFixPanel::SetBrowserLauncher(BrowserLauncher launcher) {
    m_launchBrowser = std::move(launcher);
}

void CGpsFixPanel::SetPasswordSource(PasswordSource source) {
    m_passwordSource = std::move(source);
}

bool CGpsFixPanel::OpenStoreIfNeeded() {
    if (m_db->IsOpen()) {
        return true;
    }
    m_db->SetParams(CDatabaseSettings::Load(wxConfigBase::Get()).ToParams(m_passwordSource()));
    if (!m_db->Open()) {
        wxLogMessage("Database open failed!");
        return false;
    }
    wxLogMessage("Database open succeded!");
    return true;
}

void CGpsFixPanel::LoadFixes(uint32_t serial, bool openMap) {
    if (m_db == nullptr || !OpenStoreIfNeeded()) {
        return;
    }
    const std::string statement = TrackQueryText(FixTableName(serial), kTrackRows);
    std::vector<GpsFixView> rows;
    int count = 0;
    const int found = m_db->QueryFixes(statement, &rows, &count);
    RefreshTerminalChoice();
    if (found <= 0 || rows.empty()) {
        // Nothing found: the list, the drawing and the map address stay.
        return;
    }
    m_fixes = std::move(rows);
    wxLogMessage("nrecords= %d, fix= %p", found, static_cast<const void*>(m_fixes.data()));

    const CMapSettings maps = CMapSettings::Load(wxConfigBase::Get());
    m_fixCtrl->SetStaticMapService(maps.staticMapHost, maps.staticMapKey);
    m_fixCtrl->Fill(m_fixes.data(), static_cast<int>(m_fixes.size()));

    std::vector<CGeoPoint> track;
    track.reserve(m_fixes.size());
    for (const GpsFixView& fix : m_fixes) {
        track.push_back({fix.latitude, fix.longitude});
    }
    m_trackView->SetTrack(track);
    m_trackView->SetSelectedRow(m_fixCtrl->m_selectedRow);

    if (openMap && !m_fixCtrl->m_mapUrl.empty()) {
        m_launchBrowser(m_fixCtrl->m_mapUrl);
    }
}

wxString CGpsFixPanel::UmpMapUrl(const GpsFixView& fix) const {
    if (!IsDrawablePosition(fix.latitude, fix.longitude)) {
        return wxString();
    }
    const CMapSettings maps = CMapSettings::Load(wxConfigBase::Get());
    const wxString latitude = DecimalText(fix.latitude, 6);
    const wxString longitude = DecimalText(fix.longitude, 6);
    // The time text comes from the file: anything but the usual date and time
    // characters is encoded so it stays inside the marker's text.
    return "http://" + maps.umpMapHost + "/ump-www/?zoom=15&" + "lat=" + latitude +
           "&lon=" + longitude + "&layers=B00T&" + "mlat=" + latitude + "&mlon=" + longitude +
           "&mbody=" + EncodeUrlText(wxString::FromUTF8(fix.timeText.c_str()), " :") + "  ";
}

bool CGpsFixPanel::ShowSelectedFixOnUmpMap() {
    const int row = m_fixCtrl->m_selectedRow;
    if (row < 0 || row >= static_cast<int>(m_fixes.size())) {
        return false;
    }
    const wxString url = UmpMapUrl(m_fixes[static_cast<size_t>(row)]);
    if (url.empty()) {
        return false;
    }
    return m_launchBrowser(url);
}

bool CGpsFixPanel::RequireSelectedTerminal() {
    if (m_hasSerial) {
        return true;
    }
    m_prompt(_("Please select a device from the list of devices first."), wxString(),
             wxOK | wxICON_WARNING);
    return false;
}

void CGpsFixPanel::OnRefreshTrackCommand() {
    if (!RequireSelectedTerminal()) {
        return;
    }
    LoadFixes(m_serial, false);
    ShowOwnPage();
}

void CGpsFixPanel::OnShowOnMapCommand() {
    if (!RequireSelectedTerminal()) {
        return;
    }
    LoadFixes(m_serial, true);
}

void CGpsFixPanel::OnShowFixOnMapCommand() {
    ShowSelectedFixOnUmpMap();
}

void CGpsFixPanel::SetSelectedSerial(uint32_t serial) {
    m_serial = serial;
    m_hasSerial = true;
    SelectSerialInChoice();
}

void CGpsFixPanel::ShowOwnPage() {
    auto* book = dynamic_cast<wxBookCtrlBase*>(GetParent());
    if (book == nullptr) {
        return;
    }
    const int page = book->FindPage(this);
    if (page != wxNOT_FOUND) {
        book->SetSelection(static_cast<size_t>(page));
    }
}

void CGpsFixPanel::RefreshTerminalChoice() {
    if (m_db == nullptr || !m_db->IsOpen()) {
        return;
    }
    std::vector<uint32_t> serials = m_db->ListFixTableSerials();
    if (serials != m_choiceSerials) {
        m_choiceSerials = std::move(serials);
        m_terminalChoice->Clear();
        for (uint32_t serial : m_choiceSerials) {
            m_terminalChoice->Append(wxString::FromUTF8(FormatSerial(serial).c_str()));
        }
        m_terminalChoice->InvalidateBestSize();
        Layout();
    }
    SelectSerialInChoice();
}

void CGpsFixPanel::SelectSerialInChoice() {
    const auto found = std::find(m_choiceSerials.begin(), m_choiceSerials.end(), m_serial);
    if (!m_hasSerial || found == m_choiceSerials.end()) {
        m_terminalChoice->SetSelection(wxNOT_FOUND);
        return;
    }
    m_terminalChoice->SetSelection(static_cast<int>(found - m_choiceSerials.begin()));
}

void CGpsFixPanel::OnFixSelected(wxListEvent&) {
    m_trackView->SetSelectedRow(m_fixCtrl->m_selectedRow);
}

void CGpsFixPanel::OnTerminalChosen(wxCommandEvent& event) {
    const int index = event.GetSelection();
    if (index < 0 || index >= static_cast<int>(m_choiceSerials.size())) {
        return;
    }
    m_serial = m_choiceSerials[static_cast<size_t>(index)];
    m_hasSerial = true;
    LoadFixes(m_serial, false);
}

// Event table last: the formatter cannot lay it out.
// clang-format off
wxBEGIN_EVENT_TABLE(CGpsFixPanel, wxPanel)
    EVT_LIST_ITEM_SELECTED(ID_FIX_LIST, CGpsFixPanel::OnFixSelected)
    EVT_CHOICE(ID_TERMINAL_CHOICE, CGpsFixPanel::OnTerminalChosen)
wxEND_EVENT_TABLE()
// clang-format on
