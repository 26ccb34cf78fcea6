/*
 * Paints the fleet over a map with cairo and finds the terminal under a pixel. SetMarkers drops
 * positions that cannot be drawn, and the searches, the bounds and the drawing all work on the
 * list that remains. Positions stay geographic and are turned into pixels through the map at each
 * call, so moving the map needs no new markers. Draw paints in layers: markers by state, then
 * label bands, digits and last the selection ring.
 */
#include "views/FleetOverlay.h"

#include "protocol/Records.h"
#include "views/TrackView.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

namespace {
// Pixels, except kAreaMargin, which is a share of the box's height and width.
constexpr double kLabelGap = 4.0;
constexpr double kLabelPadding = 2.0;
constexpr double kFontSize = 11.0;
constexpr double kAreaMargin = 0.1;
} // namespace

wxColour CFleetOverlay::Colour(EMarkerState state) {
    switch (state) {
    case EMarkerState::Online:
        return wxColour(0, 150, 60);
    case EMarkerState::Offline:
        return wxColour(120, 120, 120);
    case EMarkerState::Alarm:
        return wxColour(215, 25, 25);
    }
    return *wxBLACK;
}

CFleetOverlay::~CFleetOverlay() {
    for (cairo_surface_t* sprite : m_sprites) {
        if (sprite != nullptr) {
            cairo_surface_destroy(sprite);
        }
    }
}

// Made on first use and kept in a mutable slot, so the const Draw can fill it. The surface stays
// owned by the overlay: callers must not destroy it. The state is the index, so the array needs a
// slot for each value of EMarkerState.
cairo_surface_t* CFleetOverlay::Sprite(EMarkerState state) const {
    // One marker drawn once per state: a thousand markers are a thousand
    // small copies, not a thousand circles to fill and stroke.
    cairo_surface_t*& sprite = m_sprites[static_cast<size_t>(state)];
    if (sprite == nullptr) {
        // With radius 7 the side is 17. The circle is 14 across and the outline, 2 wide and
        // centred on its edge, adds 1 on each side, which makes 16 and leaves half a pixel around
        // for smoothing.
        const int side = static_cast<int>(2 * kMarkerRadius) + 3;
        sprite = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side);
        cairo_t* cr = cairo_create(sprite);
        cairo_arc(cr, side / 2.0, side / 2.0, kMarkerRadius, 0, 2 * M_PI);
        SetCairoColour(cr, Colour(state));
        // Keeps the path, so that the stroke below outlines the same circle.
        cairo_fill_preserve(cr);
        cairo_set_line_width(cr, 2.0);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_stroke(cr);
        cairo_destroy(cr);
    }
    return sprite;
}

void CFleetOverlay::SetMarkers(std::vector<CFleetMarker> markers) {
    markers.erase(std::remove_if(markers.begin(), markers.end(),
                                 [](const CFleetMarker& marker) {
                                     return !IsDrawablePosition(marker.position.latitude,
                                                                marker.position.longitude);
                                 }),
                  markers.end());
    m_markers = std::move(markers);
}

// The pointer is good until the next SetMarkers, which replaces the list.
const CFleetMarker* CFleetOverlay::Find(uint32_t serial) const {
    const auto found = std::find_if(m_markers.begin(), m_markers.end(),
                                    [serial](const CFleetMarker& m) { return m.serial == serial; });
    return found == m_markers.end() ? nullptr : &*found;
}

bool CFleetOverlay::Bounds(CGeoBox* box) const {
    // Without this the caller would get the inside-out starting box below, which only a first
    // marker turns right.
    if (m_markers.empty()) {
        return false;
    }
    *box = CGeoBox{90, -90, 180, -180};
    for (const CFleetMarker& marker : m_markers) {
        box->south = std::min(box->south, marker.position.latitude);
        box->north = std::max(box->north, marker.position.latitude);
        box->west = std::min(box->west, marker.position.longitude);
        box->east = std::max(box->east, marker.position.longitude);
    }
    // A margin, so markers at the edge keep their labels in view and a
    // terminal moving on is not out of view at once.
    const double latitudeMargin = (box->north - box->south) * kAreaMargin;
    const double longitudeMargin = (box->east - box->west) * kAreaMargin;
    box->south -= latitudeMargin;
    box->north += latitudeMargin;
    box->west -= longitudeMargin;
    box->east += longitudeMargin;
    return true;
}

std::optional<uint32_t> CFleetOverlay::MarkerAt(const CTileMap& map, const wxPoint& pixel) const {
    // Walked from the back, so the first hit is the marker given last.
    for (auto it = m_markers.rbegin(); it != m_markers.rend(); ++it) {
        const wxPoint centre = map.ScreenPixel(it->position);
        const double dx = pixel.x - centre.x;
        const double dy = pixel.y - centre.y;
        // Compares squares, which needs no root. The limit is 8 pixels, out to the rim of the
        // white outline: an offset of 5 and 6 hits (61 of 64), 6 and 6 misses (72).
        if (dx * dx + dy * dy <= (kMarkerRadius + 1) * (kMarkerRadius + 1)) {
            return it->serial;
        }
    }
    return std::nullopt;
}

