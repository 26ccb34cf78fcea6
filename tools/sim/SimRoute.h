// A plausible drive for one simulated vehicle: it cruises, turns now and
// then, slows down and stops at times, and climbs and descends gently.
#pragma once

#include "protocol/Records.h"

#include <cstdint>

// Small deterministic generator, so a run can be repeated.
class CSimRandom {
public:
    explicit CSimRandom(uint64_t seed) : m_state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint64_t Next();
    double Uniform(double low, double high); // in [low, high)

private:
    uint64_t m_state;
};

class CSimRoute {
public:
    // Each serial number starts from its own place near the base point.
    explicit CSimRoute(uint32_t serial);

    // The fix at time t; t never goes backwards between calls.
    xGpsFix_t NextFix(uint32_t time);

    double Latitude() const { return m_latitude; }
    double Longitude() const { return m_longitude; }

private:
    CSimRandom m_random;
    double m_latitude;
    double m_longitude;
    double m_altitude; // metres
    double m_speedKnots;
    double m_targetKnots;
    double m_heading;  // degrees clockwise from north
    double m_turnRate; // degrees per second
    double m_distanceKm = 0;
    uint32_t m_lastTime = 0;
};
