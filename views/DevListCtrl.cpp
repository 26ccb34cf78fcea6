#include "DevListCtrl.h"

#include "protocol/Records.h"
#include "server/ClientDeviceCollection.h"
#include "views/CommandIds.h"

#include <wx/imaglist.h>
#include <wx/log.h>
#include <wx/menu.h>

namespace {
#include "resources/icon1.xpm"
#include "resources/icon2.xpm"
#include "resources/icon3.xpm"
#include "resources/icon4.xpm"
#include "resources/icon5.xpm"
#include "resources/icon6.xpm"
#include "resources/icon7.xpm"
#include "resources/icon8.xpm"
#include "resources/icon9.xpm"

const char* const* const kRowIcons[] = {icon1_xpm, icon2_xpm, icon3_xpm, icon4_xpm, icon5_xpm,
                                        icon6_xpm, icon7_xpm, icon8_xpm, icon9_xpm};
constexpr int kIconSize = 16;
} // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(CDevListCtrl, wxListCtrl)
    EVT_LIST_ITEM_SELECTED(ID_DEV_LIST, CDevListCtrl::OnSelected)
    EVT_LIST_ITEM_DESELECTED(ID_DEV_LIST, CDevListCtrl::OnDeselected)
    EVT_LIST_ITEM_ACTIVATED(ID_DEV_LIST, CDevListCtrl::OnActivated)
    EVT_LIST_ITEM_FOCUSED(ID_DEV_LIST, CDevListCtrl::OnFocused)
    EVT_CONTEXT_MENU(CDevListCtrl::OnContextMenu)
wxEND_EVENT_TABLE()
// clang-format on

CDevListCtrl::CDevListCtrl(wxWindow* parent, CClientDeviceCollection& registry, wxWindowID id,
                           const wxPoint& pos, const wxSize& size, long style)
    : wxListCtrl(parent, id, pos, size, style, wxDefaultValidator, "listCtrl"),
      m_registry(registry) {}

CDevListCtrl::~CDevListCtrl() {
    SetImageList(nullptr, wxIMAGE_LIST_SMALL);
}

void CDevListCtrl::Init() {
    m_imageList = std::make_unique<wxImageList>(kIconSize, kIconSize, true, 1);
    for (const char* const* icon : kRowIcons) {
        m_imageList->Add(wxBitmap(icon));
    }
    SetImageList(m_imageList.get(), wxIMAGE_LIST_SMALL);
    InsertColumn(0, _("Terminal"), wxLIST_FORMAT_LEFT);
    SetColumnWidth(0, GetClientSize().GetWidth() - 6);
}

void CDevListCtrl::Update() {
    // Frozen rather than hidden while it is rebuilt: hiding a docked pane
    // makes the whole window lay itself out again, twice per refresh.
    Freeze();
    m_rebuilding = true;
    DeleteAllItems();
    long row = 0;
    for (const CClientDeviceItem& item : m_registry.Snapshot()) {
        wxLogMessage("id = %d", item.m_index);
        if (InsertItem(row, wxString(FormatSerial(item.m_serial))) < 0) {
            break;
        }
        SetItemData(row, item.m_serial);
        SetItemImage(row, kRowImage);
        if (m_selectedSerial == item.m_serial) {
            SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                         wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
        }
        ++row;
    }
    m_rebuilding = false;
    Thaw();
    Refresh();
}

void CDevListCtrl::SelectSerial(uint32_t serial) {
    m_selectedSerial = serial;
    Update();
}

std::unique_ptr<wxMenu> CDevListCtrl::CreateContextMenu() {
    CClientDeviceItem item;
    wxString title;
    if (m_selectedSerial && m_registry.CopyItemOfSerial(*m_selectedSerial, item)) {
        title = wxString::Format(_("Terminal %s"), FormatSerial(item.m_serial));
    }
    auto menu = std::make_unique<wxMenu>(title);
    menu->Append(ID_SHOW_ON_MAP,
                 wxGetTranslation(wxString::FromUTF8("&Pokaż pozycję na mapie UMP-pcPL")));
    menu->AppendSeparator();
    menu->Append(ID_TERMINAL_CONFIG, _("&Configuration"));
    menu->Append(ID_GPS_RECEIVER_STATUS, _("&GPS receiver status"));
    menu->Append(ID_FW_UPGRADE, _("&Firmware upgrade"));
    menu->AppendSeparator();
    menu->Append(ID_DISCONNECT, _("&Disconnect"));
    menu->Append(ID_REBOOT, _("&Reboot"));
    menu->Enable(ID_GPS_RECEIVER_STATUS, false);
    return menu;
}

void CDevListCtrl::OnSelected(wxListEvent& event) {
    if (m_rebuilding) {
        return; // the highlight comes back; the choice has not changed
    }
    const long row = event.GetIndex();
    const auto serial = static_cast<uint32_t>(GetItemData(row));
    wxLogMessage("OnSelected -> Item %ld, serial= %06u", row, serial);
    if (InReportView()) {
        m_selectedSerial = serial;
    }
    // The main window follows the selection too (the track page's terminal).
    event.Skip();
}

void CDevListCtrl::OnDeselected(wxListEvent&) {
    // The last selected terminal stays the one commands act on.
}

void CDevListCtrl::OnActivated(wxListEvent& event) {
    wxLogMessage("OnActivated -> Item %ld", event.GetIndex());
}

void CDevListCtrl::OnFocused(wxListEvent& event) {
    wxLogMessage("OnFocused -> Item %ld", event.GetIndex());
    event.Skip();
}

void CDevListCtrl::OnContextMenu(wxContextMenuEvent& event) {
    wxLogMessage("OnContextMenu serial= %06u", m_selectedSerial.value_or(0));
    wxPoint pos = event.GetPosition();
    if (pos == wxDefaultPosition) {
        const wxSize size = GetClientSize();
        pos = wxPoint(size.GetWidth() / 2, size.GetHeight() / 2);
    } else {
        pos = ScreenToClient(pos);
    }
    std::unique_ptr<wxMenu> menu = CreateContextMenu();
    PopupMenu(menu.get(), pos);
}
