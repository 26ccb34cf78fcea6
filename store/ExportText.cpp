/*
 * Checks and formats the values that exported tracks are made of. The export test runs a fix's
 * time through the same conversion that rewrites it, so the time of an accepted fix is known to
 * convert.
 */
#include "store/ExportText.h"

#include "store/FixStore.h"

#include <charconv>
#include <cmath>
#include <cstring>

bool IsoTimeText(const std::string& stored, std::string* iso) {
    // YYYY-MM-DD HH:MM:SS, digits where the pattern has 9.
    constexpr const char* kPattern = "9999-99-99 99:99:99";
    if (stored.size() != std::strlen(kPattern)) {
        return false;
    }
    for (size_t i = 0; i < stored.size(); ++i) {
        const bool digit = stored[i] >= '0' && stored[i] <= '9';
        if (kPattern[i] == '9' ? !digit : stored[i] != kPattern[i]) {
            return false;
        }
    }
    *iso = stored;
    (*iso)[10] = 'T';
    iso->push_back('Z');
    return true;
}

void AppendNumber(std::string& out, float value) {
    if (!std::isfinite(value)) {
        return;
    }
    // Without a precision, to_chars picks the shortest digits that read back as the same float:
    // 0.1f gives 0.1. Tiny values are the longest in fixed notation, 1e-45 taking 47 characters,
    // so 64 are enough.
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    if (result.ec == std::errc()) {
        out.append(text, result.ptr);
    }
}

bool IsExportable(const GpsFixView& fix) {
    const double latitude = fix.latitude;
    const double longitude = fix.longitude;
    // NaN compares false with everything, so without the finite tests it would slip past the range
    // limits.
    if (!std::isfinite(latitude) || !std::isfinite(longitude) || std::fabs(latitude) > 90.0 ||
        std::fabs(longitude) > 180.0 || (latitude == 0.0 && longitude == 0.0)) {
        return false;
    }
    // Only the verdict matters here; the converted text is dropped.
    std::string iso;
    return IsoTimeText(fix.timeText, &iso);
}

std::string XmlEscaped(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\'':
            escaped += "&apos;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}
