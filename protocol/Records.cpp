/*
 * Turns raw record values into text and times; no function keeps state, so they can be called in
 * any order.
 */
#include "Records.h"

#include <cstdio>

std::string FormatVersion(unsigned version) {
    char text[40];
    // Only the last two digits are split off, so 1234 gives "12.3.4".
    std::snprintf(text, sizeof text, "%u.%u.%u", version / 100, (version % 100) / 10, version % 10);
    return text;
}

std::optional<int64_t> AlarmTimeSeconds(const xIoAlarm_t& alarm) {
    if (alarm.gpsWeek == kUnknownGpsWeek) {
        return std::nullopt;
    }
    constexpr int64_t kSecondsPerWeek = 604800;
    constexpr int64_t kGpsEpoch = 315964800; // 1980-01-06 00:00:00 UTC
    // Week 2000 with 1500 ms gives 1209600000 + 1 + 315964800 = 1525564801. The sum is 64-bit
    // because high week numbers overflow 32 bits.
    return int64_t{alarm.gpsWeek} * kSecondsPerWeek + alarm.timeOfWeekMs / 1000 + kGpsEpoch;
}

std::string FormatSerial(uint32_t serial) {
    char text[16];
    std::snprintf(text, sizeof text, "%06u", serial);
    return text;
}

std::string PassPhraseOf(const xAuthInfo_t& auth) {
    size_t len = 0;
    while (len < sizeof auth.passPhrase && auth.passPhrase[len] != '\0') {
        ++len;
    }
    return std::string(auth.passPhrase, len);
}
