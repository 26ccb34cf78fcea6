/*
 * Writes small firmware images to a temporary directory and checks how CFirmware loads, describes,
 * pages and refuses them. MakeImage lays out the bytes, Write puts them on disk, and LoadFile then
 * takes the path. Expected CRCs come from ImageCrc, which pads a copy to whole 256-byte pages. Log
 * lines caught by the fixture's m_log are checked along with the return values. The refused images
 * sit in a table, and a parameterised test runs once for each row.
 */
#include "protocol/Firmware.h"
#include "LogCapture.h"
#include "protocol/Crc16.h"
#include "protocol/Records.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// An image of `size` bytes: a byte pattern, then the 128-byte trailer
// (when it fits) with version, build time and description.
Bytes MakeImage(size_t size, uint16_t version, uint32_t buildTime, const std::string& description) {
    Bytes image(size);
    for (size_t i = 0; i < size; ++i) {
        // The multiplier is odd, so the pattern passes through all 256 byte values before it
        // repeats.
        image[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    // A smaller image keeps the bare pattern, and this test also stops the subtraction below from
    // wrapping. With 1000 bytes the trailer starts at offset 872, inside page 3.
    if (size >= kFirmwareTrailerSize) {
        uint8_t* trailer = image.data() + size - kFirmwareTrailerSize;
        // Clearing first leaves zeros in bytes 2 and 3 and behind a short description, so its text
        // ends at a zero byte.
        std::memset(trailer, 0, kFirmwareTrailerSize);
        std::memcpy(trailer, &version, 2);
        std::memcpy(trailer + 4, &buildTime, 4);
        // A description longer than its field is cut, and one that fills the field gets no
        // terminating zero.
        std::memcpy(trailer + 8, description.data(),
                    std::min<size_t>(description.size(), kFirmwareDescriptionSize));
    }
    return image;
}

// The image is taken by value, so padding it leaves the caller's bytes alone.
uint16_t ImageCrc(Bytes image) {
    // Rounds up to whole pages: 1000 bytes become 1255 / 256 = 4 pages, or 1024 bytes, while 512
    // bytes stay 512.
    image.resize((image.size() + 255) / 256 * 256, 0);
    return Crc16(0xFFFF, image.data(), static_cast<int>(image.size()));
}

class FirmwareTest : public testing::Test {
protected:
    void SetUp() override {
        // This has to be a writable array, because mkdtemp replaces the six X characters in place
        // with the name it created.
        char pattern[] = "/tmp/kovrin_fw_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { fs::remove_all(m_dir); }

    wxString Write(const std::string& name, const Bytes& bytes) {
        const fs::path path = m_dir / name;
        // The stream is a temporary that is flushed and closed at the end of this statement, so
        // the file is complete before its path is returned. Empty bytes still create an empty
        // file.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return wxString(path.string());
    }

    fs::path m_dir;
    CLogCapture m_log;
};

// The second line carries the "Build host OS:" mark; the refused cases below show that an image
// whose description lacks it does not load.
const std::string kDescription = "Tracker main firmware\nBuild host OS: Linux";

// 1000 bytes are three full pages and 232 bytes of a fourth. The log therefore reports 232 bytes
// read for page 3 and 24 missing, and the CRC covers the page with those 24 bytes as zeros.
TEST_F(FirmwareTest, LoadsImageWithPartialLastPage) {
    const Bytes image = MakeImage(1000, 205, 1700000000, kDescription);
    CFirmware firmware;
    ASSERT_TRUE(firmware.LoadFile(Write("firmware.bin", image)));
    EXPECT_TRUE(firmware.IsOpen());
    EXPECT_EQ(firmware.m_fileSize, 1000u);
    EXPECT_EQ(firmware.m_pageCount, 4u);
    EXPECT_EQ(firmware.m_crc, ImageCrc(image));
    EXPECT_EQ(firmware.m_version, 205);
    EXPECT_EQ(firmware.m_buildTime, 1700000000u);
    // Loading reads the whole image for its CRC, yet progress still stands at 0 until a page is
    // handed out.
    EXPECT_EQ(firmware.m_progress, 0);
    EXPECT_EQ(firmware.GetDescription(), wxString(kDescription));
    EXPECT_TRUE(m_log.Contains("page 3, status= 232 (24)"));
    EXPECT_TRUE(
        m_log.Contains(wxString::Format("4 x 256B, CRC= 0x%04X", ImageCrc(image)).ToStdString()));
    EXPECT_TRUE(m_log.Contains("version: 2.0.5, timestamp: 1700000000"));
}

TEST_F(FirmwareTest, HandsOutPagesZeroFilledPastTheEnd) {
    const Bytes image = MakeImage(1000, 100, 1, kDescription);
    CFirmware firmware;
    ASSERT_TRUE(firmware.LoadFile(Write("firmware.bin", image)));
    uint8_t page[256];

    EXPECT_EQ(firmware.ReadPage(page, 1), 256);
    EXPECT_EQ(0, std::memcmp(page, image.data() + 256, 256));
    // Progress counts the page just read: page 1 is the second of four, which gives 50 percent.
    EXPECT_EQ(firmware.m_progress, 50);

    // The buffer is filled with a non-zero value so that the 24 zeros expected below must have
    // been written by ReadPage.
    std::memset(page, 0xEE, sizeof page);
    EXPECT_EQ(firmware.ReadPage(page, 3), 232);
    EXPECT_EQ(0, std::memcmp(page, image.data() + 768, 232));
    EXPECT_EQ(Bytes(page + 232, page + 256), Bytes(24, 0));
    EXPECT_EQ(firmware.m_progress, 100);
    EXPECT_TRUE(m_log.Contains("Clearing unused buffer space, page 3, size: 24"));

    // Pages run from 0 to 3, so 4 is the first number past the end. A bad page number and a null
    // buffer share the result -22, unlike the -1 returned when there is no image.
    EXPECT_EQ(firmware.ReadPage(page, 4), -22);
    EXPECT_TRUE(m_log.Contains("Wrong page number - 4"));
    EXPECT_EQ(firmware.ReadPage(nullptr, 0), -22);

    firmware.Close();
    EXPECT_EQ(firmware.m_progress, -1);
    EXPECT_FALSE(firmware.IsOpen());
    // A closed image is opened again from its path on the next page read.
    EXPECT_EQ(firmware.ReadPage(page, 0), 256);
    EXPECT_EQ(0, std::memcmp(page, image.data(), 256));
}

// With exactly two pages, the end shows up as an additional read of page 2 that yields 0 bytes and
// misses all 256. That read must not raise the page count or add padding to the CRC.
TEST_F(FirmwareTest, WholePagesLogTheEmptyLastRead) {
    const Bytes image = MakeImage(512, 123, 5, kDescription);
    CFirmware firmware;
    ASSERT_TRUE(firmware.LoadFile(Write("firmware.bin", image)));
    EXPECT_EQ(firmware.m_pageCount, 2u);
    EXPECT_EQ(firmware.m_crc, Crc16(0xFFFF, image.data(), 512));
    EXPECT_TRUE(m_log.Contains("page 2, status= 0 (256)"));
}

// A second LoadFile on an open object returns true but keeps the first image, so callers cannot
// take success to mean that the new path was loaded.
TEST_F(FirmwareTest, KeepsTheOpenImageWhenAskedForAnother) {
    CFirmware firmware;
    const wxString first = Write("a.bin", MakeImage(300, 111, 1, kDescription));
    ASSERT_TRUE(firmware.LoadFile(first));
    EXPECT_TRUE(firmware.LoadFile(Write("b.bin", MakeImage(600, 222, 2, kDescription))));
    EXPECT_EQ(firmware.m_version, 111);
    EXPECT_EQ(firmware.m_path, first);
}

// Files that must be refused, each leaving no image open.
struct RefusedCase {
    // Serves as the file name and as the test name, so it may hold just letters, digits and
    // underscores.
    const char* name;
    Bytes bytes;
    bool create;
    const char* logText;  // nullptr: no message of its own expected
    uintmax_t growTo = 0; // extend the file (sparse) to this size
};

class FirmwareRefusedTest : public FirmwareTest, public testing::WithParamInterface<int> {};

const std::vector<RefusedCase>& RefusedCases() {
    // A local static is built on the first call and lives on, so the returned reference stays
    // valid for both the suite setup and the tests.
    static const std::vector<RefusedCase> cases = {
        {"missing", {}, false, "Could not open file"},
        {"empty", {}, true, nullptr},
        {"shorter_than_trailer", MakeImage(100, 1, 1, kDescription), true, nullptr},
        {"trailer_only_127", Bytes(127, 0), true, nullptr},
        {"no_build_host_mark", MakeImage(1000, 1, 1, "just a description"), true, nullptr},
        {"mark_after_120_bytes", MakeImage(1000, 1, 1, std::string(120, 'x') + "Build host OS:"),
         true, nullptr},
        {"too_many_pages", {}, true, "Image size not usable", uintmax_t{0x10000} * 256},
    };
    return cases;
}

TEST_P(FirmwareRefusedTest, RefusesAndLeavesNothingOpen) {
    const RefusedCase& c = RefusedCases()[static_cast<size_t>(GetParam())];
    SCOPED_TRACE(c.name);
    const fs::path path = m_dir / c.name;
    if (c.create) {
        Write(c.name, c.bytes);
    }
    // Growing has to follow Write, because resize_file needs an existing file. The last case
    // reaches 65536 pages of 256 bytes this way without writing 16 MiB.
    if (c.growTo != 0) {
        fs::resize_file(path, c.growTo);
    }
    CFirmware firmware;
    EXPECT_FALSE(firmware.LoadFile(wxString(path.string())));
    EXPECT_FALSE(firmware.IsOpen());
    if (c.logText != nullptr) {
        EXPECT_TRUE(m_log.Contains(c.logText));
    }
    uint8_t page[256];
    // After a refusal there is no path to reopen, so the read fails with -1, whereas an image that
    // was loaded and then closed opens again.
    EXPECT_EQ(firmware.ReadPage(page, 0), -1);
}

INSTANTIATE_TEST_SUITE_P(Files, FirmwareRefusedTest,
                         testing::Range(0, static_cast<int>(RefusedCases().size())),
                         [](const testing::TestParamInfo<int>& info) {
                             // Names each test after its row, as in
                             // RefusesAndLeavesNothingOpen/missing, rather than by index.
                             return std::string(
                                 RefusedCases()[static_cast<size_t>(info.param)].name);
                         });

TEST_F(FirmwareTest, DescriptionFillingItsWholeFieldIsReadWithinIt) {
    // The mark with its trailing space is 15 characters long, so the y's fill the field to its
    // last byte and no zero follows the text. GetDescription must stop at the field size instead
    // of searching for a terminator.
    const std::string full = "Build host OS: " + std::string(kFirmwareDescriptionSize - 15, 'y');
    ASSERT_EQ(full.size(), static_cast<size_t>(kFirmwareDescriptionSize));
    CFirmware firmware;
    ASSERT_TRUE(firmware.LoadFile(Write("full.bin", MakeImage(400, 7, 9, full))));
    EXPECT_EQ(firmware.GetDescription(), wxString(full));
}

TEST_F(FirmwareTest, ReadPageWithoutImageIsRefused) {
    CFirmware firmware;
    uint8_t page[256];
    EXPECT_EQ(firmware.ReadPage(page, 0), -1);
}

} // namespace
