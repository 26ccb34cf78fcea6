// Bytes typed by the operator as hexadecimal text, for a terminal's RS485
// port: pairs of digits make one byte, other characters between numbers are
// skipped, and a non-digit right after a digit ends that number.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The most bytes one frame to a terminal can carry.
constexpr size_t kRs485MaxBytes = 1490;

std::vector<uint8_t> ParseHexBytes(std::string_view text);
// Each byte as two capital hexadecimal digits followed by a blank.
std::string FormatHexBytes(const std::vector<uint8_t>& bytes);
