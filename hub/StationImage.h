// A firmware image a station hands over in CMD_FW_IMAGE pieces, kept until
// it is offered to the terminal. The pieces must arrive in order and add
// up to the size the first one announced; anything else drops the image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CStationImage {
public:
    // Takes one CMD_FW_IMAGE payload; false with a reason when it is refused.
    bool Take(const uint8_t* payload, int length, std::string& reason);
    // True when every byte of an image for this slot has arrived.
    bool CompleteFor(int slot) const;
    // Writes the image to a new file in folder; its path, or empty on failure.
    std::string Save(const std::string& folder) const;

private:
    int m_slot = -1;
    size_t m_size = 0;
    std::vector<uint8_t> m_bytes;
};
