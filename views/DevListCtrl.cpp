/*
 * Draws the fleet model as a virtual list: the control asks for text, image and colours as it
 * paints, and the answers come straight from the model. m_rows maps each row to a place in the
 * model's terminal vector. Update rebuilds that map by filtering and sorting, then restores the
 * highlight, so it has to run after terminals are added, removed or moved in the model. The chosen
 * terminal is held as a serial, not a row, and so survives sorting and filtering.
 */
#include "DevListCtrl.h"

#include "protocol/Records.h"
#include "views/CommandIds.h"
#include "views/FleetModel.h"
#include "views/FleetText.h"

#include <wx/imaglist.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/settings.h>
#include <wx/time.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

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

// The order gives the image indexes: kRowImage, returned for every row, counts into this array.
const char* const* const kRowIcons[] = {icon1_xpm, icon2_xpm, icon3_xpm, icon4_xpm, icon5_xpm,
                                        icon6_xpm, icon7_xpm, icon8_xpm, icon9_xpm};
constexpr int kIconSize = 16;
// Sort key for a missing value. Keys with a value are finite, so none can be mistaken for it.
constexpr double kLast = std::numeric_limits<double>::infinity();

// The header texts and widths, in column order.
struct CColumn {
    const char* title;
    int width;
};
// Indexed by the column constants, and Init reads kColumns entries, so a new column needs changes
// in both places. The titles are translated in Init, once the control is being filled.
const CColumn kColumnsShown[] = {{"State", 90}, {"Terminal", 70},  {"Fix age", 60},
                                 {"Speed", 70}, {"Position", 150}, {"Firmware", 65}};

// What a column sorts by, ascending; terminals without a value come last.
double SortKey(const CFleetTerminal& terminal, int column) {
    switch (column) {
    case CDevListCtrl::kStateColumn:
        // An alarm outranks the connection state: ascending order gives alarms first, also those
        // of offline terminals, then online, then offline.
        return terminal.alarm ? 0 : terminal.online ? 1 : 2;
    case CDevListCtrl::kAgeColumn:
        // Negated so that ascending means youngest first: fix times 1000 and 900 give -1000 and
        // -900, and the later fix leads.
        return terminal.hasFix ? -static_cast<double>(terminal.fixTime) : kLast;
    case CDevListCtrl::kSpeedColumn:
        // A NaN speed counts as no value. As a key it would differ from every other key and break
        // the consistent ordering std::stable_sort requires.
        return terminal.hasFix && std::isfinite(terminal.speedKmh) ? terminal.speedKmh : kLast;
    case CDevListCtrl::kPositionColumn:
        return terminal.hasFix && std::isfinite(terminal.latitude) ? terminal.latitude : kLast;
    case CDevListCtrl::kFirmwareColumn:
        return terminal.fwVersion != 0 ? terminal.fwVersion : kLast;
    default:
        // A double holds every 32-bit serial exactly, so no two serials share a key.
        return terminal.serial;
    }
}
} // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(CDevListCtrl, wxListCtrl)
    EVT_LIST_ITEM_SELECTED(ID_DEV_LIST, CDevListCtrl::OnSelected)
    EVT_LIST_ITEM_DESELECTED(ID_DEV_LIST, CDevListCtrl::OnDeselected)
    EVT_LIST_ITEM_ACTIVATED(ID_DEV_LIST, CDevListCtrl::OnActivated)
    EVT_LIST_ITEM_FOCUSED(ID_DEV_LIST, CDevListCtrl::OnFocused)
    EVT_LIST_COL_CLICK(ID_DEV_LIST, CDevListCtrl::OnColumnClick)
    EVT_CONTEXT_MENU(CDevListCtrl::OnContextMenu)
wxEND_EVENT_TABLE()
// clang-format on

CDevListCtrl::CDevListCtrl(wxWindow* parent, const CFleetModel& fleet, wxWindowID id,
                           const wxPoint& pos, const wxSize& size, long style)
    : wxListCtrl(parent, id, pos, size, style, wxDefaultValidator, "listCtrl"), m_fleet(fleet),
      m_ageTimer(this) {
    Bind(wxEVT_TIMER, &CDevListCtrl::OnAgeTimer, this, m_ageTimer.GetId());
}

CDevListCtrl::~CDevListCtrl() {
    // SetImageList leaves ownership with this class, and members are destroyed before the base
    // control, which would otherwise still point to the deleted list.
    SetImageList(nullptr, wxIMAGE_LIST_SMALL);
}

