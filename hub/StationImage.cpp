/*
 * Rebuilds a firmware image in memory from consecutive pieces and writes it out on request. A
 * piece at offset 0 starts afresh and fixes slot and size; a later one must name the same slot and
 * begin where the held bytes end. Save writes whatever is held, so CompleteFor has to be asked
 * first.
 */
#include "hub/StationImage.h"

#include "protocol/Records.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

bool CStationImage::Take(const uint8_t* payload, int length, std::string& reason) {
    xProxyFwImageHdr_t header;
    if (length < 0 || !ReadRecord(payload, static_cast<size_t>(length), header)) {
        reason = "piece shorter than its header";
        return false;
    }
    const size_t count = static_cast<size_t>(length) - sizeof header;
    if (header.offset == 0) {
        m_slot = -1;
        m_bytes.clear();
        if (header.imageSize == 0 || header.imageSize > kProxyMaxImageSize) {
            reason = "image size " + std::to_string(header.imageSize) + " not accepted";
            return false;
        }
        m_slot = static_cast<int>(header.slot);
        m_size = header.imageSize;
    }
    // With 1000 of 1200 bytes held, the next piece must have offset 1000 and carry at most 200
    // bytes. The subtraction cannot wrap, as the held bytes never exceed m_size.
    if (m_slot < 0 || header.slot != static_cast<uint32_t>(m_slot) ||
        header.offset != m_bytes.size() || count > m_size - m_bytes.size()) {
        reason = "piece at " + std::to_string(header.offset) + " does not follow the image";
        m_slot = -1;
        m_bytes.clear();
        return false;
    }
    m_bytes.insert(m_bytes.end(), payload + sizeof header, payload + length);
    return true;
}

bool CStationImage::CompleteFor(int slot) const {
    return m_slot >= 0 && m_slot == slot && m_bytes.size() == m_size;
}

std::string CStationImage::Save(const std::string& folder) const {
    std::string path = folder + "/image-XXXXXX";
    // mkstemp replaces the X's inside path itself, so path names the real file afterwards.
    const int fd = ::mkstemp(path.data());
    if (fd < 0) {
        return {};
    }
    size_t written = 0;
    while (written < m_bytes.size()) {
        const ssize_t n = ::write(fd, m_bytes.data() + written, m_bytes.size() - written);
        if (n <= 0) {
            break;
        }
        written += static_cast<size_t>(n);
    }
    ::close(fd);
    if (written != m_bytes.size()) {
        ::unlink(path.c_str());
        return {};
    }
    return path;
}
