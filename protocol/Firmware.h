// Reader of a firmware image file: checks it, computes its page count and
// CRC, reads version, build time and description from its trailer and hands
// it out in 256-byte pages.
//
// The object has no lock of its own: a session reads pages on its thread
// while the GUI may close the image, so the owner serialises ReadPage and
// Close. m_progress alone is read across threads without that lock and is
// atomic.
#pragma once

#include <wx/string.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>

constexpr int kFirmwareTrailerSize = 128;
constexpr int kFirmwareDescriptionSize = 120;
// Page counts travel as 16-bit numbers, so larger images cannot be offered.
constexpr uint32_t kFirmwareMaxPages = 0xFFFF;

class CFirmware {
public:
    CFirmware() = default;
    CFirmware(const CFirmware&) = delete;
    CFirmware& operator=(const CFirmware&) = delete;

    // True when the image is open and checked; true at once (path ignored)
    // when an image is already open.
    bool LoadFile(const wxString& path);
    // Copies page `page` into the 256-byte buffer, zero-filled past the end
    // of the file. Returns the file bytes placed, -1 when no image can be
    // opened, -22 for a page not below m_pageCount or a null buffer.
    int ReadPage(uint8_t* buffer, uint32_t page);
    void Close();
    wxString GetDescription() const { return m_description; }
    bool IsOpen() const { return m_file != nullptr; }

    uint16_t m_version = 0;
    uint32_t m_buildTime = 0;
    uint16_t m_crc = 0;
    uint32_t m_pageCount = 0;
    uint32_t m_fileSize = 0;
    // 0 after a load, the share of the image handed out after each page,
    // -1 after Close.
    std::atomic<int32_t> m_progress{0};
    wxString m_path; // path of the last LoadFile that found no image open
    wxString m_description;

private:
    struct CFileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    bool Fail();
    bool ReadTrailer();

    std::unique_ptr<std::FILE, CFileCloser> m_file;
};
