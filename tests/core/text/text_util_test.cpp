// Command words, numbers, bounded copies, line reading from descriptors and
// checked writes.
#include "core/text/text_util.h"
#include "tests/core/nkf_helper.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <unistd.h>

namespace kavo {
namespace {

using texttest::TempDir;

// Checks the text helpers by exact results: returned offsets and counts as well as the text left
// in the buffer. Many inputs hold double-byte characters such as 82 A0 and 95 5C, whose second
// byte may equal a backslash, so a helper that looks at single bytes fails. The line reading tests
// write a file through open_file and own the descriptor it returns. The file offset of that
// descriptor carries from one fd_gets call to the next, so the order of the calls matters.
int open_file(const std::filesystem::path& p, const std::string& content)
{
    texttest::write_file(p, content);
    return ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
}

TEST(TextUtil, SkipTokenAndNumbers)
{
    // From a word the pointer moves to the blank behind it, from blanks to the next word, so two
    // calls reach the d at offset 5. A line feed is not skipped as a blank: t + 2 is the LF
    // itself.
    const char* s = "abc  def";
    EXPECT_EQ(skip_token(s), s + 3);
    EXPECT_EQ(skip_token(s + 3), s + 5);
    const char* t = "  \nx";
    EXPECT_EQ(skip_token(t), t + 2);
    EXPECT_EQ(skip_token(""), nullptr);
    EXPECT_EQ(skip_token(static_cast<const char*>(nullptr)), nullptr);

    struct Case {
        const char* text;
        long value;
    };
    // Leading blanks and tabs are skipped and reading ends at the first other character. Nine
    // nines still pass, while 1000000000 and longer numbers give -1, as does text without a
    // leading digit.
    const Case cases[] = {
        {" 42abc", 42}, {"1000000000", -1}, {"", -1}, {"999999999", 999999999}, {"\t\t7", 7},
        {"x1", -1}, {"-5", -1}, {"0", 0}, {"99999999999999999999999", -1}, {"  ", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(str_to_num(c.text), c.value) << c.text;
    EXPECT_EQ(str_to_num(static_cast<const char*>(nullptr)), -1);
}

TEST(TextUtil, BlanksBinaryAndSearch)
{
    char s[] = " a b\tc\x01\x82\xa0 ";
    str_remove_blanks(s);
    EXPECT_STREQ(s, "abc\x82\xa0");
    std::string str = "x y\x7f";
    str_remove_blanks(str);
    EXPECT_EQ(str, "xy\x7f");

    EXPECT_FALSE(has_binary_chars("text\r\n\t\x07\x08\x1a\x1b\x82\xa0"));
    // The explicit length 3 keeps the NUL inside the view; a plain literal would end at the a.
    EXPECT_TRUE(has_binary_chars(std::string_view("a\0b", 3)));
    EXPECT_TRUE(has_binary_chars("\x01"));
    EXPECT_TRUE(has_binary_chars("\x1f"));

    EXPECT_EQ(str_find("abcabc", "ca"), 2u);
    // An empty search text is never found, unlike std::string_view::find, which would return 0.
    EXPECT_EQ(str_find("abc", ""), std::string_view::npos);
    EXPECT_EQ(str_find("abc", "x"), std::string_view::npos);
}

TEST(TextUtil, BoundedCopies)
{
    std::array<char, 16> dst{};
    EXPECT_EQ(str_copy_until(dst, "name:value", 80, ':'), 0);
    EXPECT_STREQ(dst.data(), "name");
    str_copy_until(dst, "abcdef", 3, ':');
    EXPECT_STREQ(dst.data(), "abc");
    // Three bytes would take 82 without its trail byte A0, so the copy ends after two.
    str_copy_until(dst, "ab\x82\xa0", 3, ':');
    EXPECT_STREQ(dst.data(), "ab"); // never half a character
    std::array<char, 4> four{};
    // The array is the tighter bound here: four bytes hold three characters and the NUL, whatever
    // the limit of 80 allows.
    str_copy_until(four, "abcdef", 80, ':');
    EXPECT_STREQ(four.data(), "abc");
    // A stop byte that is the trail byte of a character does not stop.
    str_copy_until(dst, "\x95\x5c\\x", 80, '\\');
    EXPECT_STREQ(dst.data(), "\x95\x5c");

    std::string_view src = "a\\\"b\"rest";
    std::size_t at = str_copy_unescape(dst, src, 80, '"');
    EXPECT_STREQ(dst.data(), "a\"b");
    // The result is an offset in the source, not the copied length: three characters are stored,
    // but the closing quote stands at 4 because the backslash counts.
    EXPECT_EQ(at, 4u);
    at = str_copy_unescape(dst, "\x95\x5c\"", 80, '"');
    EXPECT_STREQ(dst.data(), "\x95\x5c");
    // The 5C belongs to the character before the quote, so it escapes nothing and the quote ends
    // the copy.
    EXPECT_EQ(at, 2u);
    at = str_copy_unescape(four, "abcdef", 80, '"');
    EXPECT_STREQ(four.data(), "abc");
    EXPECT_EQ(at, 3u);
    at = str_copy_unescape(dst, "ab\\", 80, '"'); // a backslash at the end stays
    EXPECT_STREQ(dst.data(), "ab\\");
    EXPECT_EQ(at, 3u);

    EXPECT_EQ(str_find_unescaped("a\\;b;c", ';'), 4u);
    EXPECT_EQ(str_find_unescaped("\x95\x5c;", ';'), 2u);
    // A missing stop byte gives the length of the text, not npos as str_find does.
    EXPECT_EQ(str_find_unescaped("abc", ';'), 3u);
    EXPECT_EQ(str_find_unescaped("a\\", ';'), 2u);
}

TEST(TextUtil, ChopAndCutLine)
{
    char a[] = "line\r\n\r\n";
    EXPECT_EQ(chop_crlf(a), 4);
    EXPECT_STREQ(a, "line");
    char b[] = "word \t ";
    EXPECT_EQ(chop_blanks(b), 3);
    EXPECT_STREQ(b, "word");
    std::string c = "x\n";
    EXPECT_EQ(chop_crlf(c), 1);
    EXPECT_EQ(chop_blanks(c), 0);

    char d[16] = "ab\r\ncd";
    // Counts the source bytes used, a b CR LF, although only three characters remain. The cd
    // behind the line is cut off.
    EXPECT_EQ(cut_line(d, false), 4u);
    EXPECT_STREQ(d, "ab\n");
    char e[16] = "ab\r\ncd";
    EXPECT_EQ(cut_line(e, true), 4u);
    EXPECT_STREQ(e, "ab");
    char f[16] = "abc\r";
    EXPECT_EQ(cut_line(f, false), 4u);
    EXPECT_STREQ(f, "abc\n");
    char g[4] = {'a', 'b', 'c', 'd'}; // no terminator, no room for an LF
    cut_line(g, false);
    EXPECT_STREQ(g, "abc");
}

TEST(FdGets, LinesCrLfAndLastLine)
{
    TempDir dir;
    int fd = open_file(dir.path() / "t.txt", "one\r\ntwo\n\nthree");
    ASSERT_GE(fd, 0);
    std::array<char, 512> buf{};
    EXPECT_EQ(fd_gets(fd, buf, false), 5u);
    EXPECT_STREQ(buf.data(), "one\n");
    // The LF is dropped from the buffer but still counted.
    EXPECT_EQ(fd_gets(fd, buf, true), 4u);
    EXPECT_STREQ(buf.data(), "two");
    // An empty line counts its LF, which leaves 0 free to mean the end of the file.
    EXPECT_EQ(fd_gets(fd, buf, false), 1u);
    EXPECT_STREQ(buf.data(), "\n");
    EXPECT_EQ(fd_gets(fd, buf, false), 5u);
    EXPECT_STREQ(buf.data(), "three\n");
    EXPECT_EQ(fd_gets(fd, buf, false), 0u);
    EXPECT_STREQ(buf.data(), "");
    ::close(fd);
}

TEST(FdGets, LongLinesAreContinuedWithoutSplittingCharacters)
{
    TempDir dir;
    int fd = open_file(dir.path() / "t.txt", "abcdefghij\nabcde\x82\xa0xyz\n");
    ASSERT_GE(fd, 0);
    std::array<char, 8> buf{};
    // Eight bytes leave room for six characters, the added LF and the NUL; ghij and the real LF
    // wait for the next call.
    EXPECT_EQ(fd_gets(fd, buf, false), 6u);
    EXPECT_STREQ(buf.data(), "abcdef\n");
    EXPECT_EQ(fd_gets(fd, buf, false), 5u);
    EXPECT_STREQ(buf.data(), "ghij\n");
    // The sixth byte would be the lead 82 without its trail, so it is left for the next call.
    EXPECT_EQ(fd_gets(fd, buf, false), 5u);
    EXPECT_STREQ(buf.data(), "abcde\n");
    EXPECT_EQ(fd_gets(fd, buf, false), 6u);
    EXPECT_STREQ(buf.data(), "\x82\xa0xyz\n");
    EXPECT_EQ(fd_gets(fd, buf, false), 0u);
    ::close(fd);
}

TEST(FdGets, NoByteLostForAnyBufferSize)
{
    std::mt19937 rng(7);
    std::string content;
    for (int i = 0; i < 3000; ++i) {
        switch (rng() % 6) {
        case 0: content += "\r\n"; break;
        case 1: content += "\n"; break;
        case 2: content += "\x82\xa0"; break;
        case 3: content += "\x95\x5c"; break;
        default: content.push_back(static_cast<char>('a' + rng() % 26));
        }
    }
    TempDir dir;
    for (std::size_t size : {3u, 4u, 5u, 7u, 16u, 100u, 512u}) {
        int fd = open_file(dir.path() / "t.txt", content);
        ASSERT_GE(fd, 0);
        std::vector<char> buf(size);
        std::size_t total = 0;
        while (std::size_t used = fd_gets(fd, buf, true)) {
            // The counts include the CR and LF bytes that are dropped from the buffer, so they
            // must add up to the file size.
            total += used;
            std::string_view line(buf.data());
            ASSERT_LT(line.size(), size);
            for (std::size_t i = 0; i < line.size(); ++i) { // characters arrive whole
                // Size 3 is exempt because a double-byte character, an LF and a NUL need four
                // bytes. The extra ++i steps over the trail byte, so it is not taken for a lead.
                if (sjis_lead(static_cast<unsigned char>(line[i])) && size > 3) {
                    ASSERT_LT(++i, line.size()) << size;
                }
            }
        }
        EXPECT_EQ(total, content.size()) << size;
        ::close(fd);
    }
}

TEST(TextUtil, CheckedWritesAndReads)
{
    TempDir dir;
    auto path = dir.path() / "w.bin";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write_checked(fd, "hello"), 0);
    ::lseek(fd, 0, SEEK_SET);
    std::array<char, 5> in{};
    EXPECT_EQ(read_checked(fd, in.data(), 5), 0);
    EXPECT_EQ(std::string(in.data(), 5), "hello");
    // A short read at the end of the file is reported as a failure too.
    EXPECT_EQ(read_checked(fd, in.data(), 1), 1); // at the end
    ::close(fd);
    EXPECT_EQ(write_checked(-1, "x"), 1);
    EXPECT_EQ(read_checked(-1, in.data(), 1), 1);
    EXPECT_EQ(fputs_checked("x", nullptr), 1);
    std::FILE* ro = std::fopen(path.c_str(), "r");
    ASSERT_NE(ro, nullptr);
    EXPECT_NE(fputs_checked(std::string(10000, 'x'), ro) + std::fflush(ro), 0);
    std::fclose(ro);
}

} // namespace
} // namespace kavo
