// The fleet over the map tiles: one marker per terminal with a position,
// coloured by its state and labelled with its serial number; the terminal
// selected in the list is ringed.
#pragma once

#include "views/MapOverlay.h"
#include "views/TileMap.h"

#include <cairo.h>

#include <wx/colour.h>
#include <wx/gdicmn.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

enum class EMarkerState { Online, Offline, Alarm };

struct CFleetMarker {
    uint32_t serial;
    CGeoPoint position;
    EMarkerState state;
};

class CFleetOverlay : public CMapOverlay {
public:
    static constexpr double kMarkerRadius = 7.0;
    static constexpr double kSelectionRadius = 12.0;

    static wxColour Colour(EMarkerState state);

    CFleetOverlay() = default;
    ~CFleetOverlay() override;
    CFleetOverlay(const CFleetOverlay&) = delete;
    CFleetOverlay& operator=(const CFleetOverlay&) = delete;

    // Offline markers are drawn first, alarms last (on top); positions that
    // are not drawable are left out.
    void SetMarkers(std::vector<CFleetMarker> markers);
    const std::vector<CFleetMarker>& Markers() const { return m_markers; }
    const CFleetMarker* Find(uint32_t serial) const;
    void SetSelected(std::optional<uint32_t> serial) { m_selected = serial; }
    // The area the markers span, with a tenth of it added on each side;
    // false when there are none.
    bool Bounds(CGeoBox* box) const;
    // The terminal whose marker is under a pixel (of several, the one given
    // last).
    std::optional<uint32_t> MarkerAt(const CTileMap& map, const wxPoint& pixel) const;

    void Draw(cairo_t* cr, const CTileMap& map) const override;

private:
    cairo_surface_t* Sprite(EMarkerState state) const;

    std::vector<CFleetMarker> m_markers;
    mutable std::array<cairo_surface_t*, 3> m_sprites{};
    std::optional<uint32_t> m_selected;
};
