// A slippy map (drag to pan, wheel to zoom) of the tile server the settings
// name, with a page's own overlay drawn over it and the tiles' credit in a
// corner. The map widget fetches tiles asynchronously in the GUI thread's
// event loop and keeps them in its disk cache, so the map works offline from
// what was seen before; a tile that cannot be had stays a plain square.
#pragma once

#include "views/TileSource.h"
#include "views/TrackProjection.h"

#include <wx/colour.h>
#include <wx/nativewin.h>

#include <functional>
#include <memory>
#include <optional>

typedef struct _cairo cairo_t;
typedef struct _GtkWidget GtkWidget;
class CMapOverlay;

// An area on the globe, in degrees.
struct CGeoBox {
    double south;
    double north;
    double west;
    double east;
};

// Hears how each tile of a download ends; the listener clears onEnd when
// it goes, as requests may end after it.
struct CTileTally {
    std::function<void(bool fetched)> onEnd;
};

class CTileMap : public wxNativeWindow {
public:
    // The deepest zoom level the map shows.
    static constexpr int kMaxZoom = 19;

    CTileMap(wxWindow* parent, wxWindowID id, const CTileSource& source);
    // The map widget may still be waiting for tiles: it is taken off the
    // page, its downloads are cancelled, and it is released once the last
    // one has reported back (see MapsWindingDown).
    ~CTileMap() override;

    // What the page draws over the tiles; none draws only the tiles.
    void SetOverlay(std::shared_ptr<const CMapOverlay> overlay);
    // Draws the overlay again (it changed).
    void Redraw();
    // Shows the whole area, as large as it fits (one point at a street
    // level); waits for the map's first size when it has none yet.
    void ShowArea(const CGeoBox& area);
    // Moves the map so the point is in the middle, at the zoom shown.
    void CenterOn(const CGeoPoint& point);
    // The area shown now; false before the first ShowArea or CenterOn (the
    // map shows the world then, without tiles).
    bool ShownArea(CGeoBox* area) const;
    // Where a point lies on the map now, in the widget's pixels.
    wxPoint ScreenPixel(const CGeoPoint& point) const;
    // Where a point lies on the whole world's map at a zoom level; less the
    // ScreenOrigin it is the screen pixel (to a pixel) at that zoom.
    static wxPoint WorldPixel(const CGeoPoint& point, int zoom);
    // The world pixel at the widget's top left corner.
    wxPoint ScreenOrigin() const;

    // Called with the pixel of a left click that was no drag.
    void SetClickHandler(std::function<void(const wxPoint&)> handler);
    // Asks for the area's tiles of these zoom levels that are neither in
    // the cache nor awaited already, without drawing them; the tally hears
    // how each ends. Returns the number asked for.
    int DownloadTiles(const CGeoBox& area, int fromZoom, int toZoom,
                      const std::shared_ptr<CTileTally>& tally);
    // Stops every tile request; the tiles shown are asked for again.
    void CancelDownloads();

    const CTileSource& Source() const { return m_source; }
    // True when the map draws this source's tiles and credit.
    bool Shows(const CTileSource& source) const {
        return m_source.repoUri == source.repoUri && m_source.attribution == source.attribution;
    }
    // The map widget itself (an OsmGpsMap).
    GtkWidget* Widget() const { return static_cast<GtkWidget*>(m_map); }
    int Zoom() const;
    // Tiles asked for and not yet in.
    int TilesQueued() const;
    // One pixel of the map as it is drawn now, tiles and overlay.
    wxColour PixelAt(const wxPoint& point) const;
    wxSize MapSize() const;

    // Map widgets of closed pages still waiting for cancelled downloads to
    // report back; they are released when that count reaches zero.
    static size_t MapsWindingDown();

private:
    static int OnDraw(void* widget, cairo_t* cr, void* self);
    static void OnSizeAllocate(void* widget, void* allocation, void* self);
    static int OnButtonPress(void* widget, void* event, void* self);
    static int OnButtonRelease(void* widget, void* event, void* self);
    void DrawCredit(cairo_t* cr) const;
    bool HasSize() const;
    // Tiles are fetched from the first area shown on.
    void StartDownloading();
    bool m_showsArea = false;

    CTileSource m_source;
    void* m_map = nullptr; // the OsmGpsMap widget
    std::shared_ptr<const CMapOverlay> m_overlay;
    std::optional<CGeoBox> m_pendingArea;
    std::optional<wxPoint> m_pressedAt;
    std::function<void(const wxPoint&)> m_onClick;
};

// Sets a cairo source colour from a wx one.
void SetCairoColour(cairo_t* cr, const wxColour& colour, double alpha = 1.0);
