/*
 * Pins down how text typed into the configuration page becomes record fields and how fields become
 * text again. Most tests walk a table of inputs and expected results and print the input on
 * failure. Two kinds of function are covered: lenient conversions, which turn any text into some
 * value, and checks, which return an empty string or the message that stops a send. The tables
 * show where the two differ.
 */
#include "control/ConfigConversions.h"
#include "protocol/Records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(ConfigConversionsTest, TextFieldFromTextCutsAndEndsWithZero) {
    struct Case {
        std::string text;
        std::string stored;
    };
    // Longer than the 32-byte field: 31 characters are kept and the last byte is the ending zero.
    const std::string forty(40, 'h');
    const Case cases[] = {
        {"", ""},
        {"gps.example.net", "gps.example.net"},
        {std::string(31, 'a'), std::string(31, 'a')},
        {forty, forty.substr(0, 31)},
    };
    for (const Case& c : cases) {
        xDevCfg_t cfg;
        // The filler makes any byte the conversion fails to write visible, and any byte it writes
        // too far. Two untouched filler bytes read as 0x5A5A in the field checked at the end.
        std::memset(&cfg, 0x5A, sizeof(cfg));
        TextFieldFromText(cfg.serverName, c.text);
        EXPECT_EQ(std::string(cfg.serverName, std::strlen(cfg.serverName)), c.stored) << c.text;
        // The rest of the field must be zero too, not just the byte after the text. For
        // "gps.example.net" that is bytes 15 to 31.
        for (size_t i = c.stored.size(); i < sizeof(cfg.serverName); ++i) {
            EXPECT_EQ(cfg.serverName[i], 0) << c.text << " byte " << i;
        }
        EXPECT_EQ(cfg.keepAlivePeriod, 0x5A5A) << "the next field is left alone";
    }
}

TEST(ConfigConversionsTest, TextFieldToTextStopsAtZeroOrLastByte) {
    struct Case {
        std::string bytes; // 32 bytes of xGprsCfg_t::user
        std::string shown;
    };
    // The second row has no zero at all, so reading must stop by itself after 31 characters. In
    // the last row the bytes after the first zero are leftovers and must not be shown.
    const Case cases[] = {
        {std::string("apn-user") + std::string(24, '\0'), "apn-user"},
        {std::string(32, 'u'), std::string(31, 'u')},
        {std::string(32, '\0'), ""},
        {std::string("ab\0cd", 5) + std::string(27, 'x'), "ab"},
    };
    for (const Case& c : cases) {
        xGprsCfg_t cfg{};
        std::memcpy(cfg.user, c.bytes.data(), sizeof(cfg.user));
        EXPECT_EQ(TextFieldToText(cfg.user), c.shown);
    }
}

TEST(ConfigConversionsTest, NumberFieldsKeepTheirLowBits) {
    struct Case {
        std::string text;
        int64_t value;
        uint16_t asU16;
    };
    // Leading blanks and one sign are accepted, then digits up to the first other character;
    // without digits the value is 0. A 16-bit field keeps the remainder: 70000 - 65536 = 4464, and
    // -1 becomes 0xFFFF. In "- 7" the blank after the sign ends the number before it starts.
    const Case cases[] = {
        {"12", 12, 12},         {"abc", 0, 0},
        {"12ab", 12, 12},       {"", 0, 0},
        {"   42", 42, 42},      {"-1", -1, 0xFFFF},
        {"+7", 7, 7},           {"- 7", 0, 0},
        {"70000", 70000, 4464}, {" \t65535x", 65535, 65535},
        {"1.9", 1, 1},          {"x12", 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NumberFromText(c.text), c.value) << c.text;
        EXPECT_EQ(NumberFieldFromText<uint16_t>(c.text), c.asU16) << c.text;
    }
    // The same text is cut only as far as the field type demands: 70000 fits 32 bits, and a signed
    // type keeps the minus.
    EXPECT_EQ(NumberFieldFromText<uint32_t>("70000"), 70000u);
    EXPECT_EQ(NumberFieldFromText<int32_t>("-30"), -30);
    // Far more digits than any field: wraps, never traps.
    EXPECT_EQ(NumberFieldFromText<uint16_t>("123456789012345678901234567890"),
              static_cast<uint16_t>(NumberFromText("123456789012345678901234567890")));
}

TEST(ConfigConversionsTest, NumbersToText) {
    EXPECT_EQ(NumberToText(0), "0");
    EXPECT_EQ(NumberToText(-300), "-300");
    EXPECT_EQ(NumberToText(65535), "65535");
    // Shows what a 16-bit field would hold, so it agrees with the 4464 that the text "70000" is
    // stored as.
    EXPECT_EQ(Low16BitsToText(70000), "4464");
    EXPECT_EQ(Low16BitsToText(8080), "8080");
}

