// The station's one monotonic clock: milliseconds that never jump with the
// wall clock, for deadlines, timeouts and latency figures.
#pragma once

#include <chrono>
#include <cstdint>

inline int64_t MonotonicMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
