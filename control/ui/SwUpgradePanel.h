// The "Upgrade" page: over-the-air firmware upgrade. The operator chooses an
// image file and uploads it to the terminal selected in the list; from then
// on "Cancel" and "Upgrade!" act on that terminal, whatever is selected
// later. The banks shown are the selected terminal's, kept per serial number.
#pragma once

#include "LinkSource.h"

#include <wx/panel.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>

class CClientDeviceCollection;
class wxButton;
class wxGauge;
class wxStaticText;
class wxTextCtrl;

class CSwUpgradePanel : public wxPanel {
public:
    enum {
        ID_OPEN_FILE = 10101,
        ID_UPLOAD = 10102,
        ID_CANCEL = 10103,
        ID_UPGRADE = 10104,
        ID_BANK = 10106,
        ID_PATH = 10107,
    };

    CSwUpgradePanel(wxWindow* parent, CClientDeviceCollection& registry, LinkSource link,
                    wxWindowID id, const wxPoint& pos = wxDefaultPosition,
                    const wxSize& size = wxDefaultSize);

    // The terminal chosen in the terminal list (none: nothing selected).
    void SetSelectedTerminal(std::optional<uint32_t> serial);
    // The registry changed: an uploading terminal that left ends its
    // transfer, and one that is listed again may be offered the image again.
    void RefreshTerminals();
    // The link to the terminals came up (true) or went (false).
    void SetLinkState(bool enabled);
    // Notices from the terminals; only those of the uploading terminal move
    // the transfer on.
    void SetUploadProgress(uint32_t serial, int percent);
    void SetImageComplete(uint32_t serial);
    void ShowBankStatus(uint32_t serial, int bank, unsigned version, uint32_t buildTime,
                        int runningBank);
    // What "Open file" does once the dialog has given a path.
    void ChooseFile(const wxString& path);

    std::array<wxTextCtrl*, 2> m_bankText = {};
    wxStaticText* m_terminalText = nullptr;
    wxTextCtrl* m_pathField = nullptr;
    wxButton* m_openButton = nullptr;
    wxStaticText* m_statusText = nullptr;
    wxStaticText* m_transferText = nullptr;
    wxGauge* m_gauge = nullptr;
    wxButton* m_upgradeButton = nullptr;
    wxButton* m_cancelButton = nullptr;
    wxButton* m_uploadButton = nullptr;
    wxStaticText* m_descriptionText = nullptr;

private:
    struct CBank {
        unsigned version = 0;
        uint32_t buildTime = 0;
        bool running = false;
        bool known = false;
    };
    enum class EPhase { Uploading, Complete, Upgrading };
    struct CUpload {
        uint32_t serial = 0;
        EPhase phase = EPhase::Uploading;
        int percent = 0;
    };

    void BuildControls();
    void OnOpenFile(wxCommandEvent& event);
    void OnUpload(wxCommandEvent& event);
    void OnCancel(wxCommandEvent& event);
    void OnUpgrade(wxCommandEvent& event);
    bool Uploading() const;
    bool Listed(uint32_t serial);
    // Ends the panel's transfer, telling the operator why.
    void EndTransfer(const wxString& status);
    void ShowBanks();
    void ShowTransfer();
    void UpdateButtons();

    CClientDeviceCollection& m_registry;
    LinkSource m_link;
    wxString m_path;
    bool m_imageValid = false;
    bool m_linkUp = true;
    std::optional<uint32_t> m_selected;
    std::optional<CUpload> m_upload;
    // The terminal that restarts after its upgrade, until it is listed again.
    std::optional<uint32_t> m_restarting;
    std::map<uint32_t, std::array<CBank, 2>> m_banks;

    wxDECLARE_EVENT_TABLE();
};
