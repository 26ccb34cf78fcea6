/*
 * Takes a firmware image through upload and upgrade, tracking one transfer at a time, and shows
 * what a terminal's two firmware banks hold. ChooseFile checks the file, and OnUpload hands its
 * path to the link and creates m_upload. Its phase goes from Uploading to Complete in
 * SetImageComplete and to Upgrading in OnUpgrade. RefreshTerminals ends the transfer when the
 * terminal leaves the registry; after an upgrade it keeps the serial number in m_restarting until
 * the terminal is listed again. A transfer belongs to the terminal it was started for, so
 * selecting another changes the banks shown but not the transfer.
 */
#include "SwUpgradePanel.h"

#include "protocol/Firmware.h"
#include "server/ClientDeviceCollection.h"
#include "server/TerminalLink.h"

#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/gauge.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <ctime>

namespace {

constexpr int kGaugeRange = 200; // twice the percentage

// Formats seconds since 1970 in UTC, whatever time zone the station uses: 0 gives 1970-01-01
// 00:00:00. The text stays empty if the conversion fails.
wxString UtcText(uint32_t seconds) {
    const time_t when = static_cast<time_t>(seconds);
    tm parts = {};
    char text[32] = "";
    if (gmtime_r(&when, &parts) != nullptr) {
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    }
    return text;
}

// The file's name for the status text, whichever separator the path uses.
wxString FileNameOf(const wxString& path) {
    // For C:\fw\app.bin the last separator is at 5, so the name starts at 6: app.bin. A path
    // without a separator is returned whole.
    const size_t cut = path.find_last_of("\\/");
    return cut == wxString::npos ? path : path.Mid(cut + 1);
}

} // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(CSwUpgradePanel, wxPanel)
    EVT_BUTTON(ID_OPEN_FILE, CSwUpgradePanel::OnOpenFile)
    EVT_BUTTON(ID_UPLOAD, CSwUpgradePanel::OnUpload)
    EVT_BUTTON(ID_CANCEL, CSwUpgradePanel::OnCancel)
    EVT_BUTTON(ID_UPGRADE, CSwUpgradePanel::OnUpgrade)
wxEND_EVENT_TABLE()
// clang-format on

CSwUpgradePanel::CSwUpgradePanel(wxWindow* parent, CClientDeviceCollection& registry,
                                 LinkSource link, wxWindowID id, const wxPoint& pos,
                                 const wxSize& size)
    : wxPanel(parent, id, pos, size), m_registry(registry), m_link(std::move(link)) {
    // The controls must exist before SetLinkState, which sets the gauge and enables or disables
    // the buttons.
    BuildControls();
    SetLinkState(true);
}

