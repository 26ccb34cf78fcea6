// The "Settings" page: the selected terminal's configuration on six pages of
// a tree book, with "Refresh" and "Apply" acting on the page shown. The
// pages and the relays show the selected terminal's own last reports (kept
// per serial number), never another terminal's, so an apply cannot send one
// terminal's settings to another. While the commands go over the USB cable
// the configuration pages show the cable terminal's records instead, and a
// write over the cable starts from the record last read over it. The page
// scrolls when the window is too small to show it whole.
#pragma once

#include "protocol/Records.h"

#include <wx/scrolwin.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>

class CClientDeviceCollection;
class CClientDeviceItem;
class CConfPage;
struct CKeptConfig;
class CDigOutputPanel;
class CGprsPage;
class CGpsPage;
class CIOPage;
class CRs485Page;
class CTcpPage;
class CTerminalLink;
class wxTreebook;

class CDeviceConfDialog : public wxScrolledWindow {
public:
    enum { ID_APPLY = 1000, ID_REFRESH = 1001 };
    enum { kGprsPage, kTcpPage, kGpsPage, kIOPage, kRs485Page, kRelaysPage, kPageCount };

    CDeviceConfDialog(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
                      const wxSize& size = wxDefaultSize);

    // Where the terminals' reports are kept, the link that carries the
    // commands (asked at each command), the terminal list's selection and
    // whether that link is the USB cable.
    void Attach(CClientDeviceCollection& registry, std::function<CTerminalLink&()> link,
                std::function<std::optional<uint32_t>()> selected, std::function<bool()> overCable);
    // Builds the tree book, its pages and the buttons once.
    bool CreateControls();

    // Shows a terminal's settings as the registry holds them.
    void UpdateFromDevItem(const CClientDeviceItem* entry);

    // The station's notifications, on the GUI thread; nothing happens
    // before the controls are built.
    void OnConfigStored(int slot);
    void OnRelays(uint32_t serial, unsigned bits);
    void OnCableConfig(const xDevCfg_t& cfg);
    void OnCableGprsConfig(const xGprsCfg_t& cfg);
    // Another terminal may be on the cable after a probe: its records are
    // read anew before a write.
    void ForgetCableRecords();
    void OnCommandFailed(uint32_t serial);
    void OnDeviceListChanged();
    // Shows the selected terminal's reports when the list chose another
    // terminal than the one shown, or the cable's records when the commands
    // have moved to it (or back); what was typed otherwise stays.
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
    // The selected terminal's last reports, or the cable's records; empty
    // pages where there are none.
    void ShowSelected();
    void ShowCableRecords();
    // A configuration record on every page that shows part of it.
    void ShowConfig(const xDevCfg_t& record);
    // What a write from the page shown starts from; none (the operator has
    // been told) when the terminal's record has not been read yet.
    std::optional<CKeptConfig> KeptConfig(const CConfPage& page, const CClientDeviceItem& entry);
    void ShowCableStatus(int page);
    // Whether the command can reach a terminal: the selected one's slot
    // (-1 for none) or the cable's; says why not.
    bool Reachable(int index);
    void ShowRelays();
    CConfPage* ShownPage() const;
    // Slot of the selected terminal's registry entry; -1 when it has none.
    int SelectedEntry(CClientDeviceItem& entry);

    CClientDeviceCollection* m_registry = nullptr;
    std::function<CTerminalLink&()> m_link;
    std::function<std::optional<uint32_t>()> m_selected;
    std::function<bool()> m_overCable;
    std::optional<uint32_t> m_shownSerial;
    bool m_shownCable = false;
    // The records last read over the cable.
    std::optional<xDevCfg_t> m_cableConfig;
    std::optional<xGprsCfg_t> m_cableGprs;
    std::map<uint32_t, CRelayState> m_relays;
    CConfPage* m_pages[kPageCount] = {};

    wxDECLARE_EVENT_TABLE();
};
