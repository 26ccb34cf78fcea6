/*
 * Draws a track over the map by projecting its fixes once and deriving each zoom level from that.
 * SetTrack filters and projects the rows, LineAt shifts and thins them for the zoom shown, and
 * Draw subtracts the map's ScreenOrigin to get widget pixels. LineAt fills its cache from within
 * the const Draw without a lock, so drawing and SetTrack belong on one thread.
 */
#include "views/TrackOverlay.h"

#include "views/TrackView.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {
constexpr double kMarkerRadius = 6.0;
constexpr double kSelectionRadius = 10.0;
constexpr int kThinning = 2;
constexpr int kClipMargin = 8;
} // namespace

// Keeps the full row list beside the drawable fixes: list row numbers index m_rows, while the
// line, the end markers and Bounds use m_drawable.
void CTrackOverlay::SetTrack(const std::vector<CGeoPoint>& rows) {
    m_rows = rows;
    m_drawable.clear();
    for (const CGeoPoint& row : m_rows) {
        if (IsDrawablePosition(row.latitude, row.longitude)) {
            m_drawable.push_back(row);
        }
    }
    // Projected once, at the deepest level; any other level is a shift.
    m_deepest.clear();
    m_deepest.reserve(m_drawable.size());
    for (const CGeoPoint& point : m_drawable) {
        m_deepest.push_back(CTileMap::WorldPixel(point, CTileMap::kMaxZoom));
    }
    m_line.clear();
    // No zoom level matches -1, so the next draw rebuilds the line; otherwise the former track
    // would remain at an unchanged zoom.
    m_lineZoom = -1;
}

void CTrackOverlay::SetSelectedRow(int row) {
    m_selectedRow = row;
}

bool CTrackOverlay::Bounds(CGeoBox* box) const {
    if (m_drawable.empty()) {
        return false;
    }
    *box = CGeoBox{90, -90, 180, -180};
    // The box starts inside out, so the first fix replaces all four edges. A single fix gives a
    // box without extent.
    for (const CGeoPoint& point : m_drawable) {
        box->south = std::min(box->south, point.latitude);
        box->north = std::max(box->north, point.latitude);
        box->west = std::min(box->west, point.longitude);
        box->east = std::max(box->east, point.longitude);
    }
    return true;
}

// Leaves the pixel untouched when it returns false, which covers -1, a row past the end and a row
// without a drawable position.
bool CTrackOverlay::RowPixel(const CTileMap& map, int row, wxPoint* pixel) const {
    if (row < 0 || row >= static_cast<int>(m_rows.size())) {
        return false;
    }
    const CGeoPoint& fix = m_rows[static_cast<size_t>(row)];
    if (!IsDrawablePosition(fix.latitude, fix.longitude)) {
        return false;
    }
    *pixel = map.ScreenPixel(fix);
    return true;
}

const std::vector<wxPoint>& CTrackOverlay::LineAt(int zoom) const {
    if (zoom != m_lineZoom) {
        m_line.clear();
        // Each level halves the world's pixels: at zoom 17 the shift is 2, and a deepest x of 4007
        // becomes 1001. The zoom must not exceed kMaxZoom, or the shift would be negative.
        const int shift = CTileMap::kMaxZoom - zoom;
        for (size_t i = 0; i < m_deepest.size(); ++i) {
            // A fix within a pixel or so of the one kept before adds
            // nothing a 3-pixel line would show.
            const wxPoint pixel(m_deepest[i].x >> shift, m_deepest[i].y >> shift);
            // Compares with the last fix kept, not the last one seen, so slow movement still adds
            // up: after x 100, 101 is dropped and 102 kept. The final fix is kept regardless, so
            // the line reaches the newest position.
            if (m_line.empty() || std::abs(pixel.x - m_line.back().x) >= kThinning ||
                std::abs(pixel.y - m_line.back().y) >= kThinning || i + 1 == m_deepest.size()) {
                m_line.push_back(pixel);
            }
        }
        m_lineZoom = zoom;
    }
    return m_line;
}

void CTrackOverlay::Draw(cairo_t* cr, const CTileMap& map) const {
    if (m_drawable.empty()) {
        return;
    }
    const std::vector<wxPoint>& line = LineAt(map.Zoom());
    const wxPoint origin = map.ScreenOrigin();
    if (line.size() > 1) {
        cairo_set_line_width(cr, 3.0);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        SetCairoColour(cr, CTrackView::kLine, 0.8);
        // Segments wholly beside the map are left out: zoomed in on a long
        // track, most of it is.
        const wxSize size = map.MapSize();
        // The view is in world pixels like the line; the margin keeps segments just off the edge
        // whose 3-pixel stroke still reaches into the map.
        const wxRect view(origin.x - kClipMargin, origin.y - kClipMargin, size.x + 2 * kClipMargin,
                          size.y + 2 * kClipMargin);
        bool drawing = false;
        for (size_t i = 1; i < line.size(); ++i) {
            const wxPoint& a = line[i - 1];
            const wxPoint& b = line[i];
            if ((a.x < view.GetLeft() && b.x < view.GetLeft()) ||
                (a.x > view.GetRight() && b.x > view.GetRight()) ||
                (a.y < view.GetTop() && b.y < view.GetTop()) ||
                (a.y > view.GetBottom() && b.y > view.GetBottom())) {
                // Makes the next visible segment start with a move; a plain line_to would join it
                // to the point before the gap.
                drawing = false;
                continue;
            }
            if (!drawing) {
                cairo_move_to(cr, a.x - origin.x, a.y - origin.y);
                drawing = true;
            }
            cairo_line_to(cr, b.x - origin.x, b.y - origin.y);
        }
        // One stroke for the whole path, so the translucent line does not darken where segments
        // meet.
        cairo_stroke(cr);
    }
    const wxPoint first = map.ScreenPixel(m_drawable.front());
    SetCairoColour(cr, CTrackView::kFirstFix);
    cairo_arc(cr, first.x, first.y, kMarkerRadius, 0, 2 * M_PI);
    cairo_fill(cr);
    // LineAt keeps the last fix even on the same pixel, so two drawable fixes are enough for the
    // square; a lone fix shows only the circle.
    if (line.size() > 1) {
        // The newest fix as a square, so the two ends differ in shape too.
        const wxPoint newest = map.ScreenPixel(m_drawable.back());
        SetCairoColour(cr, CTrackView::kNewestFix);
        // With a radius of 6 the square is 13 pixels wide, from 6 before the fix's pixel to 6
        // after it.
        cairo_rectangle(cr, newest.x - kMarkerRadius, newest.y - kMarkerRadius,
                        2 * kMarkerRadius + 1, 2 * kMarkerRadius + 1);
        cairo_fill(cr);
    }
    wxPoint selected;
    if (RowPixel(map, m_selectedRow, &selected)) {
        cairo_set_line_width(cr, 3.0);
        SetCairoColour(cr, CTrackView::kSelectedFix);
        cairo_arc(cr, selected.x, selected.y, kSelectionRadius, 0, 2 * M_PI);
        cairo_stroke(cr);
    }
}
