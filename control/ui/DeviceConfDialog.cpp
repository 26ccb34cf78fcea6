/*
 * Drives six settings pages for whichever terminal the commands reach: the one selected in the
 * list or the one on the USB cable. Registry copies and cable records arrive through the
 * notification methods and go out to the pages' SetItems, while the two buttons pass requests to
 * the page shown. The pair m_shownSerial and m_shownCable tells whose data is on screen;
 * FollowSelection compares it with the callbacks, and ShowSelected refills the pages when they
 * differ. Attach has to run before the buttons or notifications are used, since the callbacks
 * start empty. Relay states are kept per serial number in m_relays, so they outlast a change of
 * selection.
 */
#include "DeviceConfDialog.h"

#include "DigOutputPanel.h"
#include "GprsPage.h"
#include "GpsPage.h"
#include "IOPage.h"
#include "Rs485Page.h"
#include "TcpPage.h"
#include "control/ConfigConversions.h"
#include "server/ClientDeviceCollection.h"
#include "server/TerminalLink.h"

#include <wx/button.h>
#include <wx/frame.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/treebook.h>

#include <cstring>

// clang-format off
wxBEGIN_EVENT_TABLE(CDeviceConfDialog, wxScrolledWindow)
    EVT_BUTTON(CDeviceConfDialog::ID_APPLY, CDeviceConfDialog::OnApply)
    EVT_BUTTON(CDeviceConfDialog::ID_REFRESH, CDeviceConfDialog::OnRefresh)
wxEND_EVENT_TABLE()
// clang-format on

namespace {
// Pixels per scroll step, the same in both directions.
constexpr int kScrollStep = 10;

// The configuration record as the registry keeps it. Bytes 48 to 59 are
// not kept and stay zero.
xDevCfg_t RecordOf(const CClientDeviceItem& entry) {
    xDevCfg_t record = {};
    record.tcpPort = entry.m_tcpPort;
    record.fixSendInterval = entry.m_fixSendInterval;
    record.cfg8 = entry.m_cfg8;
    record.minFixesPerPacket = entry.m_minFixesPerPacket;
    record.gpsFixDecimation = entry.m_GpsFixDecimation;
    record.keepAlivePeriod = entry.m_keepAlivePeriod;
    // A name longer than the record's field is cut to the field's size before it is converted.
    TextFieldFromText(record.serverName, entry.m_serverName.substr(0, sizeof record.serverName));
    // The terminal's own record: the login's pass phrase is never kept.
    std::memcpy(record.passPhrase, entry.m_config.cfg.passPhrase, sizeof record.passPhrase);
    // This copy and the next take their length from the registry's side and start at a named
    // field. The record's layout from samplingPeriod and from rs485Baud on must therefore match
    // m_alarmBlock and m_rs485 byte for byte.
    std::memcpy(&record.samplingPeriod, entry.m_alarmBlock, sizeof entry.m_alarmBlock);
    std::memcpy(&record.rs485Baud, &entry.m_rs485, sizeof entry.m_rs485);
    return record;
}
} // namespace

CDeviceConfDialog::CDeviceConfDialog(wxWindow* parent, wxWindowID id, const wxPoint& pos,
                                     const wxSize& size)
    : wxScrolledWindow(parent, id, pos, size,
                       wxTAB_TRAVERSAL | wxNO_BORDER | wxHSCROLL | wxVSCROLL) {}

// Keeps only a pointer to the registry, which has to outlive this window. The callbacks are asked
// anew at each use, so a change of link or selection needs no second call here; calling one that
// was never set would throw std::bad_function_call.
void CDeviceConfDialog::Attach(CClientDeviceCollection& registry,
                               std::function<CTerminalLink&()> link,
                               std::function<std::optional<uint32_t>()> selected,
                               std::function<bool()> overCable) {
    m_registry = &registry;
    m_link = std::move(link);
    m_selected = std::move(selected);
    m_overCable = std::move(overCable);
}

