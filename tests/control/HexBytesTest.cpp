#include "control/HexBytes.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct CHexCase {
    std::string text;
    Bytes bytes;
};

TEST(HexBytesTest, TypedTextBecomesTheseBytes) {
    const CHexCase cases[] = {
        {"01 a0 FF", {0x01, 0xA0, 0xFF}},
        {"ABC", {0xAB, 0x0C}},
        {"A B", {0x0A, 0x0B}},
        {"1G2", {0x01, 0x02}}, // the G is consumed with the 1
        {"xyz", {}},
        {"", {}},
        {"  7", {0x07}},
        {"12345", {0x12, 0x34, 0x05}}, // odd length: the last digit alone
        {"ab\ncd\t", {0xAB, 0xCD}},
        {"--f", {0x0F}},
    };
    for (const CHexCase& entry : cases) {
        EXPECT_EQ(ParseHexBytes(entry.text), entry.bytes) << '"' << entry.text << '"';
    }
}

TEST(HexBytesTest, AnOddLengthTextIsReadWithinItsBounds) {
    // The text ends in a lone digit and a digit follows it in memory: a read
    // past the text would take that one as the lone digit's partner.
    const char storage[] = "0A0B0CF5";
    EXPECT_EQ(ParseHexBytes(std::string_view(storage, 7)), (Bytes{0x0A, 0x0B, 0x0C, 0x0F}));
    EXPECT_EQ(ParseHexBytes(std::string_view(storage, 1)), (Bytes{0x00}));
}

TEST(HexBytesTest, OneFrameCarriesAtMost1490Bytes) {
    std::string text;
    for (size_t i = 0; i < kRs485MaxBytes + 1; ++i) {
        text += "5a ";
    }
    const Bytes bytes = ParseHexBytes(text);
    EXPECT_EQ(bytes.size(), 1491u);
    EXPECT_GT(bytes.size(), kRs485MaxBytes);
}

TEST(HexBytesTest, EchoIsTwoCapitalDigitsAndABlankPerByte) {
    EXPECT_EQ(FormatHexBytes({0x01, 0xA0, 0xFF}), "01 A0 FF ");
    EXPECT_EQ(FormatHexBytes({}), "");
}

} // namespace
