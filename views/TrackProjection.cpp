/*
 * Fits a track into a pixel rectangle on a flat plane measured in kilometres, for drawing without
 * map tiles. The constructor settles scale and offsets from all the points, and ToPixel then
 * applies them to one point at a time. With no points or an empty area it returns early and never
 * marks the projection valid.
 */
#include "views/TrackProjection.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double kEarthRadiusKm = 6371.0088;
constexpr double kPi = 3.14159265358979323846;
// The ground shown when the track has no extent (one fix, or a terminal
// standing still).
constexpr double kMinimumSpanKm = 0.2;

double Radians(double degrees) {
    return degrees * kPi / 180.0;
}
} // namespace

bool IsDrawablePosition(double latitude, double longitude) {
    // Tested first because comparisons with NaN are false, so the range check below would let it
    // through.
    if (!std::isfinite(latitude) || !std::isfinite(longitude)) {
        return false;
    }
    if (std::fabs(latitude) > 90.0 || std::fabs(longitude) > 180.0) {
        return false;
    }
    // Only exactly 0, 0 is refused; a point on just the equator or the prime meridian passes.
    return latitude != 0.0 || longitude != 0.0;
}

CTrackProjection::CTrackProjection(const std::vector<CGeoPoint>& points, const wxRect& area) {
    if (points.empty() || area.width < 1 || area.height < 1) {
        return;
    }
    double latitudeSum = 0.0;
    for (const CGeoPoint& point : points) {
        latitudeSum += point.latitude;
    }
    // Must be set before the first EastKm call, which scales by it: a degree of longitude shrinks
    // with the cosine of the latitude.
    m_cosLatitude = std::cos(Radians(latitudeSum / static_cast<double>(points.size())));

    double west = EastKm(points.front().longitude);
    double east = west;
    double south = NorthKm(points.front().latitude);
    double north = south;
    for (const CGeoPoint& point : points) {
        west = std::min(west, EastKm(point.longitude));
        east = std::max(east, EastKm(point.longitude));
        south = std::min(south, NorthKm(point.latitude));
        north = std::max(north, NorthKm(point.latitude));
    }
    const double widthKm = std::max(east - west, kMinimumSpanKm);
    const double heightKm = std::max(north - south, kMinimumSpanKm);
    // One scale for both axes keeps shapes true, and the smaller one makes both spans fit. A
    // single fix in a 400 by 200 area gets min(400 / 0.2, 200 / 0.2) = 1000 pixels per km and
    // lands at 200, 100 within it.
    m_pixelsPerKm = std::min(area.width / widthKm, area.height / heightKm);

    // Centre the track's bounding box in the area.
    m_westKm = (west + east) / 2.0 - area.width / 2.0 / m_pixelsPerKm;
    m_northKm = (south + north) / 2.0 + area.height / 2.0 / m_pixelsPerKm;
    m_origin = area.GetTopLeft();
    m_valid = true;
}

double CTrackProjection::EastKm(double longitude) const {
    return kEarthRadiusKm * Radians(longitude) * m_cosLatitude;
}

double CTrackProjection::NorthKm(double latitude) const {
    return kEarthRadiusKm * Radians(latitude);
}

wxPoint CTrackProjection::ToPixel(const CGeoPoint& point) const {
    const double x = (EastKm(point.longitude) - m_westKm) * m_pixelsPerKm;
    // Pixel rows grow downwards, so y is measured south from the northern edge.
    const double y = (m_northKm - NorthKm(point.latitude)) * m_pixelsPerKm;
    return wxPoint(m_origin.x + static_cast<int>(std::lround(x)),
                   m_origin.y + static_cast<int>(std::lround(y)));
}

double ScaleBarKm(double maxKm) {
    // Written as a negation so that NaN is turned away along with zero and negative lengths.
    if (!(maxKm > 0.0) || !std::isfinite(maxKm)) {
        return 0.0;
    }
    // The largest 1, 2 or 5 times a power of ten that fits: 3.7 has decade 1 and gives 2, while
    // 0.07 has decade 0.01 and gives 0.05.
    const double decade = std::pow(10.0, std::floor(std::log10(maxKm)));
    for (double step : {5.0, 2.0, 1.0}) {
        if (step * decade <= maxKm) {
            return step * decade;
        }
    }
    // Reached only if rounding puts the decade just above maxKm.
    return decade;
}
