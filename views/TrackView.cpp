/*
 * Draws a track into an off-screen bitmap and paints the window from it. SetTrack keeps all rows,
 * so that list indices stay usable, beside a filtered list of drawable points that the projection
 * is fitted to. A new track, selection or size only marks the bitmap stale and asks for a repaint;
 * OnPaint then renders it again through RenderBitmap and Render. Render and RowPixel derive the
 * projection from the same points and size, so a position asked for matches the drawing.
 */
#include "views/TrackView.h"

#include <wx/dcclient.h>
#include <wx/dcmemory.h>

#include <cmath>

namespace {
constexpr int kMargin = 16;
constexpr int kScaleBarHeight = 28;
constexpr int kMarkerRadius = 6;
constexpr int kSelectionRadius = 10;
} // namespace

std::vector<wxPoint> ThinnedLine(const std::vector<CGeoPoint>& points,
                                 const CTrackProjection& projection) {
    // Pixels A, A, B, B give A, B, B: the second A is dropped, the last B is kept. Two or more
    // points therefore always give at least two entries, which Render relies on to tell a lone fix
    // from a track.
    std::vector<wxPoint> line;
    for (size_t i = 0; i < points.size(); ++i) {
        const wxPoint pixel = projection.ToPixel(points[i]);
        // A point on the pixel of the one before adds nothing to a drawn
        // line; the last point stays, as its marker sits there.
        if (line.empty() || pixel != line.back() || i + 1 == points.size()) {
            line.push_back(pixel);
        }
    }
    return line;
}

const wxColour CTrackView::kBackground(255, 255, 255);
const wxColour CTrackView::kLine(0, 0, 255);
const wxColour CTrackView::kFirstFix(0, 160, 0);
const wxColour CTrackView::kNewestFix(220, 0, 0);
const wxColour CTrackView::kSelectedFix(255, 140, 0);

CTrackView::CTrackView(wxWindow* parent, wxWindowID id, const wxSize& size)
    : wxWindow(parent, id, wxDefaultPosition, size, wxFULL_REPAINT_ON_RESIZE, "trackView") {
    // Every pixel is painted from the buffer; no background erase, no flicker.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
}

void CTrackView::SetTrack(const std::vector<CGeoPoint>& rows) {
    m_rows = rows;
    m_drawable.clear();
    m_firstRow = -1;
    m_newestRow = -1;
    for (size_t i = 0; i < m_rows.size(); ++i) {
        if (IsDrawablePosition(m_rows[i].latitude, m_rows[i].longitude)) {
            m_drawable.push_back(m_rows[i]);
            if (m_firstRow < 0) {
                m_firstRow = static_cast<int>(i);
            }
            m_newestRow = static_cast<int>(i);
        }
    }
    Invalidate();
}

void CTrackView::SetSelectedRow(int row) {
    // Stored without a range check; RowPixel turns away -1, a row past the end and a row that is
    // not drawable, and then no ring is drawn.
    m_selectedRow = row;
    Invalidate();
}

void CTrackView::Invalidate() {
    m_bufferValid = false;
    Refresh(false);
}

CTrackProjection CTrackView::ProjectionFor(const wxSize& size) const {
    // The scale bar's strip is taken off the bottom only. A 400 x 300 window leaves an area of 368
    // x 240 at 16,16.
    const wxRect area(kMargin, kMargin, size.x - 2 * kMargin,
                      size.y - 2 * kMargin - kScaleBarHeight);
    return CTrackProjection(m_drawable, area);
}

// The pixel is written only when the result is true.
bool CTrackView::RowPixel(int row, const wxSize& size, wxPoint* pixel) const {
    if (row < 0 || row >= static_cast<int>(m_rows.size())) {
        return false;
    }
    const CGeoPoint& fix = m_rows[static_cast<size_t>(row)];
    const CTrackProjection projection = ProjectionFor(size);
    if (!projection.IsValid() || !IsDrawablePosition(fix.latitude, fix.longitude)) {
        return false;
    }
    *pixel = projection.ToPixel(fix);
    return true;
}

