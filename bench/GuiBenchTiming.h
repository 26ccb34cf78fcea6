// What the window benchmarks share: a clock in milliseconds, an application
// object that opens no window of its own, and one line per measured series.
#pragma once

#include <wx/app.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using BenchClock = std::chrono::steady_clock;

inline double MillisecondsSince(BenchClock::time_point start) {
    return std::chrono::duration<double, std::milli>(BenchClock::now() - start).count();
}

class CBenchApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

// Prints median, 95th percentile and maximum of the times, the name padded
// to width.
inline void ReportTimes(const char* what, std::vector<double> times, int width) {
    std::sort(times.begin(), times.end());
    std::printf("%-*s median %7.2f ms   p95 %7.2f ms   max %7.2f ms   (%zu runs)\n", width, what,
                times[times.size() / 2], times[times.size() * 95 / 100], times.back(),
                times.size());
}
