/*
 * Opens a firmware file, derives its page count and CRC in one full pass, then serves pages in any
 * order. LoadFile measures the file, reads it through and has ReadTrailer take the version, build
 * time and description from its end; a failure in any of these steps closes the file. ReadPage
 * loads the last path again when nothing is open, which repeats the same checks.
 */
#include "protocol/Firmware.h"

#include "protocol/Crc16.h"
#include "protocol/Log.h"
#include "protocol/Records.h"

#include <cstring>
#include <sys/types.h>

namespace {

const char kDescriptionMark[] = "Build host OS:";

// Size of an open file, or -1 when it cannot be told.
off_t FileSize(std::FILE* file) {
    if (fseeko(file, 0, SEEK_END) != 0) {
        return -1;
    }
    const off_t size = ftello(file);
    std::rewind(file);
    return size;
}

} // namespace

bool CFirmware::LoadFile(const wxString& path) {
    if (m_file) {
        return true;
    }
    m_path = path;
    m_file.reset(path.empty() ? nullptr : std::fopen(path.fn_str(), "rb"));
    if (!m_file) {
        LogMessage("Could not open file %s", path.utf8_string().c_str());
        return false;
    }
    const off_t size = FileSize(m_file.get());
    if (size < 0 || size > static_cast<off_t>(kFirmwareMaxPages) * kFirmwarePageSize) {
        LogMessage("%s(): Image size not usable: %lld bytes, at most %u pages of 256 bytes\n",
                   "CFirmware::LoadFile", static_cast<long long>(size), kFirmwareMaxPages);
        return Fail();
    }
    m_fileSize = static_cast<uint32_t>(size);
    // Rounds up: 1000 bytes make 4 pages, the last one holding 232 bytes.
    m_pageCount = (m_fileSize + kFirmwarePageSize - 1) / kFirmwarePageSize;
    m_crc = 0xFFFF;

    uint32_t pages = 0;
    uint8_t piece[kFirmwarePageSize];
    for (;;) {
        const size_t got = std::fread(piece, 1, sizeof piece, m_file.get());
        if (got < sizeof piece) {
            // The CRC runs over whole pages, so a short last page is counted with its zero
            // padding, matching the bytes ReadPage puts in the buffer for it.
            std::memset(piece + got, 0, sizeof piece - got);
            LogMessage("page %d, status= %d (%d)\n", static_cast<int>(pages), static_cast<int>(got),
                       static_cast<int>(sizeof piece - got));
        }
        // A file of exactly 512 bytes gives two full pages and then an empty read, which ends the
        // loop without adding a page or touching the CRC.
        if (got > 0) {
            m_crc = Crc16(m_crc, piece, sizeof piece);
            ++pages;
        }
        // A file that grew since its size was taken is refused below.
        if (got < sizeof piece || pages > m_pageCount) {
            break;
        }
    }
    LogMessage("%d x 256B, CRC= 0x%04X\n", static_cast<int>(pages), m_crc);
    if (pages != m_pageCount) {
        LogMessage("%s(): File read error! %d of %d pages read\n", "CFirmware::LoadFile",
                   static_cast<int>(pages), static_cast<int>(m_pageCount));
        return Fail();
    }
    m_progress = 0;
    if (!ReadTrailer()) {
        return Fail();
    }
    // The version is one decimal number with a digit for each of the last two parts: 123 is shown
    // as 1.2.3.
    LogMessage("FW description:\n%s\nversion: %d.%d.%d, timestamp: %d\n",
               m_description.utf8_string().c_str(), m_version / 100, (m_version % 100) / 10,
               m_version % 10, static_cast<int>(m_buildTime));
    return true;
}

bool CFirmware::ReadTrailer() {
    // The size test comes first so that the seek offset cannot be negative.
    if (m_fileSize < kFirmwareTrailerSize ||
        fseeko(m_file.get(), static_cast<off_t>(m_fileSize) - kFirmwareTrailerSize, SEEK_SET) !=
            0) {
        return false;
    }
    uint8_t trailer[kFirmwareTrailerSize];
    if (std::fread(trailer, 1, sizeof trailer, m_file.get()) != sizeof trailer) {
        return false;
    }
    // Copied bytewise because the trailer buffer has no alignment guarantee; both numbers are
    // taken in the host's byte order.
    std::memcpy(&m_version, trailer, sizeof m_version);
    std::memcpy(&m_buildTime, trailer + 4, sizeof m_buildTime);
    const char* text = reinterpret_cast<const char*>(trailer + 8);
    size_t length = 0;
    // The text may fill all 120 bytes without a closing zero, so the length is bounded here.
    while (length < kFirmwareDescriptionSize && text[length] != '\0') {
        ++length;
    }
    m_description = wxString::From8BitData(text, length);
    // A file whose description lacks the mark is refused as a firmware image.
    return m_description.Find(kDescriptionMark) != wxNOT_FOUND;
}

bool CFirmware::Fail() {
    // Only the file is let go; m_path stays, so a later ReadPage tries to load it again.
    m_file.reset();
    return false;
}

int CFirmware::ReadPage(uint8_t* buffer, uint32_t page) {
    if (!m_file) {
        // This load may change m_pageCount, which is why the page number is checked only
        // afterwards.
        LoadFile(m_path);
        if (!m_file) {
            return -1;
        }
    }
    if (buffer == nullptr) {
        return -22;
    }
    if (page >= m_pageCount) {
        LogMessage("Wrong page number - %d", static_cast<int>(page));
        return -22;
    }
    std::memset(buffer, 0, kFirmwarePageSize);
    // Of 4 pages, page 0 gives 25 and page 3 gives 100.
    m_progress = static_cast<int32_t>((uint64_t{page} + 1) * 100 / m_pageCount);
    size_t got = 0;
    if (fseeko(m_file.get(), static_cast<off_t>(page) * kFirmwarePageSize, SEEK_SET) == 0) {
        got = std::fread(buffer, 1, kFirmwarePageSize, m_file.get());
    }
    if (got == kFirmwarePageSize) {
        return kFirmwarePageSize;
    }
    LogMessage("Clearing unused buffer space, page %d, size: %d\n", static_cast<int>(page),
               static_cast<int>(kFirmwarePageSize - got));
    std::memset(buffer + got, 0, kFirmwarePageSize - got);
    return static_cast<int>(got);
}

void CFirmware::Close() {
    m_file.reset();
    m_progress = -1;
}