// Later steps paint over earlier ones: line, first fix, newest fix, ring, scale bar. The ring has
// a transparent brush, so a marker beneath it stays visible.
void CTrackView::Render(wxDC& dc, const wxSize& size) const {
    dc.SetBackground(wxBrush(kBackground));
    dc.Clear();
    const CTrackProjection projection = ProjectionFor(size);
    if (!projection.IsValid()) {
        return;
    }
    const std::vector<wxPoint> line = ThinnedLine(m_drawable, projection);
    // A line needs two points; a lone fix gets just the round marker.
    if (line.size() > 1) {
        dc.SetPen(wxPen(kLine, 2));
        dc.DrawLines(static_cast<int>(line.size()), line.data());
    }

    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(kFirstFix));
    dc.DrawCircle(line.front(), kMarkerRadius);
    if (line.size() > 1) {
        // The newest fix as a square, so the two ends differ in shape too.
        dc.SetBrush(wxBrush(kNewestFix));
        // The extra pixel centres the square on the fix: 6 on each side and 1 in the middle make
        // 13.
        dc.DrawRectangle(line.back().x - kMarkerRadius, line.back().y - kMarkerRadius,
                         2 * kMarkerRadius + 1, 2 * kMarkerRadius + 1);
    }

    wxPoint selected;
    if (RowPixel(m_selectedRow, size, &selected)) {
        dc.SetPen(wxPen(kSelectedFix, 3));
        dc.SetBrush(*wxTRANSPARENT_BRUSH);
        dc.DrawCircle(selected, kSelectionRadius);
    }
    DrawScaleBar(dc, size, projection.PixelsPerKm());
}

void CTrackView::DrawScaleBar(wxDC& dc, const wxSize& size, double pixelsPerKm) const {
    // The bar may take up to a third of the width between the margins, which leaves room for the
    // label to its right. At 632 pixels wide and 70 pixels per km, the limit is 200 pixels or
    // about 2.86 km, so the bar shows 2 km and is 140 pixels long.
    const double km = ScaleBarKm((size.x - 2 * kMargin) / 3.0 / pixelsPerKm);
    if (km <= 0.0) {
        return;
    }
    const int length = static_cast<int>(std::lround(km * pixelsPerKm));
    const int x = kMargin;
    const int y = size.y - kMargin;
    dc.SetPen(wxPen(*wxBLACK, 2));
    dc.DrawLine(x, y, x + length, y);
    dc.DrawLine(x, y - 5, x, y + 1);
    dc.DrawLine(x + length, y - 5, x + length, y + 1);
    dc.SetTextForeground(*wxBLACK);
    dc.SetFont(*wxSMALL_FONT);
    // FromCDouble writes a decimal point in every locale.
    const wxString label = wxString::FromCDouble(km) + " km";
    dc.DrawText(label, x + length + 6, y - dc.GetTextExtent(label).y + 2);
}

wxBitmap CTrackView::RenderBitmap(const wxSize& size) const {
    // A bitmap cannot have a zero side, so each is at least 1; Render still gets the size asked
    // for.
    wxBitmap bitmap(size.x > 0 ? size.x : 1, size.y > 0 ? size.y : 1, 24);
    wxMemoryDC dc(bitmap);
    Render(dc, size);
    // The bitmap has to leave the memory DC before other code draws with it.
    dc.SelectObject(wxNullBitmap);
    return bitmap;
}

void CTrackView::OnPaint(wxPaintEvent&) {
    // Created before the early return because a paint handler must always make a wxPaintDC; on
    // Windows the area would otherwise stay invalid and paint events would keep coming.
    wxPaintDC dc(this);
    const wxSize size = GetClientSize();
    if (size.x < 1 || size.y < 1) {
        return;
    }
    // Uncovering the window reuses the bitmap; it is rendered again only when marked stale or when
    // its size no longer fits.
    if (!m_bufferValid || m_buffer.GetSize() != size) {
        m_buffer = RenderBitmap(size);
        m_bufferValid = true;
    }
    dc.DrawBitmap(m_buffer, 0, 0);
}

void CTrackView::OnSize(wxSizeEvent& event) {
    Invalidate();
    // Lets the default size handling run as well.
    event.Skip();
}

// Event table last: the formatter cannot lay it out.
// clang-format off
wxBEGIN_EVENT_TABLE(CTrackView, wxWindow)
    EVT_PAINT(CTrackView::OnPaint)
    EVT_SIZE(CTrackView::OnSize)
wxEND_EVENT_TABLE()
// clang-format on
