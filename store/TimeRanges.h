// Time ranges an operator names: the presets of the track page and the
// times the export tool takes. Days are the operator's local days.
#pragma once

#include "store/FixStore.h"

#include <cstdint>
#include <string>

enum class ERangePreset { LastHour, Today, Yesterday, Last7Days };

// The range of a preset at the time `now` (seconds since 1970): the last
// hour and the last 7 days end at now, today runs from local midnight to
// now, yesterday from the local midnight before to the last one.
FixTimeRange PresetRange(ERangePreset preset, int64_t now);
// "last-hour", "today", "yesterday", "last-7-days".
bool ParseRangePreset(const std::string& name, ERangePreset* preset);
// A UTC time written "YYYY-MM-DD", "YYYY-MM-DD HH:MM:SS" or
// "YYYY-MM-DDTHH:MM:SSZ"; a date alone is its midnight. False for other text
// and for days that do not exist (2023-02-29).
bool ParseUtcTime(const std::string& text, int64_t* seconds);
// A local time as "YYYY-MM-DD HH:MM:SS", and back; the seconds may be left
// out when parsing. A day that does not exist is refused.
std::string LocalTimeText(int64_t seconds);
bool ParseLocalTime(const std::string& text, int64_t* seconds);
