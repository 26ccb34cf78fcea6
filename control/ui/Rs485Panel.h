// The "RS485 test" page: bytes typed in hexadecimal go to the selected
// terminal's RS485 port, and what the port receives comes back. The traffic
// and the port settings shown are the selected terminal's, kept per serial
// number.
#pragma once

#include "LinkSource.h"

#include <wx/scrolwin.h>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

class CClientDeviceCollection;
class wxButton;
class wxChoice;
class wxTextCtrl;

class CRs485Panel : public wxScrolledWindow {
public:
    enum {
        ID_SEND = 2000,
        ID_READ_SETTINGS,
        ID_WRITE_SETTINGS,
    };

    CRs485Panel(wxWindow* parent, CClientDeviceCollection& registry, LinkSource link, wxWindowID id,
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize);

    void SetSelectedTerminal(std::optional<uint32_t> serial);
    // The terminal's settings in the registry changed.
    void SettingsChanged(uint32_t serial);
    // Bytes the terminal's RS485 port received.
    void ShowReceived(uint32_t serial, const std::vector<uint8_t>& bytes);

    wxChoice* m_baudChoice = nullptr;
    wxChoice* m_dataBitsChoice = nullptr;
    wxChoice* m_stopBitsChoice = nullptr;
    wxChoice* m_parityChoice = nullptr;
    wxButton* m_readButton = nullptr;
    wxButton* m_writeButton = nullptr;
    wxTextCtrl* m_input = nullptr;
    wxButton* m_sendButton = nullptr;
    wxTextCtrl* m_output = nullptr;

private:
    void BuildControls();
    void OnSend(wxCommandEvent& event);
    void OnReadSettings(wxCommandEvent& event);
    void OnWriteSettings(wxCommandEvent& event);
    // Adds a line to the terminal's traffic, and to the field when it is shown.
    void AppendTraffic(std::optional<uint32_t> serial, const wxString& line);
    void ShowSettings();

    CClientDeviceCollection& m_registry;
    LinkSource m_link;
    std::optional<uint32_t> m_selected;
    // Traffic per terminal; the empty key holds what was typed with none selected.
    std::map<std::optional<uint32_t>, wxString> m_traffic;

    wxDECLARE_EVENT_TABLE();
};
