#include "control/HexBytes.h"

#include <cstdio>

namespace {

int DigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

std::vector<uint8_t> ParseHexBytes(std::string_view text) {
    std::vector<uint8_t> bytes;
    const size_t n = text.size();
    size_t p = 0;
    while (p < n) {
        if (DigitValue(text[p]) < 0) {
            ++p;
            continue;
        }
        int value = DigitValue(text[p]);
        // The second character is looked at only when the text has one; a
        // non-digit there ends the number and is consumed with it.
        if (p + 1 < n && DigitValue(text[p + 1]) >= 0) {
            value = value * 16 + DigitValue(text[p + 1]);
        }
        bytes.push_back(static_cast<uint8_t>(value));
        p += 2;
    }
    return bytes;
}

std::string FormatHexBytes(const std::vector<uint8_t>& bytes) {
    std::string text;
    text.reserve(bytes.size() * 3);
    for (uint8_t byte : bytes) {
        char digits[4];
        std::snprintf(digits, sizeof digits, "%02X ", byte);
        text += digits;
    }
    return text;
}
