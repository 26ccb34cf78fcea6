// Maps fix positions to pixels for the drawn track. Equirectangular: east
// distances are scaled by the cosine of the track's mean latitude, so lengths
// near the track are true in every direction and one scale bar fits all.
#pragma once

#include <wx/gdicmn.h>

#include <vector>

struct CGeoPoint {
    double latitude;
    double longitude;
};

// A position worth drawing: finite, on the globe, and not 0,0 (what an
// empty or unreadable column reads as).
bool IsDrawablePosition(double latitude, double longitude);

class CTrackProjection {
public:
    // Fits every point into area, keeping the aspect of the ground. Points
    // must be drawable; an empty list gives an invalid projection.
    CTrackProjection(const std::vector<CGeoPoint>& points, const wxRect& area);

    bool IsValid() const { return m_valid; }
    wxPoint ToPixel(const CGeoPoint& point) const;
    double PixelsPerKm() const { return m_pixelsPerKm; }

private:
    double EastKm(double longitude) const;
    double NorthKm(double latitude) const;

    bool m_valid = false;
    double m_cosLatitude = 1.0;
    double m_pixelsPerKm = 1.0;
    double m_westKm = 0.0;
    double m_northKm = 0.0;
    wxPoint m_origin;
};

// The longest 1, 2 or 5 times a power of ten kilometres not above maxKm.
double ScaleBarKm(double maxKm);
