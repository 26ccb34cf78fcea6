/*
 * Turns typed text into the fixed-size fields of a terminal's record and back, and words the
 * message when a typed value must not be sent. The functions share no state and all parse by index
 * from the first non-blank character. The reading functions never fail loudly: they cut, wrap or
 * return a status. The checks are therefore separate, run the same parsers over the same text, and
 * belong before the conversion whose result is sent.
 */
#include "control/ConfigConversions.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Returns text.size() when nothing but blanks is left, which the checks use to recognise an empty
// field or a clean end.
size_t SkipBlanks(const std::string& text, size_t at) {
    while (at < text.size() && IsBlank(text[at])) {
        ++at;
    }
    return at;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Sign and digits from `at`; `end` receives the index after the last digit
// (or `at` when there are none). Unsigned arithmetic wraps, as the field does.
uint64_t ReadDigits(const std::string& text, size_t at, size_t& end) {
    bool negative = false;
    size_t pos = at;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    uint64_t value = 0;
    const size_t firstDigit = pos;
    while (pos < text.size() && IsDigit(text[pos])) {
        value = value * 10 + static_cast<uint64_t>(text[pos] - '0');
        ++pos;
    }
    // A sign with no digit after it counts as no number, so "-" leaves end at the start and the
    // value at 0.
    end = pos == firstDigit ? at : pos;
    // For "-12" this is 2^64 - 12, which becomes -12 once the caller casts it to int64_t.
    return negative ? 0 - value : value;
}

std::string Quoted(const std::string& label) {
    return "\"" + label + "\"";
}

} // namespace

void TextFieldFromText(char* field, size_t size, const std::string& text) {
    if (size == 0) {
        return;
    }
    // Clearing the whole field first leaves no old bytes behind the text and supplies the final
    // zero. "abcdef" in a field of 4 becomes "abc" and a zero byte.
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

std::string TextFieldToText(const char* field, size_t size) {
    if (size == 0) {
        return {};
    }
    // The last byte is not searched, so a field filled without any zero still gives size-1
    // characters and no read goes past its end.
    const void* zero = std::memchr(field, 0, size - 1);
    const size_t length =
        zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - field) : size - 1;
    return std::string(field, length);
}

int64_t NumberFromText(const std::string& text) {
    size_t end = 0;
    return static_cast<int64_t>(ReadDigits(text, SkipBlanks(text, 0), end));
}

std::string NumberToText(int64_t value) {
    return std::to_string(value);
}

std::string Low16BitsToText(uint32_t value) {
    return NumberToText(static_cast<uint16_t>(value & 0xFFFFu));
}

CThresholdReading ThresholdFromText(const std::string& text) {
    CThresholdReading reading;
    size_t at = SkipBlanks(text, 0);
    // from_chars takes no leading plus sign.
    if (at + 1 < text.size() && text[at] == '+' && text[at + 1] != '-') {
        // "+2.5" is read as 2.5. In "+-2.5" the plus is left in place, so from_chars refuses the
        // text instead of reading -2.5.
        ++at;
    }
    const char* first = text.data() + at;
    const char* last = text.data() + text.size();
    double volts = 0.0;
    // from_chars ignores the locale: the decimal separator is a point, and "2,5" reads as 2 with
    // the rest ignored.
    const auto [ptr, error] = std::from_chars(first, last, volts, std::chars_format::general);
    if (error == std::errc::invalid_argument || ptr == first) {
        return reading;
    }
    // The limits are tested after truncation, so 65.5359 is stored as 65535 while 65.536 is
    // refused. The negated test also catches nan, for which every comparison is false, and the
    // error test catches numbers too large for a double, such as 1e999.
    const double millivolts = std::trunc(volts * 1000.0);
    if (error != std::errc() || !(millivolts >= 0.0 && millivolts <= 65535.0)) {
        reading.status = ThresholdStatus::OutOfRange;
        return reading;
    }
    reading.status = ThresholdStatus::Read;
    reading.volts = volts;
    reading.millivolts = static_cast<uint16_t>(millivolts);
    return reading;
}

std::string ThresholdToText(uint16_t millivolts) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), millivolts / 1000.0,
                                      std::chars_format::fixed, 3);
    return std::string(buffer, result.ptr);
}

std::string VoltsToText(double volts) {
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof(buffer), volts, std::chars_format::fixed, 2);
    // A number too long for the buffer gives "0.00" instead of cut-off digits.
    return result.ec == std::errc() ? std::string(buffer, result.ptr) : std::string("0.00");
}

std::string NumberTextProblem(const std::string& label, const std::string& text, int64_t minValue,
                              int64_t maxValue) {
    const std::string range = NumberToText(minValue) + " to " + NumberToText(maxValue);
    const std::string problem = Quoted(label) + " must be a number from " + range + ".";
    size_t end = 0;
    const size_t start = SkipBlanks(text, 0);
    ReadDigits(text, start, end);
    // Up to 18 digits cannot wrap, so the value read is the value typed.
    if (end == start || end - start > 18 || SkipBlanks(text, end) != text.size()) {
        return problem;
    }
    // Compared only after the length test above. Without that, 18446744073709551617 would wrap to
    // 1 and pass as a valid port.
    const int64_t value = NumberFromText(text);
    return value < minValue || value > maxValue ? problem : std::string();
}

std::string RequiredTextProblem(const std::string& label, const std::string& text) {
    return SkipBlanks(text, 0) == text.size() ? Quoted(label) + " must not be empty."
                                              : std::string();
}

std::string ThresholdProblem(const std::string& label, const std::string& text) {
    return ThresholdFromText(text).status == ThresholdStatus::OutOfRange
               ? Quoted(label) + " must be a voltage from 0 to 65.535."
               : std::string();
}

std::string ServerFieldsProblem(const std::string& serverName, const std::string& tcpPort) {
    std::string problem = RequiredTextProblem("Server name", serverName);
    // The port is checked only once the name is accepted, so the operator gets one message at a
    // time.
    if (problem.empty()) {
        problem = NumberTextProblem("TCP port", tcpPort, 1, 65535);
    }
    return problem;
}
