// Conversions between what an operator types on the configuration pages and
// the fields of the terminal's records (xDevCfg_t, xGprsCfg_t), plus the
// checks that keep a typed record from cutting a terminal off the station.
//
// Plain functions on std::string so that they can be tested without a
// display; the pages convert to and from wxString at their edge.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Text fields: at most size-1 characters followed by zero bytes. Longer text
// is cut without a message.
void TextFieldFromText(char* field, size_t size, const std::string& text);
// The characters up to the first zero byte, at most size-1 of them.
std::string TextFieldToText(const char* field, size_t size);

template <size_t N> void TextFieldFromText(char (&field)[N], const std::string& text) {
    TextFieldFromText(field, N, text);
}
template <size_t N> std::string TextFieldToText(const char (&field)[N]) {
    return TextFieldToText(field, N);
}

// Number fields: leading blanks, an optional sign, then decimal digits up to
// the first other character; text without digits gives 0. The value wraps
// like the field it goes into, so a caller keeps the low bits by casting.
int64_t NumberFromText(const std::string& text);

template <typename Field> Field NumberFieldFromText(const std::string& text) {
    return static_cast<Field>(NumberFromText(text));
}

// Decimal text of a number field.
std::string NumberToText(int64_t value);
// The TCP port and fix send interval are 32-bit fields of which the station
// only deals with the low 16 bits: 70000 shows as 4464.
std::string Low16BitsToText(uint32_t value);

// Analog thresholds: typed in volts, stored in millivolts (16 bits).
enum class ThresholdStatus {
    Read,       // a number that fits: millivolts holds it
    NotANumber, // text not beginning with a number: 0, to be reported
    OutOfRange, // nan, inf, negative or above 65.535 V: must not be sent
};

struct CThresholdReading {
    ThresholdStatus status = ThresholdStatus::NotANumber;
    double volts = 0.0;      // the number read (0 unless status is Read)
    uint16_t millivolts = 0; // volts * 1000, truncated toward zero
};

// Leading blanks are skipped, then a decimal floating-point number is read
// (sign, digits, point, fraction, exponent); what follows it is ignored.
CThresholdReading ThresholdFromText(const std::string& text);
// Millivolts shown as volts with three decimals: 2500 -> "2.500".
std::string ThresholdToText(uint16_t millivolts);
// The value read, written back into the field with two decimals: "2.50".
std::string VoltsToText(double volts);

// Checks before a record is sent. Each returns an empty string when the
// typed text may be sent, otherwise a message naming the field by `label`.

// A number field that must hold a whole number from minValue to maxValue
// (blanks around it allowed, nothing else).
std::string NumberTextProblem(const std::string& label, const std::string& text, int64_t minValue,
                              int64_t maxValue);
// A text field that must not be empty (blanks alone count as empty).
std::string RequiredTextProblem(const std::string& label, const std::string& text);
// A threshold that cannot be stored (nan, inf, out of 0 to 65.535 V). Text
// that is not a number is not refused here: it counts as 0 and is reported
// by the page as truncated.
std::string ThresholdProblem(const std::string& label, const std::string& text);
// Where the terminal connects to: a server name and a TCP port of 1 to
// 65535 ("Server name", "TCP port"). A record without them would leave the
// terminal unable to reach any station.
std::string ServerFieldsProblem(const std::string& serverName, const std::string& tcpPort);
