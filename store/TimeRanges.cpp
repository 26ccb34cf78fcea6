/*
 * Turns named periods and typed times into seconds since 1970, and seconds back into local text.
 * Preset ranges are computed from a given now, with local midnights worked out by mktime, so they
 * depend on the process's time zone; the UTC parser uses timegm and does not. Both time parsers
 * check the calendar day before converting, and write their output only on success.
 */
#include "store/TimeRanges.h"

#include <cstdio>
#include <ctime>

namespace {

constexpr int64_t kHour = 3600;
constexpr int64_t kDay = 24 * kHour;

// The local midnight that starts the day `daysBack` days before now's.
int64_t LocalMidnight(int64_t now, int daysBack) {
    const std::time_t seconds = static_cast<std::time_t>(now);
    std::tm parts{};
    localtime_r(&seconds, &parts);
    // Stepping the calendar day rather than subtracting 86400 seconds keeps days of 23 or 25 hours
    // right. On 1 March, one day back gives day 0, which mktime turns into the last day of
    // February.
    parts.tm_mday -= daysBack;
    parts.tm_hour = 0;
    parts.tm_min = 0;
    parts.tm_sec = 0;
    // Whether daylight saving is on at that midnight is for mktime to find.
    parts.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&parts));
}

// A Gregorian calendar day: 2024-02-29 is one, 2023-02-29 and 2024-04-31
// are not (mktime and timegm would quietly move them to the next month).
bool DayExists(int year, int month, int day) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Checking the month first keeps the table index within 0 to 11.
    if (month < 1 || month > 12 || day < 1) {
        return false;
    }
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

} // namespace

FixTimeRange PresetRange(ERangePreset preset, int64_t now) {
    switch (preset) {
    case ERangePreset::LastHour:
        // Ends are the first second outside the range, as with yesterday, which ends where today
        // starts; now + 1 keeps a fix stamped now inside.
        return {now - kHour, now + 1};
    case ERangePreset::Today:
        return {LocalMidnight(now, 0), now + 1};
    case ERangePreset::Yesterday:
        return {LocalMidnight(now, 1), LocalMidnight(now, 0)};
    case ERangePreset::Last7Days:
        return {now - 7 * kDay, now + 1};
    }
    return {now, now};
}

bool ParseRangePreset(const std::string& name, ERangePreset* preset) {
    struct Named {
        const char* name;
        ERangePreset preset;
    };
    static const Named kPresets[] = {{"last-hour", ERangePreset::LastHour},
                                     {"today", ERangePreset::Today},
                                     {"yesterday", ERangePreset::Yesterday},
                                     {"last-7-days", ERangePreset::Last7Days}};
    for (const Named& named : kPresets) {
        if (name == named.name) {
            *preset = named.preset;
            return true;
        }
    }
    return false;
}

std::string LocalTimeText(int64_t seconds) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    char text[32] = "";
    if (localtime_r(&time, &parts) != nullptr) {
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    }
    return text;
}

bool ParseLocalTime(const std::string& text, int64_t* seconds) {
    std::tm parts{};
    const char* end = strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &parts);
    if (end == nullptr) {
        // The failed attempt may have filled some fields, so the shorter form starts from a
        // cleared tm.
        parts = std::tm{};
        end = strptime(text.c_str(), "%Y-%m-%d %H:%M", &parts);
    }
    if (end == nullptr || *end != '\0' ||
        !DayExists(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday)) {
        return false;
    }
    parts.tm_isdst = -1;
    *seconds = static_cast<int64_t>(std::mktime(&parts));
    return true;
}

bool ParseUtcTime(const std::string& text, int64_t* seconds) {
    std::tm parts{};
    int consumed = 0;
    char separator = ' ';
    // For "2024-02-29 10:00:00" three numbers are read but consumed is 10 of 19 characters, so
    // this is not a date alone and the longer form is tried.
    const bool dateOnly = std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &parts.tm_year, &parts.tm_mon,
                                      &parts.tm_mday, &consumed) == 3 &&
                          consumed == static_cast<int>(text.size());
    if (!dateOnly) {
        consumed = 0;
        if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%n", &parts.tm_year, &parts.tm_mon,
                        &parts.tm_mday, &separator, &parts.tm_hour, &parts.tm_min, &parts.tm_sec,
                        &consumed) != 7) {
            return false;
        }
        const std::string rest = text.substr(static_cast<size_t>(consumed));
        const bool plain = separator == ' ' && rest.empty();
        const bool iso = separator == 'T' && rest == "Z";
        if (!plain && !iso) {
            return false;
        }
    }
    // %2d also takes a sign, hence the tests below zero. Second 60 is let through for a leap
    // second, and timegm carries it into the next minute.
    if (!DayExists(parts.tm_year, parts.tm_mon, parts.tm_mday) || parts.tm_hour > 23 ||
        parts.tm_min > 59 || parts.tm_sec > 60 || parts.tm_hour < 0 || parts.tm_min < 0 ||
        parts.tm_sec < 0) {
        return false;
    }
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    *seconds = static_cast<int64_t>(timegm(&parts));
    return true;
}
