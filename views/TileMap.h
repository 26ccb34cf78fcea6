// The track on map tiles: a slippy map (drag to pan, wheel to zoom) of the
// tile server the settings name, with the track, its first and newest fix
// and the fix selected in the list drawn over it, and the tiles' credit in a
// corner. The map widget fetches tiles asynchronously in the GUI thread's
// event loop and keeps them in its disk cache, so the map works offline from
// what was seen before; a tile that cannot be had stays a plain square.
#pragma once

#include "views/TileSource.h"
#include "views/TrackProjection.h"

#include <wx/colour.h>
#include <wx/nativewin.h>

#include <vector>

typedef struct _cairo cairo_t;
typedef struct _GtkWidget GtkWidget;

class CTileMap : public wxNativeWindow {
public:
    CTileMap(wxWindow* parent, wxWindowID id, const CTileSource& source);
    // The map widget may still be waiting for tiles: it is taken off the
    // page, its downloads are cancelled, and it is released once the last
    // one has reported back (see MapsWindingDown).
    ~CTileMap() override;

    // One position per fix list row, in row order; rows that are not
    // drawable positions are left out of the drawing.
    void SetTrack(const std::vector<CGeoPoint>& rows);
    // The fix list row to ring, -1 for none.
    void SetSelectedRow(int row);
    // Shows the whole track, as large as it fits; waits for the map's first
    // size when it has none yet.
    void FitTrack();

    const CTileSource& Source() const { return m_source; }
    // The map widget itself (an OsmGpsMap).
    GtkWidget* Widget() const { return static_cast<GtkWidget*>(m_map); }
    int Zoom() const;
    // Tiles asked for and not yet in.
    int TilesQueued() const;
    // One pixel of the map as it is drawn now, tiles and track.
    wxColour PixelAt(const wxPoint& point) const;
    wxSize MapSize() const;
    // Where the fix of a row lies on the map now; false when it is not drawn.
    bool RowPixel(int row, wxPoint* pixel) const;

    // Map widgets of closed pages still waiting for cancelled downloads to
    // report back; they are released when that count reaches zero.
    static size_t MapsWindingDown();

private:
    static int OnDraw(void* widget, cairo_t* cr, void* self);
    static void OnSizeAllocate(void* widget, void* allocation, void* self);
    void DrawOverlay(cairo_t* cr) const;
    bool ScreenPixel(const CGeoPoint& point, wxPoint* pixel) const;
    bool HasSize() const;

    CTileSource m_source;
    void* m_map = nullptr; // the OsmGpsMap widget
    std::vector<CGeoPoint> m_rows;
    std::vector<CGeoPoint> m_drawable;
    int m_selectedRow = -1;
    bool m_fitPending = false;
};
