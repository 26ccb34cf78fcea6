// CRC-16/CCITT-FALSE (polynomial 0x1021, MSB first, no reflection, no final
// XOR), table driven. The table is a compile-time constant, so it is ready
// before any thread uses it.
#pragma once

#include <array>
#include <cstdint>


namespace detail {
constexpr std::array<uint16_t, 256> MakeCrc16Table() {
    std::array<uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned c = i << 8;
        unsigned acc = 0;
        for (int bit = 0; bit < 8; ++bit) {
            if ((acc ^ c) & 0x8000) {
                acc = (acc << 1) ^ 0x1021;
            } else {
                acc = acc << 1;
            }
            c <<= 1;
        }
        table[i] = static_cast<uint16_t>(acc & 0xFFFF);
    }
    return table;
}
} // namespace detail

inline constexpr std::array<uint16_t, 256> kCrc16Table = detail::MakeCrc16Table();

// Running CRC over count bytes; chainable. Null data gives 0, count <= 0
// returns init unchanged.
uint16_t Crc16(uint16_t init, const void* data, int count);

