// The formatting engine: flags, widths, conversions, argument mismatches and
// the bounded buffer variant.
#include "core/text/formatter.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdint>
#include <string>

namespace kavo {
namespace {

struct Case {
    std::string got;
    std::string want;
};

TEST(Formatter, FlagsWidthsAndConversions)
{
    const Case cases[] = {
        {str_format("%05d", -42), "-0042"},
        {str_format("%5d", -42), "  -42"},
        {str_format("%-5d|", 42), "42   |"},
        {str_format("%+03ld%02ld", 9, 0), "+0900"},
        {str_format("%+03ld%02ld", -5, 0), "-0500"},
        {str_format("%,10ld", 1234567), " 1,234,567"},
        {str_format("%,d", -1234), "-1,234"},
        {str_format("%,d", 123), "123"},
        {str_format("%,d", INT_MIN), "-2,147,483,648"},
        {str_format("%+d %+d", 0, -1), "+0 -1"},
        {str_format("%*s|", -6, "ab"), "ab    |"},
        {str_format("%*s|", 4, "ab"), "  ab|"},
        {str_format("%s", static_cast<const char*>(nullptr)), "(null)"},
        {str_format("%5k%d", 7, 8), "8"},
        {str_format("%.2d", 5), "2d"},
        {str_format("100%%"), "100%"},
        {str_format("ab%"), "ab"},
        {str_format("ab%-5"), "ab"},
        {str_format("%u", -1), "4294967295"},
        {str_format("%o %x %X", 8, 255, 255), "10 ff FF"},
        {str_format("%08X", 0xBEEFu), "0000BEEF"},
        {str_format("%c%c", 'o', 0x4B), "oK"},
        {str_format("%3c|", 'z'), "  z|"},
        {str_format("%-4s|", "ab"), "ab  |"},
        {str_format("%04s", "ab"), "00ab"},
        {str_format("%-05d|", 3), "3    |"}, // left padding is always blanks
        {str_format("% #d|%hd", 5, 6), "5|6"},
        {str_format("%3q|%d", 1, 2), "   |2"},        // unknown conversion: padding only
        {str_format("%ld", int64_t{0x100000005}), "5"}, // low 32-bit word
        {str_format("%d", 4000000000u), "-294967296"},
        {str_format("%2s", "abcdef"), "abcdef"}, // never cut to the width
        {str_format("%5%"), "    %"},
        {str_format("a\0b"), "a"}, // a NUL in the format ends it
        {str_format("%s", std::string("str")), "str"},
        {str_format("%s", std::string_view("view")), "view"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.want);
}

TEST(Formatter, FixedFieldsStopAtTheirEnd)
{
    char field[4] = {'a', 'b', 'c', 'd'}; // full, no NUL
    std::array<char, 5> arr{'x', 'y', '\0', 'z', '\0'};
    EXPECT_EQ(str_format("%s|%s", field, arr), "abcd|xy");
}

TEST(Formatter, MismatchedAndMissingArgumentsNeverCrash)
{
    EXPECT_EQ(str_format("%d %s %x"), "0  0");
    EXPECT_EQ(str_format("%d", "text"), "0");        // a string read as a word
    EXPECT_EQ(str_format("[%s]", 42), "[]");         // a word read as a string
    EXPECT_EQ(str_format("%*d|", "w", 1), "1|");     // a string as the width reads 0
    EXPECT_EQ(str_format("%s%s%s%s", "a"), "a");
    EXPECT_EQ(str_format("%ls", "text"), "text");    // 'l' took the string itself
}

TEST(Formatter, HugeWidthsAreBounded)
{
    EXPECT_EQ(str_format("%99999999999d", 1).size(), static_cast<std::size_t>(fmt_max_width));
    EXPECT_EQ(str_format("%*d", INT_MIN, 1).size(), static_cast<std::size_t>(fmt_max_width));
    EXPECT_EQ(str_format("%*d", INT_MAX, 1).size(), static_cast<std::size_t>(fmt_max_width));
}

TEST(Formatter, BoundedBufferCutsAtCharacterBoundaries)
{
    std::array<char, 6> buf{};
    EXPECT_EQ(str_printf(buf, "%s", "abc"), 0);
    EXPECT_STREQ(buf.data(), "abc");

    EXPECT_EQ(str_printf(buf, "%d", 12345), 0); // exactly fills
    EXPECT_STREQ(buf.data(), "12345");

    EXPECT_EQ(str_printf(buf, "%d", 123456), 1);
    EXPECT_STREQ(buf.data(), "12345");

    // "a" then two double-byte characters: the second would straddle the end.
    std::array<char, 5> buf5{};
    EXPECT_EQ(str_printf(buf5, "a%s", "\x93\xfa\x96\x7b"), 1);
    EXPECT_STREQ(buf5.data(), "a\x93\xfa");
    EXPECT_EQ(str_printf(buf, "a%s", "\x93\xfa\x96\x7b"), 0);
    EXPECT_EQ(str_printf(buf5, "%s", "ab\x93\xfa"), 0);
    EXPECT_STREQ(buf5.data(), "ab\x93\xfa");
    EXPECT_EQ(str_printf(buf5, "%s", "abc\x93\xfa"), 1);
    EXPECT_STREQ(buf5.data(), "abc");

    char one[1] = {'z'};
    EXPECT_EQ(str_printf(one, "abc"), 1);
    EXPECT_EQ(one[0], '\0');
    EXPECT_EQ(str_printf(std::span<char>(), "abc"), 1);
}

} // namespace
} // namespace kavo