void CDevListCtrl::Init() {
    m_imageList = std::make_unique<wxImageList>(kIconSize, kIconSize, true, 1);
    for (const char* const* icon : kRowIcons) {
        m_imageList->Add(wxBitmap(icon));
    }
    SetImageList(m_imageList.get(), wxIMAGE_LIST_SMALL);
    for (int column = 0; column < kColumns; ++column) {
        InsertColumn(column, wxGetTranslation(kColumnsShown[column].title), wxLIST_FORMAT_LEFT,
                     kColumnsShown[column].width);
    }
    const wxColour grey = wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT);
    const wxColour red(200, 0, 0);
    wxFont bold = GetFont();
    bold.SetWeight(wxFONTWEIGHT_BOLD);
    // The attributes are members because OnGetItemAttr hands out pointers to them, which must stay
    // valid after it returns.
    m_offlineAttr.SetTextColour(grey);
    m_alarmAttr.SetTextColour(red);
    m_alarmAttr.SetFont(bold);
    // An offline terminal's alarm stays red but is not bold, and its grey background tells it from
    // an online one.
    m_alarmOfflineAttr.SetTextColour(red);
    m_alarmOfflineAttr.SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
    // Fix ages grow without any change in the model, so the rows need redrawing on a timer too.
    m_ageTimer.Start(kAgeRedrawMs);
}

