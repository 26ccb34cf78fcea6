#include "views/TrackOverlay.h"

#include "views/TrackView.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

namespace {
constexpr double kMarkerRadius = 6.0;
constexpr double kSelectionRadius = 10.0;
} // namespace

void CTrackOverlay::SetTrack(const std::vector<CGeoPoint>& rows) {
    m_rows = rows;
    m_drawable.clear();
    for (const CGeoPoint& row : m_rows) {
        if (IsDrawablePosition(row.latitude, row.longitude)) {
            m_drawable.push_back(row);
        }
    }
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

void CTrackOverlay::Draw(cairo_t* cr, const CTileMap& map) const {
    if (m_drawable.empty()) {
        return;
    }
    // Consecutive fixes on one pixel add nothing to the line.
    std::vector<wxPoint> line;
    for (size_t i = 0; i < m_drawable.size(); ++i) {
        const wxPoint pixel = map.ScreenPixel(m_drawable[i]);
        if (line.empty() || pixel != line.back() || i + 1 == m_drawable.size()) {
            line.push_back(pixel);
        }
    }
    if (line.size() > 1) {
        cairo_set_line_width(cr, 3.0);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        SetCairoColour(cr, CTrackView::kLine, 0.8);
        cairo_move_to(cr, line.front().x, line.front().y);
        for (const wxPoint& point : line) {
            cairo_line_to(cr, point.x, point.y);
        }
        cairo_stroke(cr);
    }
    SetCairoColour(cr, CTrackView::kFirstFix);
    cairo_arc(cr, line.front().x, line.front().y, kMarkerRadius, 0, 2 * M_PI);
    cairo_fill(cr);
    if (line.size() > 1) {
        // The newest fix as a square, so the two ends differ in shape too.
        SetCairoColour(cr, CTrackView::kNewestFix);
        cairo_rectangle(cr, line.back().x - kMarkerRadius, line.back().y - kMarkerRadius,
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
