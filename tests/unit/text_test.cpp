#include "core/text.hpp"

#include <gtest/gtest.h>

using namespace tv;
using namespace std::chrono;

TEST(Text, QuoteEscapesLikeTheLog) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"COM3", "\"COM3\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"línea\nnueva\t", "\"línea\\nnueva\\t\""},
        {std::string("\x01\x7f", 2), "\"\\x01\\x7f\""},
        {"\xff", "\"\\xff\""},
        {"\xe2\x80\xa8", "\"\\u2028\""},
        {"Ñandú €", "\"Ñandú €\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quote(c.in), c.out) << c.in;
}

TEST(Text, DurationShortForm) {
    struct Case {
        nanoseconds d;
        std::string out;
    } cases[] = {
        {0ns, "0s"},        {850ms, "850ms"},        {1234ms, "1.234s"}, {123s, "2m3s"},
        {3600s, "1h0m0s"},  {1500ns, "1.5µs"},       {999ns, "999ns"},   {2s, "2s"},
        {-850ms, "-850ms"}, {3723500ms, "1h2m3.5s"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(durationShort(c.d), c.out);
}

TEST(Text, NumberTextShortestWithScientificOutsideRange) {
    struct Case {
        double v;
        std::string out;
    } cases[] = {
        {123456, "123456"},
        {12345.6, "12345.6"},
        {1234567, "1.234567e+06"},
        {1e6, "1e+06"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {-0.5, "-0.5"},
        {5, "5"},
        {1e21, "1e+21"},
        {0.1, "0.1"},
        {1.9, "1.9"},
        {-1e-7, "-1e-07"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(numberText(c.v), c.out) << c.v;
}

TEST(Text, DateTimeRoundTripsAndDropsTrailingZeros) {
    auto t = sys_days(2026y / 12 / 16) + 7h + 5min + 9s + 120ms;
    auto tp = system_clock::time_point(duration_cast<system_clock::duration>(t.time_since_epoch()));
    std::string s = dateTime(tp);
    // Local zone depends on the machine; the fraction and the round trip do not.
    EXPECT_NE(s.find(":09.12"), std::string::npos) << s;
    EXPECT_EQ(s.find(":09.120"), std::string::npos) << s;
    auto back = parseDateTime(s);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, tp);

    auto whole = system_clock::time_point(
        duration_cast<system_clock::duration>((sys_days(2026y / 1 / 2) + 3h).time_since_epoch()));
    EXPECT_EQ(dateTime(whole).find('.'), std::string::npos);
}

TEST(Text, ParseDateTimeOffsetsAndRefusals) {
    auto a = parseDateTime("2026-12-16T10:00:00+02:00");
    auto b = parseDateTime("2026-12-16T08:00:00Z");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    for (const char* bad :
         {"", "2026-12-16", "2026-12-16T08:00:00", "2026-13-01T00:00:00Z", "2026-12-16T08:00:00.Z",
          "2026-12-16T08:00:00Zjunk", "6330-12-16T10:00:00.5+01:00", "1600-01-01T00:00:00Z"})
        EXPECT_FALSE(parseDateTime(bad).has_value()) << bad;
    // The widest years a time point holds are still read.
    for (const char* edge : {"2261-12-31T23:59:59Z", "1678-01-01T00:00:00Z"})
        EXPECT_TRUE(parseDateTime(edge).has_value()) << edge;
}

TEST(Text, LogTimestampShape) {
    std::string s = logTimestamp(system_clock::now());
    ASSERT_EQ(s.size(), 19u);
    EXPECT_EQ(s[4], '/');
    EXPECT_EQ(s[7], '/');
    EXPECT_EQ(s[10], ' ');
    EXPECT_EQ(s[13], ':');
    EXPECT_EQ(s[16], ':');
}

TEST(Text, RandomHexIsLowercaseAndFresh) {
    std::string a = randomHex(24), b = randomHex(24);
    EXPECT_EQ(a.size(), 48u);
    EXPECT_EQ(randomHex(4).size(), 8u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, b);
}

TEST(Text, Base64StandardWithPadding) {
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    for (std::size_t n : {0u, 1u, 2u, 3u, 4u, 255u, 256u}) {
        auto enc = base64Encode(all.substr(0, n));
        EXPECT_EQ(enc.size() % 4, 0u);
        auto dec = base64Decode(enc);
        ASSERT_TRUE(dec.has_value()) << enc;
        EXPECT_EQ(*dec, all.substr(0, n));
    }
    EXPECT_EQ(base64Encode(std::string("\x1b\x70\x00\x19\xfa", 5)), "G3AAGfo=");
    EXPECT_EQ(*base64Decode("G3AA\r\nGfo="), std::string("\x1b\x70\x00\x19\xfa", 5));
    for (const char* bad : {"G3AAGfo", "G3AA*fo=", "G3=AGfo=", "====", "G3AAG===", "-_8="})
        EXPECT_FALSE(base64Decode(bad).has_value()) << bad;
}
