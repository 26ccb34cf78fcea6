/*
 * Moves a simulated vehicle forward one second at a time and reports where it stands as a GPS fix.
 * CSimRoute takes its start and its later choices from one CSimRandom seeded with the serial
 * number, so the same serial and sequence of times give the same drive. Adding or removing a draw
 * changes everything after it.
 */
#include "tools/sim/SimRoute.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kBaseLatitude = 52.2297;
constexpr double kBaseLongitude = 21.0122;
constexpr double kMetresPerKnotSecond = 1852.0 / 3600.0;
constexpr double kMetresPerDegree = 111320.0;
constexpr double kPi = 3.14159265358979323846;
constexpr uint32_t kLongestStep = 60; // seconds simulated at most per fix

} // namespace

uint64_t CSimRandom::Next() {
    // xorshift64*
    m_state ^= m_state >> 12;
    m_state ^= m_state << 25;
    m_state ^= m_state >> 27;
    return m_state * 2685821657736338717ull;
}

double CSimRandom::Uniform(double low, double high) {
    // The top 53 bits divided by 2^53 give a fraction below 1.
    return low + (high - low) * static_cast<double>(Next() >> 11) / 9007199254740992.0;
}

CSimRoute::CSimRoute(uint32_t serial)
    : m_random(serial), m_latitude(kBaseLatitude + m_random.Uniform(-0.2, 0.2)),
      m_longitude(kBaseLongitude + m_random.Uniform(-0.3, 0.3)),
      m_altitude(m_random.Uniform(80, 160)), m_speedKnots(0),
      m_targetKnots(m_random.Uniform(10, 45)), m_heading(m_random.Uniform(0, 360)), m_turnRate(0) {}

xGpsFix_t CSimRoute::NextFix(uint32_t time) {
    // The first call moves nothing and reports the start. A gap of 600 seconds is cut to 60 steps;
    // the rest is dropped, not caught up later.
    const uint32_t step = m_lastTime == 0 ? 0 : std::min(time - m_lastTime, kLongestStep);
    m_lastTime = time;
    for (uint32_t s = 0; s < step; ++s) {
        // A new intention now and then: another cruising speed, a stop, a turn.
        const double roll = m_random.Uniform(0, 1);
        if (roll < 0.02) {
            m_targetKnots = m_random.Uniform(0, 1) < 0.15 ? 0 : m_random.Uniform(10, 50);
        } else if (roll < 0.05) {
            m_turnRate = m_random.Uniform(-6, 6);
        } else if (roll < 0.12) {
            m_turnRate = 0;
        }
        // Gains at most 1.5 knots or loses 2 per second, without overshooting: 0 to 45 knots takes
        // 30 steps.
        m_speedKnots += std::clamp(m_targetKnots - m_speedKnots, -2.0, 1.5);
        if (m_speedKnots < 0.5 && m_targetKnots == 0 && m_random.Uniform(0, 1) < 0.05) {
            m_targetKnots = m_random.Uniform(10, 40); // moving off again
        }
        if (m_speedKnots > 1) {
            // Adding 360 keeps the result from going negative: heading 2 at rate -6 becomes 356.
            m_heading = std::fmod(m_heading + m_turnRate + 360, 360);
        }
        const double metres = m_speedKnots * kMetresPerKnotSecond;
        const double radians = m_heading * kPi / 180;
        m_latitude += metres * std::cos(radians) / kMetresPerDegree;
        m_longitude +=
            metres * std::sin(radians) / (kMetresPerDegree * std::cos(m_latitude * kPi / 180));
        m_altitude = std::clamp(m_altitude + m_random.Uniform(-0.5, 0.5), 20.0, 400.0);
        m_distanceKm += metres / 1000;
    }
    xGpsFix_t fix{};
    fix.time = time;
    fix.latitude = static_cast<float>(m_latitude);
    fix.longitude = static_cast<float>(m_longitude);
    fix.altitude = static_cast<float>(m_altitude);
    fix.velocity = static_cast<float>(std::max(0.0, m_speedKnots));
    fix.distance = static_cast<float>(m_distanceKm);
    return fix;
}
