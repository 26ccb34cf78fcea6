/*
 * Pins the exact names, times, numbers and SQL texts that the fix statements are built from,
 * without opening a database. Most cases compare with a literal; the number test also compares
 * with snprintf over random floats. The tests share no data, but the locale test changes a setting
 * of the whole process and has to put it back.
 */
#include "store/FixStatements.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>

TEST(FixStatements, TableNamesPadSerialsToSixDigits) {
    EXPECT_EQ(FixTableName(1234), "gpsfix001234");
    EXPECT_EQ(FixTableName(42), "gpsfix000042");
    // Six digits is a minimum width; a longer serial is kept whole, not cut.
    EXPECT_EQ(FixTableName(1234567), "gpsfix1234567");
    EXPECT_EQ(FixTableName(4294967295u), "gpsfix4294967295");
    EXPECT_EQ(SensorTableName(42), "sens000042");
}

TEST(FixStatements, OnlyPlainNamesAreSafe) {
    EXPECT_TRUE(IsSafeTableName("gpsfix000042"));
    EXPECT_TRUE(IsSafeTableName("Some_Table9"));
    // A table name cannot be bound as a statement parameter and becomes part of the SQL text, so
    // the empty name and names with a space, quote, semicolon, dash, bracket or line break have to
    // be refused.
    for (const char* name : {"", "gpsfix 1", "t;DROP TABLE x", "t'", "t\"", "t--", "t)", "t\n"}) {
        EXPECT_FALSE(IsSafeTableName(name)) << name;
    }
}

TEST(FixStatements, CreateTextsAreExact) {
    EXPECT_EQ(CreateFixTableText("gpsfix000042"),
              "CREATE TABLE gpsfix000042 (id INTEGER PRIMARY KEY ASC, FixTime TIMESTAMP, "
              "Latitude DOUBLE PRECISION, Longitude DOUBLE PRECISION, Altitude DOUBLE PRECISION, "
              "Velocity REAL, Distance REAL);");
    EXPECT_EQ(CreateSensorTableText("sens000042"),
              "CREATE TABLE  sens000042 (id INTEGER PRIMARY KEY ASC, timestamp INTERGER, "
              "an_inp1 REAL, an_inp2 REAL, an_inp3 REAL,  dig_inp_state INTEGER);");
}

TEST(FixStatements, FixTimeCoversTheWholeU32Range) {
    EXPECT_EQ(FixTimeText(0), "1970-01-01 00:00:00");
    EXPECT_EQ(FixTimeText(4294967295u), "2106-02-07 06:28:15");
    EXPECT_EQ(FixTimeText(2147483648u), "2038-01-19 03:14:08");
}

TEST(FixStatements, AlarmTimesKeepMillisecondsAndAreNeverMadeUp) {
    struct Case {
        uint16_t week;
        uint32_t timeOfWeekMs;
        const char* text; // null: unknown
    };
    // Week 2000 is 14000 days after 1980-01-06, which is 2018-05-06, and 3723456 ms is 1 h, 2 min
    // and 3.456 s. No leap seconds are taken off. Week 0xFFFF gives no time at all, whatever the
    // milliseconds say.
    const Case cases[] = {
        {2000, 3723456, "2018-05-06 01:02:03.456"},
        {0, 0, "1980-01-06 00:00:00.000"},
        // Past the largest fix time, not clamped to it.
        {65534, 0, "3235-12-30 00:00:00.000"},
        {0xFFFF, 3723456, nullptr},
    };
    for (const Case& c : cases) {
        xIoAlarm_t alarm{};
        alarm.gpsWeek = c.week;
        alarm.timeOfWeekMs = c.timeOfWeekMs;
        const std::optional<std::string> text = AlarmTimeText(alarm);
        if (c.text == nullptr) {
            EXPECT_FALSE(text.has_value()) << c.week;
        } else {
            EXPECT_EQ(text.value_or("none"), c.text) << c.week;
        }
    }
}

TEST(FixStatements, NumbersAreWrittenAsPercentPoint8g) {
    const struct {
        float value;
        const char* text;
    } cases[] = {{52.123456f, "52.123455"},       {105.0f, "105"}, {0.0f, "0"},
                 {123456789.0f, "1.2345679e+08"}, {-0.5f, "-0.5"}, {1e-7f, "1e-07"}};
    for (const auto& c : cases) {
        EXPECT_EQ(FixNumberLiteral(c.value), c.text) << c.value;
    }
    // The fixed seed repeats the same values on each run. Drawing raw bits instead of numbers from
    // a range also reaches tiny and huge exponents; NaN and infinity are skipped here because they
    // are written as NULL.
    std::mt19937 random(7);
    std::uniform_int_distribution<uint32_t> bits;
    for (int i = 0; i < 2000; ++i) {
        const uint32_t raw = bits(random);
        float value;
        std::memcpy(&value, &raw, sizeof value);
        if (!std::isfinite(value)) {
            continue;
        }
        char expected[64];
        std::snprintf(expected, sizeof expected, "%.8g", static_cast<double>(value));
        ASSERT_EQ(FixNumberLiteral(value), expected);
    }
}

TEST(FixStatements, NumbersIgnoreTheProcessLocale) {
    // Copied into a string because a later setlocale call may overwrite the text it points to.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    // The second locale is tried only if the first is absent. A failed setlocale changes nothing,
    // so the skip has nothing to restore.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr &&
        std::setlocale(LC_NUMERIC, "pl_PL.UTF-8") == nullptr) {
        GTEST_SKIP() << "no locale with a decimal comma installed";
    }
    EXPECT_EQ(FixNumberLiteral(52.123456f), "52.123455");
    std::setlocale(LC_NUMERIC, previous.c_str());
}

TEST(FixStatements, NonFiniteNumbersBecomeNull) {
    // SQL has no plain number literal for these values.
    EXPECT_EQ(FixNumberLiteral(std::numeric_limits<float>::quiet_NaN()), "NULL");
    EXPECT_EQ(FixNumberLiteral(std::numeric_limits<float>::infinity()), "NULL");
    EXPECT_EQ(FixNumberLiteral(-std::numeric_limits<float>::infinity()), "NULL");
}

TEST(FixStatements, InsertTextNamesTheColumnsAndTakesSixValues) {
    EXPECT_EQ(InsertFixText("gpsfix000042"),
              "INSERT INTO gpsfix000042( FixTime, Latitude, Longitude, Altitude, Velocity, "
              "Distance ) VALUES ( ?, ?, ?, ?, ?, ? );");
}

TEST(FixStatements, TrackQueryIncludesTheNewestRow) {
    EXPECT_EQ(TrackQueryText("gpsfix000042", 300),
              "SELECT * FROM gpsfix000042 WHERE id > ((SELECT MAX(id) FROM gpsfix000042) - 300) "
              "AND id <= (SELECT MAX(id) FROM gpsfix000042) AND Velocity >= (0/1.852) ORDER BY ID");
}
