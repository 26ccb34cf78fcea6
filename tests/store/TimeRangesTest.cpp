// The times an operator types: UTC for kovrin_export, local for the track
// page. A day that does not exist is refused, never moved to the next one.
#include "store/TimeRanges.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(TimeRanges, OnlyDaysThatExistAreTimes) {
    struct Case {
        const char* text;
        bool valid;
        int64_t utc; // seconds since 1970 when valid
    };
    const Case cases[] = {
        {"2024-02-29", true, 1709164800},
        {"2024-02-30", false, 0},
        {"2023-02-29", false, 0},
        {"2000-02-29", true, 951782400},
        {"1900-02-29", false, 0},
        {"2026-04-30 23:59:59", true, 1777593599},
        {"2026-04-31 00:00:00", false, 0},
        {"2026-06-31T00:00:00Z", false, 0},
        {"2026-12-31T23:59:59Z", true, 1798761599},
        {"2026-00-10", false, 0},
        {"2026-01-00", false, 0},
    };
    for (const Case& c : cases) {
        int64_t seconds = -1;
        EXPECT_EQ(ParseUtcTime(c.text, &seconds), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(seconds, c.utc) << c.text;
        }
    }
}

TEST(TimeRanges, TheTrackPageRefusesLocalDaysThatDoNotExist) {
    // UTC as the local zone, so the expected seconds are plain.
    const char* zone = std::getenv("TZ");
    const std::string previous = zone != nullptr ? zone : "";
    setenv("TZ", "UTC", 1);
    tzset();
    int64_t seconds = -1;
    EXPECT_TRUE(ParseLocalTime("2024-02-29 12:00", &seconds));
    EXPECT_EQ(seconds, 1709208000);
    for (const char* text : {"2024-02-30 00:00", "2023-02-29 00:00:00", "2026-09-31 10:00"}) {
        EXPECT_FALSE(ParseLocalTime(text, &seconds)) << text;
    }
    if (zone != nullptr) {
        setenv("TZ", previous.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}