TEST(ConfigConversionsTest, ThresholdsFromTypedVolts) {
    struct Case {
        std::string text;
        ThresholdStatus status;
        uint16_t millivolts;
        std::string echo; // what the page writes back into the field
    };
    // Volts times 1000 are cut, not rounded: 3.0019 V gives 3001. The range is judged after the
    // cut, so -0.0005 V is still read as 0 while its echo keeps the minus. 65.535 is the largest
    // value that fits 16 bits. Text without a number counts as 0 V, but "nan" and "inf" parse as
    // numbers and are out of range.
    const Case cases[] = {
        {"2.5", ThresholdStatus::Read, 2500, "2.50"},
        {"0.0005", ThresholdStatus::Read, 0, "0.00"},
        {"  4.2V", ThresholdStatus::Read, 4200, "4.20"},
        {"+1", ThresholdStatus::Read, 1000, "1.00"},
        {"1e1", ThresholdStatus::Read, 10000, "10.00"},
        {".75", ThresholdStatus::Read, 750, "0.75"},
        {"65.535", ThresholdStatus::Read, 65535, "65.53"},
        {"3.0019", ThresholdStatus::Read, 3001, "3.00"},
        {"-0.0005", ThresholdStatus::Read, 0, "-0.00"},
        {"abc", ThresholdStatus::NotANumber, 0, "0.00"},
        {"", ThresholdStatus::NotANumber, 0, "0.00"},
        {"x", ThresholdStatus::NotANumber, 0, "0.00"},
        {"+-1", ThresholdStatus::NotANumber, 0, "0.00"},
        {"nan", ThresholdStatus::OutOfRange, 0, ""},
        {"inf", ThresholdStatus::OutOfRange, 0, ""},
        {"-inf", ThresholdStatus::OutOfRange, 0, ""},
        {"1e30", ThresholdStatus::OutOfRange, 0, ""},
        {"1e400", ThresholdStatus::OutOfRange, 0, ""},
        {"65.536", ThresholdStatus::OutOfRange, 0, ""},
        {"-1", ThresholdStatus::OutOfRange, 0, ""},
    };
    for (const Case& c : cases) {
        const CThresholdReading reading = ThresholdFromText(c.text);
        EXPECT_EQ(reading.status, c.status) << c.text;
        EXPECT_EQ(reading.millivolts, c.millivolts) << c.text;
        // Out-of-range rows have no echo to compare; their empty string is just a filler.
        if (c.status != ThresholdStatus::OutOfRange) {
            EXPECT_EQ(VoltsToText(reading.volts), c.echo) << c.text;
        }
    }
}

TEST(ConfigConversionsTest, ThresholdsToText) {
    // Three decimals show each millivolt, unlike the two decimals of the echo, so 65535 comes out
    // in full.
    EXPECT_EQ(ThresholdToText(2500), "2.500");
    EXPECT_EQ(ThresholdToText(4200), "4.200");
    EXPECT_EQ(ThresholdToText(0), "0.000");
    EXPECT_EQ(ThresholdToText(65535), "65.535");
    EXPECT_EQ(ThresholdToText(ThresholdFromText("2.5").millivolts), "2.500");
}

TEST(ConfigConversionsTest, ChecksNameTheFieldThatMustNotBeSent) {
    struct Case {
        std::string serverName;
        std::string tcpPort;
        std::string problem;
    };
    const std::string portProblem = "\"TCP port\" must be a number from 1 to 65535.";
    const std::string nameProblem = "\"Server name\" must not be empty.";
    // The port check is stricter than the conversion: blanks around the number are fine, but "80x"
    // is refused although NumberFromText would read 80 from such text. A name of blanks counts as
    // empty. When both fields are bad, as in the last row, the name is reported.
    const Case cases[] = {
        {"gps.example.net", "8080", ""},
        {"gps.example.net", " 1 ", ""},
        {"10.0.0.1", "65535", ""},
        {"gps.example.net", "0", portProblem},
        {"gps.example.net", "", portProblem},
        {"gps.example.net", "abc", portProblem},
        {"gps.example.net", "80x", portProblem},
        {"gps.example.net", "65536", portProblem},
        {"gps.example.net", "-1", portProblem},
        {"gps.example.net", "99999999999999999999999", portProblem},
        {"", "8080", nameProblem},
        {"   ", "8080", nameProblem},
        {"", "0", nameProblem},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ServerFieldsProblem(c.serverName, c.tcpPort), c.problem)
            << "[" << c.serverName << "] [" << c.tcpPort << "]";
    }
    // The general check behind such messages puts the given label and limits into the text.
    EXPECT_EQ(NumberTextProblem("Keep alive period (seconds)", "30", 1, 65535), "");
    EXPECT_EQ(NumberTextProblem("Keep alive period (seconds)", "", 1, 65535),
              "\"Keep alive period (seconds)\" must be a number from 1 to 65535.");
}

TEST(ConfigConversionsTest, ThresholdChecksRefuseOnlyWhatCannotBeStored) {
    const std::string label = "High threshold [V], INPUT 1";
    const std::string refused = "\"" + label + "\" must be a voltage from 0 to 65.535.";
    struct Case {
        std::string text;
        std::string problem;
    };
    // Text that is no number passes, because ThresholdFromText turns it into a storable 0. Refused
    // are the texts whose status there is OutOfRange.
    const Case cases[] = {
        {"2.5", ""}, {"abc", ""}, {"", ""}, {"nan", refused}, {"inf", refused}, {"1e30", refused},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ThresholdProblem(label, c.text), c.problem) << c.text;
    }
}

} // namespace
