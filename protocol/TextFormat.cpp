/*
 * Measures the formatted text first, then writes it into a string of that size.
 */
#include "TextFormat.h"

#include <cstdio>

std::string FormatText(const char* format, va_list args) {
    va_list copy;
    // Measuring uses up a va_list, so it works on a copy.
    va_copy(copy, args);
    const int size = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (size <= 0) {
        return {};
    }
    std::string text(static_cast<size_t>(size), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    return text;
}