bool CDeviceConfDialog::CreateControls() {
    if (m_controlsBuilt) {
        return true;
    }
    m_treebook = new wxTreebook(this, wxID_ANY, wxDefaultPosition, wxSize(400, 400));
    m_gprsPage = new CGprsPage(m_treebook);
    m_tcpPage = new CTcpPage(m_treebook);
    m_gpsPage = new CGpsPage(m_treebook);
    m_ioPage = new CIOPage(m_treebook);
    m_rs485Page = new CRs485Page(m_treebook);
    m_relaysPage = new CDigOutputPanel(m_treebook);
    // The enum numbers the pages, and the labels below follow the same order. Because the loop
    // adds them in that order, the tree book's selection number is also the index into m_pages; a
    // new page needs its place in the enum, here and in the labels.
    m_pages[kGprsPage] = m_gprsPage;
    m_pages[kTcpPage] = m_tcpPage;
    m_pages[kGpsPage] = m_gpsPage;
    m_pages[kIOPage] = m_ioPage;
    m_pages[kRs485Page] = m_rs485Page;
    m_pages[kRelaysPage] = m_relaysPage;
    // Tree labels are shown as written.
    const char* labels[kPageCount] = {"GPRS ", "TCP/IP ", "GPS", "Alerts", "RS485 ", "Relays "};
    for (int page = 0; page < kPageCount; ++page) {
        m_treebook->AddPage(m_pages[page], labels[page]);
    }
    m_treebook->SetSelection(kGprsPage);
    // 400 by 400, or more when a page needs it: a page is never cut off.
    wxSize bookSize = m_treebook->GetBestSize();
    // Each side grows on its own: a best size of 380 by 520 becomes 400 by 520. The size is asked
    // for after the pages were added, so that they count in it.
    bookSize.IncTo(wxSize(400, 400));
    m_treebook->SetMinSize(bookSize);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(new wxButton(this, ID_REFRESH, _("Refresh")), 0, wxALL, 5);
    buttons->Add(new wxButton(this, ID_APPLY, _("Apply")), 0, wxALL, 5);
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(m_treebook, 0, wxALL, 5);
    column->Add(buttons);
    SetSizer(column);
    // In a small window the page scrolls, so "Refresh" and "Apply" can
    // always be reached.
    SetScrollRate(kScrollStep, kScrollStep);
    Layout();
    // Set last, because the notification methods touch the pages as soon as this is true.
    m_controlsBuilt = true;
    return true;
}

// The tree book answers -1 when no page is selected, which gives null here; callers have to check
// for it.
CConfPage* CDeviceConfDialog::ShownPage() const {
    const int page = m_treebook->GetSelection();
    return page >= 0 && page < kPageCount ? m_pages[page] : nullptr;
}

// Fills entry with a copy of the registry's data, so later changes in the registry do not reach
// it. The result is -1 both when nothing is selected and when the selected serial number has no
// registry entry; callers that must tell these apart ask m_selected again.
int CDeviceConfDialog::SelectedEntry(CClientDeviceItem& entry) {
    const std::optional<uint32_t> serial = m_selected();
    if (!serial || !m_registry->CopyItemOfSerial(*serial, entry)) {
        return -1;
    }
    return entry.m_index;
}

