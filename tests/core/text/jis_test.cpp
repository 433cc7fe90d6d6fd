// Shift-JIS <-> ISO-2022-JP conversion, checked against glibc iconv and nkf
// over every defined character.
#include "core/text/jis.h"
#include "core/text/sjis.h"
#include "tests/core/nkf_helper.h"

#include <gtest/gtest.h>

namespace kavo {
namespace {

using namespace texttest;

// Every defined character, 40 to a line, with an ASCII byte now and then so
// that the escape sequences change often.
std::string all_characters_text()
{
    std::string s;
    int n = 0;
    for (uint16_t c : all_defined()) {
        s += code_bytes(c);
        if (++n % 40 == 0)
            s += "\n";
        else if (n % 7 == 0)
            s += "x";
    }
    s += "\n";
    return s;
}

TEST(JisCodes, DefinedSetIsExactlyWhatIconvDecodes)
{
    int ours = 0;
    int differ = 0;
    for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
        if (lead >= 0xA0 && lead <= 0xDF)
            continue;
        for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
            std::string pair{static_cast<char>(lead), static_cast<char>(trail)};
            bool defined = sjis_defined(static_cast<unsigned char>(lead), static_cast<unsigned char>(trail));
            bool iconv_ok = run_iconv("UTF-8", "SHIFT_JIS", pair).has_value();
            ours += defined;
            if (defined != iconv_ok && ++differ < 10)
                ADD_FAILURE() << std::hex << lead << " " << trail << " ours " << defined;
        }
    }
    EXPECT_EQ(ours, 6879);
    EXPECT_EQ(differ, 0);
}

TEST(JisCodes, CodePage932SetIsWhatIconvDecodes)
{
    // The table of code page 932 characters against glibc's own converter.
    int ours = 0;
    int differ = 0;
    for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
        for (unsigned trail = 0x00; trail <= 0xFF; ++trail) {
            const auto l = static_cast<unsigned char>(lead);
            const auto t = static_cast<unsigned char>(trail);
            const bool by_iconv =
                sjis_lead(l) && sjis_trail(t) &&
                run_iconv("UTF-8", "CP932", std::string{static_cast<char>(l), static_cast<char>(t)}).has_value();
            const bool defined = cp932_defined(l, t);
            ours += defined;
            if (defined != by_iconv && ++differ < 10)
                ADD_FAILURE() << std::hex << lead << " " << trail << " ours " << defined;
            // Typed input with checkcode keeps JIS X 0208 only; without it,
            // code page 932.
            EXPECT_EQ(sjis_input_defined(l, t, true), sjis_defined(l, t));
            EXPECT_EQ(sjis_input_defined(l, t, false), defined);
        }
    }
    EXPECT_EQ(ours, 9604); // 7724 characters and 1880 user-defined ones
    EXPECT_EQ(differ, 0);
}

TEST(JisCodes, DefinedEdgeCases)
{
    EXPECT_TRUE(sjis_defined(0x88, 0x9F));  // first level-1 kanji
    EXPECT_FALSE(sjis_defined(0x87, 0x40)); // NEC special, not JIS X 0208
    EXPECT_TRUE(sjis_defined(0xEA, 0xA4));  // last level-2 kanji
    EXPECT_FALSE(sjis_defined(0xEA, 0xA5));
    for (unsigned t = 0; t <= 0xFF; ++t) {
        EXPECT_FALSE(sjis_defined(0xF0, static_cast<unsigned char>(t)));
        EXPECT_FALSE(sjis_defined(0xA5, static_cast<unsigned char>(t)));
        EXPECT_FALSE(sjis_defined(0x41, static_cast<unsigned char>(t)));
    }
    EXPECT_FALSE(sjis_defined(0x81, 0x3F));
    EXPECT_FALSE(sjis_defined(0x81, 0x7F));
}

TEST(JisCodes, CharacterArithmeticMatchesIconvForEveryCharacter)
{
    for (uint16_t c : all_defined()) {
        auto jis = run_iconv("ISO-2022-JP", "SHIFT_JIS", code_bytes(c));
        ASSERT_TRUE(jis.has_value()) << std::hex << c;
        ASSERT_EQ(jis->size(), 8u);
        uint16_t expect = static_cast<uint16_t>(static_cast<unsigned char>((*jis)[3]) << 8
                                                | static_cast<unsigned char>((*jis)[4]));
        ASSERT_EQ(sjis_to_jis_char(c), expect) << std::hex << c;
        ASSERT_EQ(jis_to_sjis_char(expect), c) << std::hex << c;
    }
}

