/*
 * Lists fixes in a virtual list control and builds the static map address from the same rows. Fill
 * copies what the cells need into m_rows and sets the item count; the control then asks
 * OnGetItemText for cells as it paints. SetStaticMapService has to come before Fill, which writes
 * host and key into the address. A selection is noted in m_selectedRow first and then passed on,
 * so a parent's handler finds the new row there.
 */
#include "views/GpsFixCtrl.h"

#include "store/FixStore.h"
#include "views/CommandIds.h"
#include "views/TrackProjection.h"
#include "views/TrackSettings.h"

#include <wx/log.h>
#include <wx/menu.h>

#include <algorithm>
#include <cmath>

namespace {
const wxColour kRowColour(0, 0, 255);

// The limit itself is still valid: a latitude of exactly 90 is shown, 90.1 gives an empty cell.
wxString CoordinateText(float value, float limit) {
    if (!std::isfinite(value) || std::fabs(value) > limit) {
        return wxString();
    }
    return DecimalText(value, 6);
}

// "latitude,longitude" with six decimals, as the map services expect.
wxString PointText(const GpsFixView& fix) {
    return DecimalText(fix.latitude, 6) + "," + DecimalText(fix.longitude, 6);
}
} // namespace

wxString DecimalText(float value, int decimals) {
    if (!std::isfinite(value)) {
        return wxString();
    }
    // Always a decimal point, whatever the locale.
    return wxString::FromCDouble(static_cast<double>(value), decimals);
}

wxString LatitudeText(float latitude) {
    return CoordinateText(latitude, 90.0f);
}

wxString LongitudeText(float longitude) {
    return CoordinateText(longitude, 180.0f);
}

// wxLC_VIRTUAL is added here whatever style the caller asks for, because rows are never inserted
// one by one: without it OnGetItemText would not be called.
CGpsFixCtrl::CGpsFixCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                         long style)
    : wxListCtrl(parent, id, pos, size, style | wxLC_VIRTUAL, wxDefaultValidator, "listCtrl"),
      m_menuPresenter(
          [this](wxMenu& menu, const wxPoint& position) { PopupMenu(&menu, position); }) {
    m_rowAttr.SetTextColour(kRowColour);
}

void CGpsFixCtrl::InitColumns() {
    for (const char* title : {"Time", "Latitude", "Longitude", "Altitude", "Speed"}) {
        AppendColumn(title, wxLIST_FORMAT_CENTRE);
    }
    FitColumns();
}

void CGpsFixCtrl::FitColumns() {
    // A virtual list cannot measure its rows; the widest text each column
    // can hold sets its width, so nothing is cut short at any window size.
    const wxString widest[] = {"2026-12-31 23:59:59", "-90.000000", "-180.000000", "-10000.0",
                               "1000.00"};
    const int padding = FromDIP(24);
    for (int column = 0; column < GetColumnCount() && column < 5; ++column) {
        wxListItem header;
        header.SetMask(wxLIST_MASK_TEXT);
        GetColumn(column, header);
        // The wider of sample and title wins, so a heading longer than its values is not cut
        // either.
        const int width =
            std::max(GetTextExtent(widest[column]).x, GetTextExtent(header.GetText()).x);
        SetColumnWidth(column, width + padding);
    }
}

void CGpsFixCtrl::SetStaticMapService(const wxString& host, const wxString& key) {
    m_mapHost = host;
    m_mapKey = key;
}

void CGpsFixCtrl::SetMenuPresenter(MenuPresenter presenter) {
    m_menuPresenter = std::move(presenter);
}

// Works in two passes, because the last drawable row among the first kPathPoints ends the path and
// carries the marker, and must be known before points are written. With rows 0 and 2 drawable and
// row 1 not, the address gets "P0|P2&markers=P2". If none is drawable, lastPathRow stays -1 and no
// point is added. The rows are copied, so the caller's array need not outlive the call.
bool CGpsFixCtrl::Fill(const GpsFixView* rows, int count) {
    // An address carrying the service key goes over TLS only.
    m_mapUrl = (m_mapKey.empty() ? "http://" : "https://") + m_mapHost +
               "/maps/api/staticmap?size=500x500&maptype=roadmap&zoom=15"
               "&path=color:0x0000ffB0|weight:8|";
    if (count < 1 || rows == nullptr) {
        return false;
    }
    // Rows without a position are listed but cannot be points of the path.
    int lastPathRow = -1;
    for (int i = 0; i < count && i < kPathPoints; ++i) {
        if (IsDrawablePosition(rows[i].latitude, rows[i].longitude)) {
            lastPathRow = i;
        }
    }
    m_rows.clear();
    m_rows.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const GpsFixView& fix = rows[i];
        CRow row{fix.latitude, fix.longitude, fix.altitude, fix.velocity, {}};
        // The array starts zeroed and at most 19 of its 20 bytes are copied, so the text stays
        // terminated. "2026-12-31 23:59:59" fills exactly those 19.
        fix.timeText.copy(row.time.data(), row.time.size() - 1);
        m_rows.push_back(row);
        if (i > lastPathRow || !IsDrawablePosition(fix.latitude, fix.longitude)) {
            continue;
        }
        if (i == lastPathRow) {
            m_mapUrl += PointText(fix) + "&markers=" + PointText(fix);
        } else {
            m_mapUrl += PointText(fix) + "|";
        }
    }
    // Set after m_rows is complete, so a repaint finds the rows it asks for. The explicit Refresh
    // matters when the count is unchanged, as the control cannot know that the contents differ.
    SetItemCount(count);
    Refresh();
    m_mapUrl += "&sensor=true";
    if (!m_mapKey.empty()) {
        m_mapUrl += "&key=" + EncodeUrlText(m_mapKey);
    }
    return true;
}

