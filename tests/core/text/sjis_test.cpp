// Folding for searches and the Shift-JIS string routines; kana and
// alphanumeric folding checked against nkf.
#include "core/text/sjis.h"
#include "tests/core/nkf_helper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>
#include <cstring>

namespace kavo {
namespace {

using namespace texttest;

// nkf's output for each code, one code per line.
std::vector<std::string> nkf_each(const std::string& options, const std::vector<uint16_t>& codes)
{
    std::string in;
    for (uint16_t c : codes)
        in += code_bytes(c) + "\n";
    std::vector<std::string> out;
    auto text = run_nkf(options, in);
    if (!text)
        return out;
    std::size_t pos = 0;
    for (std::size_t lf; (lf = text->find('\n', pos)) != std::string::npos; pos = lf + 1)
        out.push_back(text->substr(pos, lf - pos));
    return out;
}

std::string fold_code(uint16_t c)
{
    uint16_t f = zen_to_han(c);
    if (f <= 0xFF)
        return std::string(1, static_cast<char>(f));
    return code_bytes(f);
}

TEST(SjisFold, KatakanaMatchNkfHalfWidth)
{
    // ヮ ヰ ヱ ヵ ヶ have no half-width form; nkf leaves them, the host takes
    // the nearest one.
    const std::array<uint16_t, 5> nearest{0x838E, 0x8390, 0x8391, 0x8395, 0x8396};
    std::vector<uint16_t> codes;
    for (uint16_t c = 0x8340; c <= 0x8396; ++c)
        if (c != 0x837F && std::find(nearest.begin(), nearest.end(), c) == nearest.end())
            codes.push_back(c);
    auto nkf = nkf_each("-Ss -Z4", codes);
    ASSERT_EQ(nkf.size(), codes.size());
    for (std::size_t i = 0; i < codes.size(); ++i)
        EXPECT_EQ(fold_code(codes[i]), nkf[i]) << std::hex << codes[i];
    EXPECT_EQ(zen_to_han(0x838E), 0xDC); // small WA -> WA
    EXPECT_EQ(zen_to_han(0x8390), 0xB2); // WI -> I
    EXPECT_EQ(zen_to_han(0x8391), 0xB4); // WE -> E
    EXPECT_EQ(zen_to_han(0x8395), 0xB6); // small KA -> KA
    EXPECT_EQ(zen_to_han(0x8396), 0xB9); // small KE -> KE
    EXPECT_EQ(zen_to_han(0x8394), 0xB3DE); // VU
}

TEST(SjisFold, HiraganaFoldLikeTheirKatakana)
{
    std::vector<uint16_t> codes;
    for (uint16_t h = 0x829F; h <= 0x82F1; ++h)
        codes.push_back(h);
    auto katakana = nkf_each("-Ss --katakana", codes);
    ASSERT_EQ(katakana.size(), codes.size());
    for (std::size_t i = 0; i < codes.size(); ++i) {
        uint16_t h = codes[i];
        const std::string& kata = katakana[i];
        ASSERT_EQ(kata.size(), 2u);
        uint16_t k = static_cast<uint16_t>(static_cast<unsigned char>(kata[0]) << 8
                                           | static_cast<unsigned char>(kata[1]));
        EXPECT_EQ(zen_to_han(h), zen_to_han(k)) << std::hex << h;
        EXPECT_LE(zen_to_han(h), 0xFFDF); // always a half-width form
    }
    // The same word in hiragana and katakana folds to the same text.
    std::string hira = "\x82\xa9\x82\xaa\x82\xdd";  // かがみ
    std::string kata = "\x83\x4a\x83\x4b\x83\x7e";  // カガミ
    EXPECT_EQ(str_fold(hira), str_fold(kata));
    EXPECT_EQ(str_fold(kata), "\xb6\xb6\xde\xd0");
}

TEST(SjisFold, LettersDigitsAndSymbols)
{
    std::vector<uint16_t> codes;
    for (uint16_t c = 0x824F; c <= 0x829A; ++c)
        if (sjis_defined(static_cast<unsigned char>(c >> 8), static_cast<unsigned char>(c & 0xFF)))
            codes.push_back(c);
    auto ascii = nkf_each("-Ss -Z0", codes);
    ASSERT_EQ(ascii.size(), codes.size());
    EXPECT_EQ(codes.size(), 62u);
    for (std::size_t i = 0; i < codes.size(); ++i) {
        ASSERT_EQ(ascii[i].size(), 1u);
        char expect = ascii[i][0] >= 'A' && ascii[i][0] <= 'Z' ? static_cast<char>(ascii[i][0] + 0x20) : ascii[i][0];
        EXPECT_EQ(fold_code(codes[i]), std::string(1, expect)) << std::hex << codes[i];
    }
    struct Case {
        uint16_t code, folded;
    };
    const Case table[] = {
        {0x8140, 0x20}, {0x8141, 0x2C}, {0x8145, 0x8145}, {0x814A, 0xDE}, {0x815B, 0x2D}, {0x815F, 0x5C},
        {0x8175, 0xA2}, {0x817D, 0x817D}, {0x8181, 0x3D}, {0x818F, 0x5C}, {0x8197, 0x40}, {0x8198, 0x8198},
        {0x889F, 0x889F}, {0x8740, 0x8740},
    };
    for (const Case& c : table)
        EXPECT_EQ(zen_to_han(c.code), c.folded) << std::hex << c.code;
}

TEST(SjisFold, StringFolding)
{
    EXPECT_EQ(str_fold("\x82\x60\x82\x61\x82\x62"), "abc"); // ＡＢＣ
    EXPECT_EQ(str_fold("Hello \x82\x50"), "hello 1");
    EXPECT_EQ(str_fold("\x88\x9f" "A"), "\x88\x9f" "a");     // kanji unchanged
    EXPECT_EQ(str_fold("ab\x82"), "ab\x82");                  // lead byte at the end
    EXPECT_EQ(str_fold("\xb1Z"), "\xb1z");                    // half-width kana unchanged
    // A trail byte in the capital-letter range is never lowered.
    EXPECT_EQ(str_fold("\x83\x41"), "\xb1");
    EXPECT_EQ(str_fold("\x95\x5a"), "\x95\x5a");
    // The in-place form gives the same result for every defined character.
    for (uint16_t c : all_defined()) {
        std::string s = "A" + code_bytes(c) + "z";
        std::array<char, 8> buf{};
        std::memcpy(buf.data(), s.data(), s.size());
        str_fold(buf);
        ASSERT_EQ(std::string(buf.data()), str_fold(s)) << std::hex << c;
    }
}

TEST(SjisStrings, StrstrStartsOnCharacterBoundaries)
{
    // 表 is 0x95 0x5C: its trail byte is a backslash.
    EXPECT_EQ(sjis_strstr("\x95\x5c", "\\"), std::string_view::npos);
    EXPECT_EQ(sjis_strstr("a\x95\x5c\\", "\\"), 3u);
    // 0x82 0xA0 0x82 0xA0: "\xa0\x82" occurs only across a boundary.
    EXPECT_EQ(sjis_strstr("\x82\xa0\x82\xa0", "\xa0\x82"), std::string_view::npos);
    EXPECT_EQ(sjis_strstr("xx\x82\xa0", "\x82\xa0"), 2u);
    EXPECT_EQ(sjis_strstr("abc", ""), std::string_view::npos);
    EXPECT_EQ(sjis_strstr("", "a"), std::string_view::npos);
    EXPECT_EQ(sjis_strstr("abc", "abcd"), std::string_view::npos);
}

TEST(SjisStrings, StrncpyNeverSplits)
{
    std::array<char, 4> four{};
    EXPECT_EQ(sjis_strncpy(four, "a\x82\xa0\x82\xa2"), 3u);
    EXPECT_STREQ(four.data(), "a\x82\xa0");
    std::array<char, 3> three{'x', 'x', 'x'};
    sjis_strncpy(three, "a\x82\xa0");
    EXPECT_STREQ(three.data(), "a");
    std::array<char, 1> one{'x'};
    EXPECT_EQ(sjis_strncpy(one, "abc"), 0u);
    EXPECT_EQ(one[0], '\0');
    std::array<char, 8> eight{};
    sjis_strncpy(eight, std::string_view("ab\0cd", 5));
    EXPECT_STREQ(eight.data(), "ab");
    EXPECT_EQ(sjis_strncpy(std::span<char>(), "abc"), 0u);
}

TEST(SjisStrings, InPlaceFormsStayInsideTheBuffer)
{
    // A full buffer without a terminator keeps whole characters only.
    std::array<char, 4> full{'A', 'b', '\x82', '\xa0'};
    str_fold(full);
    EXPECT_STREQ(full.data(), "ab");
    std::array<char, 4> cut{'a', '\x82', '\xa0', 'b'};
    str_cut_width(cut, 10);
    EXPECT_STREQ(cut.data(), "a\x82\xa0");
}

TEST(SjisStrings, CutWidth)
{
    std::string s(62, 'a');
    s += "\x82\xa0tail";
    std::string cut = s;
    str_cut_width(cut, 63);
    EXPECT_EQ(cut.size(), 62u); // the lead byte in column 63 goes too
    cut = s;
    str_cut_width(cut, 64);
    EXPECT_EQ(cut.size(), 64u);
    std::string tab = "a\tbcdefghij";
    str_cut_width(tab, 9);
    EXPECT_EQ(tab, "a\tb");
    char buf[] = "\x82\xa0\x82\xa0";
    str_cut_width(buf, 3);
    EXPECT_STREQ(buf, "\x82\xa0");
    std::string shortline = "abc";
    str_cut_width(shortline, 80);
    EXPECT_EQ(shortline, "abc");
    str_cut_width(shortline, 0);
    EXPECT_EQ(shortline, "");
}

TEST(SjisStrings, IsAscii)
{
    EXPECT_TRUE(str_is_ascii("Subject line ~"));
    EXPECT_TRUE(str_is_ascii(""));
    EXPECT_FALSE(str_is_ascii("tab\there"));
    EXPECT_FALSE(str_is_ascii("\x82\xa0"));
    EXPECT_FALSE(str_is_ascii("\x7f"));
}

} // namespace
TEST(SjisStrings, DropControlsKeepsDoubleByteCharactersWhole)
{
    struct Case {
        std::string_view in, out;
    };
    const Case cases[] = {
        {"\x1b[2Jhi\a", "[2Jhi"},
        {"a\x7f\tb\r\n", "ab"},
        // A trail byte in 0x40-0x7E or 0x80-0xFC stays with its lead byte.
        {"\x8a\xc7\x97\x9d", "\x8a\xc7\x97\x9d"},
        {"\x8e\x7c\x82\xc2", "\x8e\x7c\x82\xc2"},
        // A lead byte before a control byte stays alone; the control goes.
        {"\x8a\x1b", "\x8a"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sjis_drop_controls(c.in), c.out) << c.in;
}

} // namespace kavo
