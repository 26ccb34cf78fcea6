// What a page draws over the map tiles: its own marks, in the map's pixels
// as they are when the map is drawn.
#pragma once

typedef struct _cairo cairo_t;
class CTileMap;

class CMapOverlay {
public:
    virtual ~CMapOverlay() = default;
    // Called after the tiles are drawn, before the tiles' credit.
    virtual void Draw(cairo_t* cr, const CTileMap& map) const = 0;
};