// Unlike the wxWindow method it overrides, this empties the list before repainting at once.
// m_selectedRow and m_mapUrl keep their values, so a caller that needs them reset does that
// itself.
void CGpsFixCtrl::Update() {
    m_rows.clear();
    SetItemCount(0);
    Refresh();
    wxListCtrl::Update();
}

// Row number and item data are the same here; a row outside the list gives 0.
long CGpsFixCtrl::GetItemData(long row) const {
    return row >= 0 && row < static_cast<long>(m_rows.size()) ? row : 0;
}

wxString CGpsFixCtrl::OnGetItemText(long row, long column) const {
    if (row < 0 || row >= static_cast<long>(m_rows.size())) {
        return wxString();
    }
    const CRow& fix = m_rows[static_cast<size_t>(row)];
    switch (column) {
    case 0:
        return wxString::FromUTF8(fix.time.data());
    case 1:
        return LatitudeText(fix.latitude);
    case 2:
        return LongitudeText(fix.longitude);
    case 3:
        return DecimalText(fix.altitude, 1);
    case 4:
        return DecimalText(fix.velocity, 2);
    default:
        return wxString();
    }
}

// All rows share one attribute object, which stays owned by this control.
wxItemAttr* CGpsFixCtrl::OnGetItemAttr(long) const {
    return &m_rowAttr;
}

void CGpsFixCtrl::OnSelected(wxListEvent& event) {
    if (InReportView()) {
        m_selectedRow = static_cast<int>(GetItemData(event.GetIndex()));
    }
    // The page redraws its track with the new selection.
    event.Skip();
}

void CGpsFixCtrl::OnDeselected(wxListEvent&) {}

void CGpsFixCtrl::OnActivated(wxListEvent& event) {
    wxLogMessage("OnActivated -> Item %ld", event.GetIndex());
}

void CGpsFixCtrl::OnFocused(wxListEvent& event) {
    event.Skip();
}

void CGpsFixCtrl::OnColumnClick(wxListEvent& event) {
    event.Skip();
}

void CGpsFixCtrl::OnContextMenu(wxContextMenuEvent& event) {
    wxLogMessage("%s: id= %d", "CGpsFixCtrl::OnContextMenu", m_selectedRow);
    wxPoint position = event.GetPosition();
    // A menu opened from the keyboard has no mouse position, so it goes to the middle: (210, 125)
    // in a client area of 420 by 250. Otherwise the event gives screen coordinates, while the
    // presenter expects client ones.
    if (position == wxDefaultPosition) {
        const wxSize client = GetClientSize();
        position = wxPoint(client.x / 2, client.y / 2);
    } else {
        position = ScreenToClient(position);
    }
    wxMenu menu;
    menu.Append(ID_SHOW_FIX_ON_MAP, _("Show fix on UMP-pcPL map"));
    // The menu lives on this stack frame, so a presenter must be done with it when it returns.
    m_menuPresenter(menu, position);
}

// Event table last: the formatter cannot lay it out.
// clang-format off
wxBEGIN_EVENT_TABLE(CGpsFixCtrl, wxListCtrl)
    EVT_LIST_ITEM_SELECTED(ID_FIX_LIST, CGpsFixCtrl::OnSelected)
    EVT_LIST_ITEM_DESELECTED(ID_FIX_LIST, CGpsFixCtrl::OnDeselected)
    EVT_LIST_ITEM_ACTIVATED(ID_FIX_LIST, CGpsFixCtrl::OnActivated)
    EVT_LIST_ITEM_FOCUSED(ID_FIX_LIST, CGpsFixCtrl::OnFocused)
    EVT_LIST_COL_CLICK(ID_FIX_LIST, CGpsFixCtrl::OnColumnClick)
    EVT_CONTEXT_MENU(CGpsFixCtrl::OnContextMenu)
wxEND_EVENT_TABLE()
// clang-format on
