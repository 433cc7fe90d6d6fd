// The keyword reader engine: value conversions, line splitting and the pass
// over a file that collects every error.
#include "core/defs/keyword_reader.h"

#include <gtest/gtest.h>

#include <array>

namespace kavo {
namespace {

TEST(KeywordReader, Numbers)
{
    struct Case {
        std::string_view in;
        int want;
    };
    // Blanks and tabs in front are skipped, then digits are read up to the first other byte, so
    // "12abc" gives 12. A sign is not a digit, so "-5" and "+5" hold no number. 999999999 still
    // passes, 1000000000 does not.
    const Case cases[] = {
        {"0", 0},           {"42", 42},         {" \t 17", 17},     {"12abc", 12},
        {"999999999", 999'999'999}, {"1000000000", kw_none}, {"", kw_none}, {"-5", kw_none},
        {"+5", kw_none},    {"x1", kw_none},    {"0007", 7},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kw_number(c.in), c.want) << c.in;
}

TEST(KeywordReader, YesNoAndLetters)
{
    int v = -9;
    // The return code tells success (0) or refusal (1), and the value comes back through v. The
    // first letter decides, in either case.
    EXPECT_EQ(kw_yesno("y", v), 0);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(kw_yesno("No thanks", v), 0);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(kw_yesno("X", v), 1);
    EXPECT_EQ(kw_yesno("", v), 1);
    const std::array<std::pair<char, int>, 3> t{{{'C', 2}, {'N', 0}, {'Y', 1}}};
    EXPECT_EQ(kw_letter("c", t, v), 0);
    EXPECT_EQ(v, 2);
    EXPECT_EQ(kw_letter("Q", t, v), 1);
}

TEST(KeywordReader, StringsAndEscapes)
{
    struct Case {
        std::string_view in;
        std::size_t max;
        bool add_cr;
        int rc;
        std::string_view want;
    };
    // A raw CR or LF ends the value. \x takes up to two hex digits, so \x4G is byte 0x04 and then
    // G, while \x00 and \x without digits both give '^'. An unknown escape or a text over max is
    // refused, not cut: two \n make two bytes against a limit of 1.
    const Case cases[] = {
        {"plain text here\n", 80, false, 0, "plain text here"},
        {"a\\\\b\\nc\\rd", 80, false, 0, "a\\b\nc\rd"},
        {"AT\\x41\\x7e", 80, false, 0, "ATA~"},
        {"\\x00z", 80, false, 0, "^z"},
        {"\\x", 80, false, 0, "^"},
        {"\\x4G", 80, false, 0, "\x04G"},
        {"stop\\", 80, false, 0, "stop"},
        {"stop\\\r\n", 80, true, 0, "stop"},        // trailing backslash: no CR added
        {"ATZ\n", 80, true, 0, "ATZ\r"},
        {"ATZ", 80, true, 0, "ATZ\r"},              // last line without line end
        {"cut\rrest", 80, false, 0, "cut"},
        {"bad\\q", 80, false, 1, ""},
        {"123456789", 9, false, 0, "123456789"},
        {"1234567890", 9, false, 1, ""},
        {"\\n\\n", 1, false, 1, ""},
        // 0x95 0x5C is one character: its second byte is no escape.
        {"\x95\x5cn", 80, false, 0, "\x95\x5cn"},
        {"\x95\x5c", 80, true, 0, "\x95\x5c\r"},
    };
    for (const auto& c : cases) {
        std::string out = "old";
        int rc = kw_string(out, c.in, c.max, c.add_cr);
        EXPECT_EQ(rc, c.rc) << c.in;
        if (rc == 0) {
            EXPECT_EQ(out, c.want) << c.in;
        }
    }
}

TEST(KeywordReader, Lists)
{
    std::vector<int> v;
    EXPECT_EQ(kw_list("10 20\t30", 10, v), 0);
    EXPECT_EQ(v, (std::vector<int>{10, 20, 30}));
    EXPECT_EQ(kw_list("1 2 x 4", 10, v), 0); // the list ends at a word that is no number
    EXPECT_EQ(v, (std::vector<int>{1, 2}));
    EXPECT_EQ(kw_list("1 2 3 4", 2, v), 0); // numbers after the last one needed are ignored
    EXPECT_EQ(v, (std::vector<int>{1, 2}));
    EXPECT_EQ(kw_list("x", 10, v), 1);
    EXPECT_EQ(kw_list("", 10, v), 1);
    // A word that is no number ends the list, but a number that is too large fails all of it, even
    // after a good 1.
    EXPECT_EQ(kw_list("1 9999999999", 10, v), 1);
}

TEST(KeywordReader, LineSplitterLineEndsAndLongLines)
{
    std::string text = "a\r\nbb\ncc";
    LineSplitter s(text, 255);
    LineSplitter::Piece p;
    ASSERT_TRUE(s.next(p));
    EXPECT_EQ(p.text, "a");
    EXPECT_TRUE(p.eol);
    ASSERT_TRUE(s.next(p));
    EXPECT_EQ(p.text, "bb");
    ASSERT_TRUE(s.next(p));
    EXPECT_EQ(p.text, "cc");
    EXPECT_FALSE(p.eol);
    EXPECT_FALSE(s.next(p));

    std::string long_line(300, 'x');
    long_line += "\n";
    // The 300 bytes come out as pieces of 255 and 45, and only the second carries the line end.
    LineSplitter l(long_line, 255);
    ASSERT_TRUE(l.next(p));
    EXPECT_EQ(p.text.size(), 255u);
    EXPECT_FALSE(p.eol);
    ASSERT_TRUE(l.next(p));
    EXPECT_EQ(p.text.size(), 45u);
    EXPECT_TRUE(p.eol);

    // The length 9 is needed because the constructor would otherwise stop at the NUL. The splitter
    // cuts the piece there, and "cd" is dropped up to the line end instead of coming back as a
    // piece.
    std::string with_nul("ab\0cd\nef\n", 9);
    LineSplitter n(with_nul, 255);
    ASSERT_TRUE(n.next(p));
    EXPECT_EQ(p.text, "ab");
    EXPECT_FALSE(p.eol);
    ASSERT_TRUE(n.next(p));
    EXPECT_EQ(p.text, "ef");
}

struct Fixture {
    int num = 0;
    std::string str;
    std::vector<KeywordRule> table()
    {
        // The rules capture this, so the Fixture must outlive the table and stay where it is.
        return {
            {"number", [this](std::string_view v, bool) {
                 int n = kw_number(v);
                 if (n == kw_none)
                     return false;
                 num = n;
                 return true;
             }},
            {"text", [this](std::string_view v, bool) { return kw_string(str, v, 20, false) == 0; }},
        };
    }
};

TEST(KeywordReader, ReadsFileAndCollectsEveryError)
{
    Fixture f;
    auto t = f.table();
    // The comment, the empty line and the line starting with a tab are skipped. Keywords match in
    // either case, and the last line needs no line end.
    KeywordErrors r = read_keywords("# comment\n\n\tindented\nNUMBER 5\r\nnumber 7\ntext  hello world", t, false);
    EXPECT_FALSE(r.failed());
    EXPECT_EQ(f.num, 7); // given twice: the later value
    EXPECT_EQ(f.str, "hello world");

    Fixture g;
    auto t2 = g.table();
    r = read_keywords("bogus 1\nnumber x\n text leading blank\n", t2, false);
    // Three bad lines give four errors: the leading blank hides the keyword text, so it also
    // counts as never defined. number had a bad value but is not reported a second time.
    ASSERT_EQ(r.errors.size(), 4u);
    EXPECT_EQ(r.errors[0], "\nERROR>>bogus 1\n\n");
    EXPECT_EQ(r.errors[1], "\nERROR>>number x\n\n");
    EXPECT_EQ(r.errors[2], "\nERROR>> text leading blank\n\n");
    EXPECT_EQ(r.errors[3], "text is not defined.\n");

    // Unknown keywords pass when the file allows them.
    Fixture h;
    auto t3 = h.table();
    r = read_keywords("bogus 1\nnumber 1\ntext\n", t3, true);
    EXPECT_FALSE(r.failed());
    EXPECT_EQ(h.str, ""); // a line end right after the keyword: an empty value
}

TEST(KeywordReader, KeywordAtEndOfFileWithoutValue)
{
    Fixture f;
    auto t = f.table();
    // With no line end after it, the bare keyword is an error; followed by one, as at the end of
    // the test above, it has an empty value.
    KeywordErrors r = read_keywords("number 1\ntext", t, false);
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0], "\nERROR>>text\n");
    EXPECT_EQ(keyword_index("TEXT value", t), 1);
    // 2 is the size of the table and means not found.
    EXPECT_EQ(keyword_index("nothing", t), 2);
}

} // namespace
} // namespace kavo
