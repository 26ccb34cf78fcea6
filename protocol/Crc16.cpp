/*
 * Computes the CRC a byte at a time, picking the table entry by the CRC's high byte XORed with the
 * input byte.
 */
#include "Crc16.h"


static_assert(kCrc16Table[1] == 0x1021, "CRC table must use polynomial 0x1021");

uint16_t Crc16(uint16_t init, const void* data, int count) {
    if (data == nullptr) {
        return 0;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    unsigned crc = init;
    for (int i = 0; i < count; ++i) {
        crc = ((crc << 8) ^ kCrc16Table[((crc >> 8) ^ bytes[i]) & 0xFF]) & 0xFFFF;
    }
    return static_cast<uint16_t>(crc);
}

