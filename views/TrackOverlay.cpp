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
} // namespace

void CTrackOverlay::SetTrack(const std::vector<CGeoPoint>& rows) {
    m_rows = rows;
    m_drawable.clear();
    for (const CGeoPoint& row : m_rows) {
        if (IsDrawablePosition(row.latitude, row.longitude)) {
            m_drawable.push_back(row);
        }
    }
    m_line.clear();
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
    for (const CGeoPoint& point : m_drawable) {
        box->south = std::min(box->south, point.latitude);
        box->north = std::max(box->north, point.latitude);
        box->west = std::min(box->west, point.longitude);
        box->east = std::max(box->east, point.longitude);
    }
    return true;
}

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
        for (size_t i = 0; i < m_drawable.size(); ++i) {
            // A fix within a pixel or so of the one kept before adds
            // nothing a 3-pixel line would show.
            const wxPoint pixel = CTileMap::WorldPixel(m_drawable[i], zoom);
            if (m_line.empty() || std::abs(pixel.x - m_line.back().x) >= kThinning ||
                std::abs(pixel.y - m_line.back().y) >= kThinning || i + 1 == m_drawable.size()) {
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
        cairo_move_to(cr, line.front().x - origin.x, line.front().y - origin.y);
        for (const wxPoint& point : line) {
            cairo_line_to(cr, point.x - origin.x, point.y - origin.y);
        }
        cairo_stroke(cr);
    }
    const wxPoint first = map.ScreenPixel(m_drawable.front());
    SetCairoColour(cr, CTrackView::kFirstFix);
    cairo_arc(cr, first.x, first.y, kMarkerRadius, 0, 2 * M_PI);
    cairo_fill(cr);
    if (line.size() > 1) {
        // The newest fix as a square, so the two ends differ in shape too.
        const wxPoint newest = map.ScreenPixel(m_drawable.back());
        SetCairoColour(cr, CTrackView::kNewestFix);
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