void CSwUpgradePanel::BuildControls() {
    // About one hundredth of the panel's width, but at least 4: a width of 800 gives 8 and a path
    // field of 656, a width of 250 gives 4 and a field of 328.
    const int unit = std::max(GetClientSize().GetWidth() / 100, 4);
    auto* rows = new wxBoxSizer(wxVERTICAL);

    m_terminalText = new wxStaticText(this, wxID_ANY, _("No terminal selected"));
    rows->Add(m_terminalText, 0, wxALL, 5);
    for (int bank = 0; bank < 2; ++bank) {
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        row->Add(new wxStaticText(this, wxID_ANY, bank == 0 ? _("Bank 0:") : _("Bank 1:")), 0,
                 wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
        m_bankText[bank] = new wxTextCtrl(this, ID_BANK, wxString(), wxDefaultPosition,
                                          wxSize(600, 15), wxTE_READONLY | wxBORDER_NONE);
        m_bankText[bank]->SetBackgroundColour(wxColour(230, 230, 230));
        row->Add(m_bankText[bank], 1, wxALIGN_CENTER_VERTICAL);
        rows->Add(row, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 5);
    }

    auto* fileRow = new wxBoxSizer(wxHORIZONTAL);
    m_pathField =
        new wxTextCtrl(this, ID_PATH, wxString(), wxDefaultPosition, wxSize(82 * unit, 16));
    fileRow->Add(m_pathField, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
    m_openButton = new wxButton(this, ID_OPEN_FILE, _("Open file"), wxDefaultPosition,
                                wxDefaultSize, wxBORDER_STATIC);
    fileRow->Add(m_openButton, 0, wxALIGN_CENTER_VERTICAL);
    rows->Add(fileRow, 0, wxEXPAND | wxALL, 5);

    m_statusText = new wxStaticText(this, wxID_ANY, wxString(), wxDefaultPosition,
                                    wxSize(85 * unit, -1), wxST_NO_AUTORESIZE);
    rows->Add(m_statusText, 0, wxEXPAND | wxLEFT | wxRIGHT, 5);
    m_transferText = new wxStaticText(this, wxID_ANY, wxString(), wxDefaultPosition,
                                      wxSize(85 * unit, -1), wxST_NO_AUTORESIZE);
    rows->Add(m_transferText, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 5);

    m_gauge = new wxGauge(this, wxID_ANY, kGaugeRange, wxDefaultPosition, wxSize(82 * unit, 20),
                          wxGA_HORIZONTAL);
    rows->Add(m_gauge, 0, wxEXPAND | wxALL, 5);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    const wxSize buttonSize(38 * unit, 20);
    m_upgradeButton = new wxButton(this, ID_UPGRADE, _("Upgrade!"), wxDefaultPosition, buttonSize);
    m_cancelButton = new wxButton(this, ID_CANCEL, _("Cancel"), wxDefaultPosition, buttonSize);
    m_uploadButton = new wxButton(this, ID_UPLOAD, _("Upload"), wxDefaultPosition, buttonSize);
    buttons->Add(m_upgradeButton);
    buttons->Add(5, 5);
    buttons->Add(m_cancelButton);
    buttons->Add(m_uploadButton);
    rows->Add(buttons, 0, wxALL, 5);

    m_descriptionText =
        new wxStaticText(this, wxID_ANY, wxString(), wxDefaultPosition, wxSize(95 * unit, -1));
    rows->Add(m_descriptionText, 0, wxEXPAND | wxALL, 5);
    SetSizer(rows);
}

void CSwUpgradePanel::SetSelectedTerminal(std::optional<uint32_t> serial) {
    m_selected = serial;
    m_terminalText->SetLabel(serial ? wxString::Format(_("Terminal %06u"), *serial)
                                    : _("No terminal selected"));
    ShowBanks();
    UpdateButtons();
}

// Compares the tracked serial numbers with the registry, so it has to run after the list of
// terminals has changed. The same disappearance means two things: after OnUpgrade it is the
// expected restart, in the other phases it is the end of the upload.
void CSwUpgradePanel::RefreshTerminals() {
    if (m_restarting && Listed(*m_restarting)) {
        m_statusText->SetLabel(wxString::Format(
            _("Terminal %06u is back; its banks show the firmware it runs"), *m_restarting));
        // Forgotten once reported, so the message appears once per restart.
        m_restarting.reset();
    }
    if (m_upload && !Listed(m_upload->serial)) {
        // Copied out because m_upload is reset before the number is used again.
        const uint32_t serial = m_upload->serial;
        if (m_upload->phase == EPhase::Upgrading) {
            m_upload.reset();
            m_restarting = serial;
            m_statusText->SetLabel(
                wxString::Format(_("Terminal %06u is restarting with the new firmware"), serial));
            ShowTransfer();
        } else {
            EndTransfer(
                wxString::Format(_("Terminal %06u disconnected; the upload has ended"), serial));
        }
    }
    UpdateButtons();
}

// Losing the link ends a transfer in whatever phase it is. m_restarting is kept, so the terminal's
// return can still be reported after the link is back.
void CSwUpgradePanel::SetLinkState(bool enabled) {
    m_linkUp = enabled;
    m_gauge->SetValue(0);
    if (!enabled && m_upload) {
        EndTransfer(_("The link to the terminals is down; the upload has ended"));
    }
    UpdateButtons();
}

void CSwUpgradePanel::SetUploadProgress(uint32_t serial, int percent) {
    // Reports for another terminal are dropped, and so are late ones after the image is complete,
    // which would otherwise pull the gauge back.
    if (!m_upload || m_upload->serial != serial || m_upload->phase != EPhase::Uploading) {
        return;
    }
    // The clamp keeps the gauge within its range: 37 sets it to 74, and 150 counts as 100 and sets
    // it to 200.
    m_upload->percent = std::clamp(percent, 0, 100);
    m_gauge->SetValue(2 * m_upload->percent);
    ShowTransfer();
}

void CSwUpgradePanel::SetImageComplete(uint32_t serial) {
    // A repeated report changes nothing, but one that comes during the upgrade must not return the
    // phase to Complete, as that would enable the Upgrade button again.
    if (!m_upload || m_upload->serial != serial || m_upload->phase == EPhase::Upgrading) {
        return;
    }
    m_upload->phase = EPhase::Complete;
    m_upload->percent = 100;
    m_gauge->SetValue(kGaugeRange);
    m_statusText->SetLabel(_("Ready to upgrade, press Upgrade to start Flash rewrite."));
    ShowTransfer();
    UpdateButtons();
}

void CSwUpgradePanel::ShowBankStatus(uint32_t serial, int bank, unsigned version,
                                     uint32_t buildTime, int runningBank) {
    // bank becomes an index into an array below, so anything but 0 and 1 is dropped before the
    // cast.
    if (bank < 0 || bank > 1) {
        return;
    }
    // Creates the terminal's entry on its first report. Banks are stored for terminals that are
    // not selected too, so ShowBanks can show them on a later selection.
    CBank& entry = m_banks[serial][static_cast<size_t>(bank)];
    entry.version = version;
    entry.buildTime = buildTime;
    entry.running = bank == runningBank;
    entry.known = true;
    if (m_selected == serial) {
        ShowBanks();
    }
}

void CSwUpgradePanel::ShowBanks() {
    // With no terminal selected the search result is end(), the same as for a terminal without
    // reports, and both fields stay empty.
    const auto found = m_selected ? m_banks.find(*m_selected) : m_banks.end();
    for (size_t bank = 0; bank < 2; ++bank) {
        wxTextCtrl* field = m_bankText[bank];
        field->Clear();
        if (found == m_banks.end() || !found->second[bank].known) {
            continue;
        }
        const CBank& entry = found->second[bank];
        wxFont font = field->GetFont();
        font.SetWeight(entry.running ? wxFONTWEIGHT_BOLD : wxFONTWEIGHT_NORMAL);
        field->SetFont(font);
        field->SetForegroundColour(entry.running ? *wxBLUE : *wxBLACK);
        // The version packs three numbers into one: 123 shows as v.1.2.3 and 1045 as v.10.4.5,
        // since only the last two digits are split off.
        field->SetValue(wxString::Format(_("v.%d.%d.%d %s"), static_cast<int>(entry.version / 100),
                                         static_cast<int>((entry.version % 100) / 10),
                                         static_cast<int>(entry.version % 10),
                                         UtcText(entry.buildTime)));
    }
}

// Sets both things OnUpload relies on: m_path, which it sends, and m_imageValid, which it tests. A
// file that fails to load still becomes m_path, but the cleared flag keeps the Upload button
// disabled.
void CSwUpgradePanel::ChooseFile(const wxString& path) {
    m_path = path;
    m_pathField->SetValue(path);
    CFirmware image;
    m_imageValid = image.LoadFile(path);
    if (m_imageValid) {
        image.Close();
        m_descriptionText->SetLabel(wxString::Format(
            _("Firmware description:\n %s\n Version: %d.%d.%d\n Timestamp: %d"),
            image.GetDescription(), image.m_version / 100, (image.m_version % 100) / 10,
            image.m_version % 10, static_cast<int>(image.m_buildTime)));
    } else {
        wxMessageBox(_("File read error. Please select a correct firmware file."), _("Error"),
                     wxOK | wxICON_ERROR, this);
    }
    UpdateButtons();
}

void CSwUpgradePanel::OnOpenFile(wxCommandEvent&) {
    const wxString path = wxFileSelector(_("Choose a firmware file to open"), wxString(),
                                         "firmware.bin", "*.bin", "*.*", wxFD_OPEN, this);
    // An empty path means the dialog was cancelled; the file chosen earlier stays in use.
    if (!path.empty()) {
        ChooseFile(path);
    }
}

void CSwUpgradePanel::OnUpload(wxCommandEvent&) {
    // Uploading also holds for a complete image that waits for its upgrade, so that image has to
    // be upgraded or cancelled before another upload. A terminal that is already upgrading does
    // not block a new one.
    if (!m_selected || !m_imageValid || Uploading()) {
        return;
    }
    const uint32_t serial = *m_selected;
    // m_upload is replaced only after the link accepts. A refusal therefore leaves a transfer in
    // the Upgrading phase tracked as before.
    if (!m_link().StartUpload(serial, m_path.ToStdString(wxConvUTF8))) {
        // The link has said why, in the log and the status bar.
        m_statusText->SetLabel(
            wxString::Format(_("Terminal %06u did not take the upload"), serial));
        return;
    }
    m_upload = CUpload{serial, EPhase::Uploading, 0};
    m_restarting.reset(); // the status now tells of this upload
    m_gauge->SetValue(0);
    m_statusText->SetLabel(_("Uploading file: ") + FileNameOf(m_path));
    ShowTransfer();
    UpdateButtons();
}

void CSwUpgradePanel::OnCancel(wxCommandEvent&) {
    if (!Uploading()) {
        return;
    }
    // The terminal receiving the image, whichever one is selected now.
    m_link().CancelUpload(m_upload->serial);
    // Comes after CancelUpload, because it resets m_upload and with it the serial number.
    EndTransfer(_("Uploading cancelled"));
}

void CSwUpgradePanel::OnUpgrade(wxCommandEvent&) {
    if (!m_upload || m_upload->phase != EPhase::Complete) {
        return;
    }
    // A refusal leaves the phase at Complete, so the button stays enabled and the user can try
    // again.
    if (!m_link().Upgrade(m_upload->serial)) {
        m_statusText->SetLabel(
            wxString::Format(_("Terminal %06u did not take the upgrade"), m_upload->serial));
        return;
    }
    // From here on RefreshTerminals takes the terminal's disappearance for its restart.
    m_upload->phase = EPhase::Upgrading;
    m_statusText->SetLabel(_(" Terminal is being rebooted and its firmware upgraded"));
    m_gauge->SetValue(0);
    ShowTransfer();
    UpdateButtons();
}

// True for the Complete phase as well: the image can still be cancelled and the file controls stay
// locked.
bool CSwUpgradePanel::Uploading() const {
    return m_upload && m_upload->phase != EPhase::Upgrading;
}

// The copied item is thrown away; only whether the registry knows the serial number counts.
bool CSwUpgradePanel::Listed(uint32_t serial) {
    CClientDeviceItem item;
    return m_registry.CopyItemOfSerial(serial, item);
}

void CSwUpgradePanel::EndTransfer(const wxString& status) {
    // Reset first, because ShowTransfer and UpdateButtons below derive what they show from
    // m_upload.
    m_upload.reset();
    m_gauge->SetValue(0);
    m_statusText->SetLabel(status);
    ShowTransfer();
    UpdateButtons();
}

// Names the terminal of the transfer, which may differ from the selected one. Without a transfer
// the text is empty, which clears the line.
void CSwUpgradePanel::ShowTransfer() {
    wxString text;
    if (m_upload) {
        switch (m_upload->phase) {
        case EPhase::Uploading:
            text = wxString::Format(_("Terminal %06u: %d %% sent"), m_upload->serial,
                                    m_upload->percent);
            break;
        case EPhase::Complete:
            text = wxString::Format(_("Terminal %06u: image complete"), m_upload->serial);
            break;
        case EPhase::Upgrading:
            text = wxString::Format(_("Terminal %06u: upgrading"), m_upload->serial);
            break;
        }
    }
    m_transferText->SetLabel(text);
}

// Works out each state afresh from the members, so every change to the transfer, the file, the
// link or the selection must be followed by a call.
void CSwUpgradePanel::UpdateButtons() {
    const bool uploading = Uploading();
    m_openButton->Enable(!uploading);
    // m_selected is tested before it is read, and the registry is asked last, only when everything
    // else allows an upload.
    m_uploadButton->Enable(!uploading && m_imageValid && m_linkUp && m_selected &&
                           Listed(*m_selected));
    m_cancelButton->Enable(uploading);
    m_upgradeButton->Enable(m_upload && m_upload->phase == EPhase::Complete);
    m_pathField->Enable(m_linkUp && !uploading);
}