TEST(JisCodes, TextConversionMatchesIconvBothWays)
{
    std::string sjis = all_characters_text();
    std::string jis = sjis_to_jis(sjis);
    auto by_iconv = run_iconv("ISO-2022-JP", "SHIFT_JIS", sjis);
    ASSERT_TRUE(by_iconv.has_value());
    EXPECT_EQ(jis, *by_iconv);
    auto back = run_iconv("SHIFT_JIS", "ISO-2022-JP", jis);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, sjis);
    EXPECT_EQ(jis_to_sjis(*by_iconv), sjis);
}

TEST(JisCodes, TextConversionMatchesNkfBothWays)
{
    std::string sjis = all_characters_text();
    std::string jis = sjis_to_jis(sjis);
    auto by_nkf = run_nkf("-Sj", sjis);
    ASSERT_TRUE(by_nkf.has_value()) << "nkf not runnable";
    EXPECT_EQ(jis, *by_nkf);
    auto back = run_nkf("-Js", jis);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, sjis);
    EXPECT_EQ(jis_to_sjis(*by_nkf), sjis);
}

TEST(JisCodes, EscapesAroundDoubleByteRuns)
{
    EXPECT_EQ(sjis_to_jis("a\x82\xa0" "b"), "a\x1b$B\x24\x22\x1b(Bb");
    EXPECT_EQ(sjis_to_jis("\x82\xa0"), "\x1b$B\x24\x22\x1b(B");
    EXPECT_EQ(sjis_to_jis("plain"), "plain");
    EXPECT_EQ(sjis_to_jis(""), "");
    // Half-width katakana stay 8-bit single bytes.
    EXPECT_EQ(sjis_to_jis("\xb1\x82\xa0\xb2"), "\xb1\x1b$B\x24\x22\x1b(B\xb2");
}

TEST(JisCodes, MalformedShiftJisIsNeverSplitOrOverread)
{
    // A lead byte at the end, or before a byte that cannot be a trail byte,
    // is copied as a single byte.
    EXPECT_EQ(sjis_to_jis("a\x82"), "a\x82");
    EXPECT_EQ(sjis_to_jis(std::string("\x82\x0a", 2)), "\x82\x0a");
    EXPECT_EQ(sjis_to_jis(std::string("\x82\xa0\x82", 3)), "\x1b$B\x24\x22\x1b(B\x82");
}

TEST(JisCodes, HalfWidthKatakanaInEverySingleByteForm)
{
    // "ｶﾀｶﾅ" is 0xB6 0xC0 0xB6 0xC5 in Shift-JIS, "6@6E" in 7-bit JIS X 0201.
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"\x1b(I6@6E\x1b(B ok", "\xb6\xc0\xb6\xc5 ok"},
        {"\x1b$BF|\x1b(I6@\x1b$BK\\\x1b(B", "\x93\xfa\xb6\xc0\x96\x7b"}, // between kanji runs
        {"\x1b(I!_`~\x1b(B", "\xa1\xdf`~"},           // only 0x21-0x5F are katakana
        {"\x1b(Jyen\\\x1b(B", "yen\\"},                  // JIS X 0201 roman reads as ASCII
        {"a\x0e" "6@\x0f" "6@", "a\xb6\xc0" "6@"},          // SO ... SI
        {"\x0e" "6@\n6@", "\xb6\xc0\n6@"},                   // SO ends at the line end
        {"\x0e" "6\x1b(B6", "\xb6" "6"},                   // and at an escape sequence
    };
    for (const Case& c : cases)
        EXPECT_EQ(jis_to_sjis(c.in), c.out) << c.in;
}

TEST(JisCodes, MalformedJisDecodesSafely)
{
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"\x1b", ""},                                  // lone ESC at the end
        {"\x1b$", "$"},                                // cut escape: the ESC is dropped
        {"a\x1b" "b", "ab"},                           // stray ESC
        {"\x1b$B\x24", "\x24"},                        // odd byte in two-byte mode
        {"\x1b$B\x24\x22\x24", "\x82\xa0\x24"},
        {"\x1b$B\x24\n\x22", "\x24\n\x22"},            // control byte inside a pair
        {"\x1b$B\x24\x22\x1b(Bz", "\x82\xa0z"},
        {"\x1b$B\x24\x22z", "\x82\xa0z"},              // no return escape: 'z' stays ASCII
        {"\x1b(\x01q", "(\x01q"},                      // ESC ( needs a byte above 0x20
    };
    for (const Case& c : cases)
        EXPECT_EQ(jis_to_sjis(c.in), c.out) << c.in;
    // No input makes an ESC reach the output.
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; b += 7) {
            std::string in{'\x1b', static_cast<char>(a), static_cast<char>(b), '\x1b'};
            EXPECT_EQ(jis_to_sjis(in).find('\x1b'), std::string::npos);
        }
}

} // namespace
} // namespace kavo