void CDevListCtrl::Update() {
    const std::vector<CFleetTerminal>& terminals = m_fleet.Terminals();
    m_rows.clear();
    for (size_t place = 0; place < terminals.size(); ++place) {
        // Matches any part of the serial's text: "42" finds 1425 as well as 42. An empty filter
        // lets every terminal through.
        if (m_filter.empty() ||
            wxString(FormatSerial(terminals[place].serial)).Contains(m_filter)) {
            m_rows.push_back(place);
        }
    }
    Sort();
    // The state changes below raise selection events; while this is set OnSelected ignores them,
    // so they cannot overwrite m_selectedSerial.
    m_rebuilding = true;
    // Rows are places, not terminals: the highlight moves with its terminal.
    if (GetSelectedItemCount() > 0) {
        // Index -1 addresses all rows. The old highlight is cleared before the count changes,
        // while its row still exists.
        SetItemState(-1, 0, wxLIST_STATE_SELECTED);
    }
    SetItemCount(static_cast<long>(m_rows.size()));
    // A chosen terminal that the filter hides has no row and gets no highlight, but stays chosen;
    // the highlight returns once its row does.
    const long selected = m_selectedSerial ? RowOfSerial(*m_selectedSerial) : -1;
    if (selected >= 0) {
        SetItemState(selected, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                     wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    }
    m_rebuilding = false;
    // Asked for even if the row count is unchanged, since the same rows may now show other
    // terminals or values.
    Refresh();
}

void CDevListCtrl::Sort() {
    if (m_sortColumn < 0) {
        return; // the order the model learned of them
    }
    const std::vector<CFleetTerminal>& terminals = m_fleet.Terminals();
    // Sorts the places only; the model's own vector keeps its order.
    std::stable_sort(m_rows.begin(), m_rows.end(), [&](size_t a, size_t b) {
        const CFleetTerminal& left = terminals[a];
        const CFleetTerminal& right = terminals[b];
        const double leftKey = SortKey(left, m_sortColumn);
        const double rightKey = SortKey(right, m_sortColumn);
        if (leftKey != rightKey) {
            // Those without a value stay last either way.
            if (leftKey == kLast || rightKey == kLast) {
                // The keys differ, so exactly one is missing. The row with a value goes first: 5
                // against kLast puts 5 ahead whether ascending or descending.
                return rightKey == kLast;
            }
            return m_ascending ? leftKey < rightKey : leftKey > rightKey;
        }
        // SortKey gives the latitude alone; terminals with equal latitudes are ordered by
        // longitude here, then by serial.
        if (m_sortColumn == kPositionColumn && left.longitude != right.longitude) {
            return m_ascending ? left.longitude < right.longitude
                               : left.longitude > right.longitude;
        }
        // Equal keys fall back to the serial, so rows such as all the online ones do not change
        // places when the model's order does.
        return m_ascending ? left.serial < right.serial : left.serial > right.serial;
    });
}

void CDevListCtrl::SortBy(int column, bool ascending) {
    // Both are set before Update, whose Sort reads them.
    m_sortColumn = column;
    m_ascending = ascending;
    ShowSortIndicator(column, ascending);
    Update();
}

void CDevListCtrl::SetFilter(const wxString& text) {
    m_filter = text;
    // Trims both ends, so " 42 " finds the same as "42" and blanks alone lift the filter.
    m_filter.Trim(true).Trim(false);
    Update();
}

uint32_t CDevListCtrl::SerialAt(long row) const {
    // A row outside the list gives 0.
    if (row < 0 || static_cast<size_t>(row) >= m_rows.size()) {
        return 0;
    }
    return m_fleet.Terminals()[m_rows[static_cast<size_t>(row)]].serial;
}

long CDevListCtrl::RowOfSerial(uint32_t serial) const {
    const std::vector<CFleetTerminal>& terminals = m_fleet.Terminals();
    for (size_t row = 0; row < m_rows.size(); ++row) {
        if (terminals[m_rows[row]].serial == serial) {
            return static_cast<long>(row);
        }
    }
    return -1;
}

wxString CDevListCtrl::OnGetItemText(long item, long column) const {
    // Update changes m_rows before it gives the control the new count, so a row asked for in
    // between may no longer exist.
    if (item < 0 || static_cast<size_t>(item) >= m_rows.size()) {
        return wxString();
    }
    const CFleetTerminal& terminal = m_fleet.Terminals()[m_rows[static_cast<size_t>(item)]];
    switch (column) {
    case kStateColumn:
        return StateText(terminal);
    case kSerialColumn:
        return wxString(FormatSerial(terminal.serial));
    case kAgeColumn:
        // The age is worked out against the clock at each drawing, so a repaint alone brings it up
        // to date.
        return FixAgeText(terminal, wxGetUTCTime());
    case kSpeedColumn:
        return SpeedText(terminal);
    case kPositionColumn:
        return PositionText(terminal);
    case kFirmwareColumn:
        return FirmwareText(terminal);
    default:
        return wxString();
    }
}

int CDevListCtrl::OnGetItemImage(long) const {
    return kRowImage;
}

wxItemAttr* CDevListCtrl::OnGetItemAttr(long item) const {
    if (item < 0 || static_cast<size_t>(item) >= m_rows.size()) {
        return nullptr;
    }
    const CFleetTerminal& terminal = m_fleet.Terminals()[m_rows[static_cast<size_t>(item)]];
    // Tested before the connection state, so an offline terminal with an alarm is not greyed out.
    // A null result means the control's normal look.
    if (terminal.alarm) {
        return terminal.online ? &m_alarmAttr : &m_alarmOfflineAttr;
    }
    return terminal.online ? nullptr : &m_offlineAttr;
}

void CDevListCtrl::SelectSerial(uint32_t serial) {
    // Kept even if the model does not have the terminal yet; the first Update that finds a row for
    // it highlights it.
    m_selectedSerial = serial;
    Update();
}

std::unique_ptr<wxMenu> CDevListCtrl::CreateContextMenu() {
    wxString title;
    // The title stays empty when no terminal is chosen or the model does not know the chosen one;
    // the entries are the same either way.
    if (m_selectedSerial && m_fleet.Find(*m_selectedSerial) != nullptr) {
        title = wxString::Format(_("Terminal %s"), FormatSerial(*m_selectedSerial));
    }
    auto menu = std::make_unique<wxMenu>(title);
    // The Polish text is itself the translation key. It is converted from UTF-8 explicitly so that
    // its accented letters do not depend on the locale's encoding.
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
    const uint32_t serial = SerialAt(row);
    wxLogMessage("OnSelected -> Item %ld, serial= %06u", row, serial);
    // Outside report view the choice is left as it was, though the event is still passed on.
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

void CDevListCtrl::OnColumnClick(wxListEvent& event) {
    const int column = event.GetColumn();
    if (column < 0 || column >= kColumns) {
        return;
    }
    // A second click on the same column reverses the order; another column starts ascending.
    SortBy(column, column == m_sortColumn ? !m_ascending : true);
}

void CDevListCtrl::OnContextMenu(wxContextMenuEvent& event) {
    wxLogMessage("OnContextMenu serial= %06u", m_selectedSerial.value_or(0));
    wxPoint pos = event.GetPosition();
    // A menu opened from the keyboard has no position and goes to the middle of the list. A mouse
    // position comes in screen coordinates, while PopupMenu expects those of the window.
    if (pos == wxDefaultPosition) {
        const wxSize size = GetClientSize();
        pos = wxPoint(size.GetWidth() / 2, size.GetHeight() / 2);
    } else {
        pos = ScreenToClient(pos);
    }
    std::unique_ptr<wxMenu> menu = CreateContextMenu();
    // PopupMenu does not take ownership and returns after the menu has closed, so the menu lives
    // long enough and is then freed here.
    PopupMenu(menu.get(), pos);
}

void CDevListCtrl::OnAgeTimer(wxTimerEvent&) {
    // Only the rows in view are drawn again, whatever the list's length.
    if (IsShownOnScreen() && !m_rows.empty()) {
        // False leaves the background unerased, which reduces flicker on these regular redraws.
        Refresh(false);
    }
}