void CDeviceConfDialog::OnApply(wxCommandEvent&) {
    // Comes first so that the page and the target belong together. If the selection or the link
    // changed unnoticed, the pages are refilled here, and what goes out is the new terminal's
    // settings, not those of the one shown before.
    FollowSelection();
    CClientDeviceItem entry;
    const int index = SelectedEntry(entry);
    const int page = m_treebook->GetSelection();
    wxLogMessage("%s: dev index= %d, sel: %d", "CDeviceConfDialog::OnApply", index, page);
    // With nothing selected and no cable the button does nothing, without a message. A selected
    // terminal that has no registry entry goes on to Reachable, which shows the warning.
    if (!m_shownCable && !m_selected()) {
        return;
    }
    if (!Reachable(index)) {
        return;
    }
    CConfPage* shown = ShownPage();
    if (shown == nullptr) {
        return;
    }
    const std::optional<CKeptConfig> kept = KeptConfig(*shown, entry);
    if (!kept) {
        return;
    }
    // Relays take their own path because the dialog needs the result: only a write the link
    // accepted is marked as waiting. The mark is kept by serial number, so the boxes are disabled
    // again when the operator selects another terminal and comes back.
    if (shown == m_relaysPage) {
        if (m_relaysPage->ApplyRelays(m_link(), entry.m_serial)) {
            m_relays[entry.m_serial].waiting = true;
        }
        return;
    }
    shown->OnApply(m_link(), entry.m_serial, *kept);
}

bool CDeviceConfDialog::Reachable(int index) {
    // The cable reaches its one terminal, whichever the list selects (none
    // at all when it is not on the network).
    if (m_shownCable || index >= 0) {
        return true;
    }
    ShowPageWarning(this, _("Please select a device from the list of devices first."));
    return false;
}

std::optional<CKeptConfig> CDeviceConfDialog::KeptConfig(const CConfPage& page,
                                                         const CClientDeviceItem& entry) {
    // Without the terminal's own record the write would be built from
    // zeros or from another terminal's settings.
    if (m_shownCable) {
        if (page.NeedsConfig() && !m_cableConfig) {
            ShowPageWarning(this, _("The settings of the terminal on the USB cable have not been "
                                    "read yet.\nPress \"Refresh\" and apply when they are shown."));
            return std::nullopt;
        }
        // A GPRS write replaces the whole record: without a read first it
        // would wipe the terminal's mobile settings.
        if (page.NeedsGprsRecord() && !m_cableGprs) {
            ShowPageWarning(this, _("The GPRS settings of the terminal on the USB cable have not "
                                    "been read yet.\nPress \"Refresh\" and apply when they are "
                                    "shown."));
            return std::nullopt;
        }
        // The configuration part stays zero when no cable configuration is held. Only a page whose
        // NeedsConfig is false gets this far in that case, so such a page must not build its write
        // from kept.record.
        CKeptConfig kept{{}, true};
        if (m_cableConfig) {
            kept.record.cfg = *m_cableConfig;
        }
        return kept;
    }
    // NeedsGprsRecord is not asked on this path; it concerns writes over the cable only.
    if (page.NeedsConfig() && !entry.m_configRead) {
        ShowPageWarning(this, _("The settings of this terminal have not been read yet.\n"
                                "Press \"Refresh\" and apply when they are shown."));
        return std::nullopt;
    }
    return CKeptConfig{entry.m_config, false};
}

// Pages without a text of their own leave the status bar as it was. The cast gives null when the
// top-level window is not a wxFrame, and a frame may have no status bar, so both are tested before
// the text is set.
void CDeviceConfDialog::ShowCableStatus(int page) {
    const char* text = page == kTcpPage   ? "TCP/IP conf. page"
                       : page == kGpsPage ? "GPS page"
                       : page == kIOPage  ? "IO setup page"
                                          : nullptr;
    auto* frame = wxDynamicCast(wxGetTopLevelParent(this), wxFrame);
    if (text != nullptr && frame != nullptr && frame->GetStatusBar() != nullptr) {
        frame->SetStatusText(text, 0);
    }
}

void CDeviceConfDialog::OnRefresh(wxCommandEvent&) {
    FollowSelection();
    CClientDeviceItem entry;
    const int index = SelectedEntry(entry);
    wxLogMessage("%s: index= %d", "CDeviceConfDialog::OnRefresh", index);
    if (!m_shownCable && !m_selected()) {
        return;
    }
    // Used for the log line only: null stands for a terminal without a registry entry.
    const void* device = index < 0 ? nullptr : &entry;
    wxLogMessage("%s: selected: %d, dev: %p", "CDeviceConfDialog::OnRefresh",
                 m_treebook->GetSelection(), device);
    if (!Reachable(index)) {
        return;
    }
    // Unlike an apply, a refresh needs no record read beforehand; it is the way to get one. The
    // page only sends the request, and the fields change when OnConfigStored, OnCableConfig or
    // OnCableGprsConfig is called.
    if (CConfPage* shown = ShownPage()) {
        if (m_shownCable) {
            ShowCableStatus(m_treebook->GetSelection());
        }
        shown->OnRefresh(m_link(), entry.m_serial);
    }
}

