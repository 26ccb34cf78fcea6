// A terminal's track over the map tiles: the line through its fixes, the
// first fix as a circle, the newest as a square, and the fix selected in the
// list ringed.
#pragma once

#include "views/MapOverlay.h"
#include "views/TileMap.h"

#include <wx/gdicmn.h>

#include <vector>

class CTrackOverlay : public CMapOverlay {
public:
    // One position per fix list row, in row order; rows that are not
    // drawable positions are left out of the drawing.
    void SetTrack(const std::vector<CGeoPoint>& rows);
    // The fix list row to ring, -1 for none.
    void SetSelectedRow(int row);
    // The area the drawable fixes span; false when there are none.
    bool Bounds(CGeoBox* box) const;
    // Where the fix of a row lies on the map now; false when it is not drawn.
    bool RowPixel(const CTileMap& map, int row, wxPoint* pixel) const;

    void Draw(cairo_t* cr, const CTileMap& map) const override;

private:
    // The line at a zoom level in world pixels, thinned: fixes closer than
    // two pixels to the one before are left out.
    const std::vector<wxPoint>& LineAt(int zoom) const;

    std::vector<CGeoPoint> m_rows;
    std::vector<CGeoPoint> m_drawable;
    int m_selectedRow = -1;
    // The drawable fixes in world pixels at the deepest zoom level.
    std::vector<wxPoint> m_deepest;
    // Made at the first draw at a zoom level, so a long track is thinned
    // once per level rather than at every redraw.
    mutable std::vector<wxPoint> m_line;
    mutable int m_lineZoom = -1;
};
