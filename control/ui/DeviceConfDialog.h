// The "Settings" page: the selected terminal's configuration on six pages of
// a tree book, with "Refresh" and "Apply" acting on the page shown. The
// pages and the relays show the selected terminal's own last reports (kept
// per serial number), never another terminal's, so an apply cannot send one
// terminal's settings to another.
#pragma once

#include <wx/panel.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>

class CClientDeviceCollection;
class CClientDeviceItem;
class CConfPage;
class CDigOutputPanel;
class CGprsPage;
class CGpsPage;
class CIOPage;
class CRs485Page;
class CTcpPage;
class CTerminalLink;
class wxTreebook;

class CDeviceConfDialog : public wxPanel {
public:
    enum { ID_APPLY = 1000, ID_REFRESH = 1001 };
    enum { kGprsPage, kTcpPage, kGpsPage, kIOPage, kRs485Page, kRelaysPage, kPageCount };

    CDeviceConfDialog(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
                      const wxSize& size = wxDefaultSize);

    // Where the terminals' reports are kept, the link that carries the
    // commands (asked at each command) and the terminal list's selection.
    void Attach(CClientDeviceCollection& registry, std::function<CTerminalLink&()> link,
                std::function<std::optional<uint32_t>()> selected);
    // Builds the tree book, its pages and the buttons once.
    bool CreateControls();

    // Shows a terminal's settings as the registry holds them.
    void UpdateFromDevItem(const CClientDeviceItem* entry);

    // The station's notifications, on the GUI thread; nothing happens
    // before the controls are built.
    void OnConfigStored(int slot);
    void OnRelays(int slot, unsigned bits);
    void OnCommandFailed(uint32_t serial);
    void OnDeviceListChanged();
    // Shows the selected terminal's reports when the list chose another
    // terminal than the one shown; what was typed for the same one stays.
    void FollowSelection();

    wxTreebook* m_treebook = nullptr;
    CGprsPage* m_gprsPage = nullptr;
    CTcpPage* m_tcpPage = nullptr;
    CGpsPage* m_gpsPage = nullptr;
    CIOPage* m_ioPage = nullptr;
    CRs485Page* m_rs485Page = nullptr;
    CDigOutputPanel* m_relaysPage = nullptr;
    bool m_controlsBuilt = false;

private:
    struct CRelayState {
        std::optional<unsigned> reported;
        bool waiting = false; // a write waits for its report
    };

    void OnApply(wxCommandEvent& event);
    void OnRefresh(wxCommandEvent& event);
    // The selected terminal's last reports; empty pages where it has none.
    void ShowSelected();
    void ShowRelays();
    CConfPage* ShownPage() const;
    // Slot of the selected terminal's registry entry; -1 when it has none.
    int SelectedEntry(CClientDeviceItem& entry);

    CClientDeviceCollection* m_registry = nullptr;
    std::function<CTerminalLink&()> m_link;
    std::function<std::optional<uint32_t>()> m_selected;
    std::optional<uint32_t> m_shownSerial;
    std::map<uint32_t, CRelayState> m_relays;
    CConfPage* m_pages[kPageCount] = {};

    wxDECLARE_EVENT_TABLE();
};