void CDeviceConfDialog::UpdateFromDevItem(const CClientDeviceItem* entry) {
    wxLogMessage(_("CDeviceConfDialog::UpdateFromDevItem"));
    if (entry == nullptr || !m_controlsBuilt) {
        return;
    }
    // The index picks one of the kGprsRecords stored records, so it is checked against both ends
    // of the array before use.
    if (entry->m_gprsRead && entry->m_gprsIndex >= 0 &&
        entry->m_gprsIndex < CClientDeviceItem::kGprsRecords) {
        m_gprsPage->SetItems(&entry->m_gprsConfig[entry->m_gprsIndex]);
    }
    const xDevCfg_t record = RecordOf(*entry);
    if (entry->m_configRead) {
        ShowConfig(record);
    } else {
        // The RS485 page is filled even before the configuration has been read, while the TCP/IP,
        // GPS and alert pages wait for m_configRead.
        m_rs485Page->SetItems(&record);
    }
}

void CDeviceConfDialog::ShowConfig(const xDevCfg_t& record) {
    m_gpsPage->SetItems(&record);
    m_tcpPage->SetItems(&record);
    m_ioPage->SetItems(&record);
    m_rs485Page->SetItems(&record);
}

void CDeviceConfDialog::FollowSelection() {
    if (!m_controlsBuilt) {
        return;
    }
    // Two empty selections compare equal, so repeated calls with nothing selected do not refill
    // the pages. Refilling discards typed text, which is why it happens only on a real difference.
    if (m_selected() != m_shownSerial || m_overCable() != m_shownCable) {
        ShowSelected();
    }
}

void CDeviceConfDialog::ShowSelected() {
    // Both marks are updated before anything is drawn: ShowRelays looks up m_shownSerial, and
    // FollowSelection would otherwise see the same difference again.
    m_shownSerial = m_selected();
    m_shownCable = m_overCable();
    if (m_shownCable) {
        ShowCableRecords();
        ShowRelays();
        return;
    }
    CClientDeviceItem entry;
    const bool listed = SelectedEntry(entry) >= 0;
    // A page is emptied here when the new terminal has no record for it, so the previous
    // terminal's values do not stay on screen. The other pages are left for UpdateFromDevItem to
    // overwrite.
    if (!listed || !entry.m_gprsRead) {
        m_gprsPage->Clear();
    }
    if (!listed || !entry.m_configRead) {
        m_tcpPage->Clear();
        m_gpsPage->Clear();
        m_ioPage->Clear();
    }
    m_rs485Page->Clear();
    if (listed) {
        UpdateFromDevItem(&entry);
    }
    ShowRelays();
}

void CDeviceConfDialog::ShowCableRecords() {
    if (m_cableGprs) {
        m_gprsPage->SetItems(&*m_cableGprs);
    } else {
        m_gprsPage->Clear();
    }
    // Emptied in either case; ShowConfig fills it again when a cable configuration is held.
    m_rs485Page->Clear();
    if (m_cableConfig) {
        ShowConfig(*m_cableConfig);
    } else {
        m_tcpPage->Clear();
        m_gpsPage->Clear();
        m_ioPage->Clear();
    }
}

void CDeviceConfDialog::OnCableConfig(const xDevCfg_t& cfg) {
    // Stored before the check for the controls, so a record that arrives early is there when the
    // pages are first filled. It is also stored while another terminal is shown, and appears once
    // the commands move to the cable.
    m_cableConfig = cfg;
    if (!m_controlsBuilt) {
        return;
    }
    FollowSelection();
    if (m_shownCable) {
        ShowConfig(cfg);
    }
}