void CFleetOverlay::Draw(cairo_t* cr, const CTileMap& map) const {
    // A thousand markers are drawn as a handful of paths, and their labels
    // as one run of glyphs: one cairo call per marker would cost a frame.
    const wxSize size = map.MapSize();
    // Wider on the left, as a label stands right of its marker and may reach into view when the
    // marker does not. For a map 800 wide, centres from -100 to about 820 are kept; 20 pixels
    // above and below cover the marker itself.
    const wxRect shown(wxPoint(-100, -20), wxSize(size.x + 120, size.y + 40));
    std::vector<std::pair<wxPoint, const CFleetMarker*>> visible;
    visible.reserve(m_markers.size());
    for (const CFleetMarker& marker : m_markers) {
        const wxPoint centre = map.ScreenPixel(marker.position);
        if (shown.Contains(centre)) {
            visible.emplace_back(centre, &marker);
        }
    }
    // Offline first, alarms last: an alarm is never hidden under another.
    const int side = static_cast<int>(2 * kMarkerRadius) + 3;
    for (EMarkerState state : {EMarkerState::Offline, EMarkerState::Online, EMarkerState::Alarm}) {
        cairo_surface_t* sprite = Sprite(state);
        for (const auto& [centre, marker] : visible) {
            if (marker->state == state) {
                const int left = centre.x - side / 2;
                const int top = centre.y - side / 2;
                // The sprite's origin is moved to the same whole pixel as the rectangle, so it is
                // copied one to one without blurring.
                cairo_set_source_surface(cr, sprite, left, top);
                cairo_rectangle(cr, left, top, side, side);
                cairo_fill(cr);
            }
        }
    }

    // The serial numbers right of the markers, on light bands.
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, kFontSize);
    cairo_font_extents_t font;
    cairo_font_extents(cr, &font);
    cairo_scaled_font_t* scaled = cairo_get_scaled_font(cr);
    cairo_glyph_t digits[10];
    double advances[10];
    // Each digit's glyph and advance are looked up once, at the origin; the labels below are put
    // together from these ten without laying out text again.
    for (int digit = 0; digit < 10; ++digit) {
        const char text[2] = {static_cast<char>('0' + digit), 0};
        cairo_glyph_t* glyphs = nullptr;
        int count = 0;
        cairo_scaled_font_text_to_glyphs(scaled, 0, 0, text, 1, &glyphs, &count, nullptr, nullptr,
                                         nullptr);
        // A copy of the glyph, as cairo's own array is freed at the end of the pass. When a digit
        // does not map to exactly one glyph, glyph 0 stands in.
        digits[digit] = count == 1 ? glyphs[0] : cairo_glyph_t{0, 0, 0};
        cairo_text_extents_t extents;
        cairo_glyph_extents(cr, &digits[digit], 1, &extents);
        advances[digit] = extents.x_advance;
        cairo_glyph_free(glyphs);
    }
    std::vector<cairo_glyph_t> glyphs;
    // Six digits a label is only a reserve; longer serial numbers make the vector grow.
    glyphs.reserve(visible.size() * 6);
    // Starts an empty path, to which the loop adds the band of each label.
    cairo_new_path(cr);
    const double height = font.ascent + font.descent;
    for (const auto& [centre, marker] : visible) {
        const std::string label = FormatSerial(marker->serial);
        const double left = std::round(centre.x + kMarkerRadius + kLabelGap);
        const double top = std::round(centre.y - height / 2 - kLabelPadding);
        double x = left + kLabelPadding;
        for (char c : label) {
            // Only the ten digits have glyphs here; another character is skipped and takes no
            // room.
            if (c < '0' || c > '9') {
                continue;
            }
            const int digit = c - '0';
            cairo_glyph_t glyph = digits[digit];
            glyph.x = x;
            // A glyph is placed by its baseline, so the ascent is added to the top of the text.
            glyph.y = top + kLabelPadding + font.ascent;
            glyphs.push_back(glyph);
            x += advances[digit];
        }
        // Comes after the digits because x now marks their end. Six digits with an advance of 7
        // end at left + 44, and the padding makes the band 46 wide.
        cairo_rectangle(cr, left, top, std::round(x - left + kLabelPadding),
                        std::round(height + 2 * kLabelPadding));
    }
    // One fill for all bands, so where they overlap the white does not get denser.
    cairo_set_source_rgba(cr, 1, 1, 1, 0.8);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    cairo_show_glyphs(cr, glyphs.data(), static_cast<int>(glyphs.size()));

    // The selected terminal may have no marker, for want of a drawable position; then no ring is
    // drawn, and it appears once a marker is given.
    const CFleetMarker* selected = m_selected ? Find(*m_selected) : nullptr;
    if (selected != nullptr) {
        const wxPoint centre = map.ScreenPixel(selected->position);
        cairo_set_line_width(cr, 3.0);
        SetCairoColour(cr, CTrackView::kSelectedFix);
        // Without this a point left in the path would be joined to the ring by a line.
        cairo_new_path(cr);
        cairo_arc(cr, centre.x, centre.y, kSelectionRadius, 0, 2 * M_PI);
        cairo_stroke(cr);
    }
}