void CDeviceConfDialog::OnCableGprsConfig(const xGprsCfg_t& cfg) {
    // Kept under the same rule as the cable's configuration. From here on KeptConfig lets the GPRS
    // page write over the cable.
    m_cableGprs = cfg;
    if (!m_controlsBuilt) {
        return;
    }
    FollowSelection();
    if (m_shownCable) {
        m_gprsPage->SetItems(&cfg);
    }
}

void CDeviceConfDialog::ForgetCableRecords() {
    m_cableConfig.reset();
    m_cableGprs.reset();
    // With the records gone, ShowSelected empties the configuration pages, and KeptConfig refuses
    // cable writes that need a record until it has been read again.
    if (m_controlsBuilt && m_shownCable) {
        ShowSelected();
    }
}

void CDeviceConfDialog::ShowRelays() {
    // The order matters: Clear and SetLeds both enable the boxes, so SetWaiting has to come last
    // or a pending write would no longer keep them disabled. A terminal without an entry in
    // m_relays stays with dark lamps and unchecked boxes.
    m_relaysPage->Clear();
    if (!m_shownSerial) {
        return;
    }
    const auto found = m_relays.find(*m_shownSerial);
    if (found == m_relays.end()) {
        return;
    }
    if (found->second.reported) {
        m_relaysPage->SetLeds(*found->second.reported);
    }
    m_relaysPage->SetWaiting(found->second.waiting);
}

void CDeviceConfDialog::OnConfigStored(int slot) {
    if (!m_controlsBuilt) {
        return;
    }
    FollowSelection();
    CClientDeviceItem entry;
    // The registry reports a slot, but the pages follow a serial number, so the slot's entry is
    // compared with the terminal shown. An empty m_shownSerial equals no number, and then nothing
    // is drawn.
    if (m_shownCable || !m_registry->CopyItem(slot, entry) || entry.m_serial != m_shownSerial) {
        return;
    }
    UpdateFromDevItem(&entry);
}

void CDeviceConfDialog::OnRelays(uint32_t serial, unsigned bits) {
    if (!m_controlsBuilt) {
        return;
    }
    FollowSelection();
    // Recorded for whichever terminal reports, with an entry created at its first report; only the
    // shown terminal's report reaches the page. SetLeds also enables the boxes, so the end of the
    // wait needs no further call.
    CRelayState& state = m_relays[serial];
    state.reported = bits;
    state.waiting = false;
    if (serial == m_shownSerial) {
        m_relaysPage->SetLeds(bits);
    }
}

void CDeviceConfDialog::OnCommandFailed(uint32_t serial) {
    if (!m_controlsBuilt) {
        return;
    }
    // A relay write that failed gets no report: its boxes are ready again,
    // and the failure has been reported by the link.
    const auto found = m_relays.find(serial);
    // Without a waiting relay write there is nothing to undo, so a failure of some other command
    // leaves the page alone.
    if (found == m_relays.end() || !found->second.waiting) {
        return;
    }
    found->second.waiting = false;
    if (serial == m_shownSerial) {
        m_relaysPage->SetWaiting(false);
    }
}

void CDeviceConfDialog::OnDeviceListChanged() {
    if (!m_controlsBuilt) {
        return;
    }
    // A terminal that left answers no relay write.
    for (auto& [serial, state] : m_relays) {
        CClientDeviceItem entry;
        if (state.waiting && !m_registry->CopyItemOfSerial(serial, entry)) {
            wxLogMessage("Relays of terminal %06u: no report will come, the terminal has left",
                         serial);
            // OnCommandFailed changes the found state but neither adds nor removes entries, so
            // calling it inside this loop over m_relays is allowed. Keep it that way.
            OnCommandFailed(serial);
        }
    }
}
