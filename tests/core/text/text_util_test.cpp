// Command words, numbers, bounded copies, line reading from descriptors and
// the output of stored texts.
#include "core/base/config.h"
#include "core/base/task.h"
#include "core/text/text_util.h"
#include "tests/core/nkf_helper.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <random>
#include <unistd.h>

namespace kavo {
namespace {

using texttest::TempDir;

std::string screen; // what the test line's driver was given

// A line record of its own for the test, current while the object lives;
// its driver collects the output in `screen`.
class TestLine {
public:
    TestLine() : task_(std::make_unique<TASK>()), saved_(cur_task)
    {
        task_->in_use = 1;
        task_->echo_on = 1;
        task_->kind = LINE_NET;
        task_->drv_ops.putc = [](int c) {
            screen.push_back(static_cast<char>(c));
            return 0;
        };
        task_->drv_ops.carrier = [] { return 1; };
        cur_task = task_.get();
        screen.clear();
    }
    ~TestLine() { cur_task = saved_; }
    TASK& task() { return *task_; }

private:
    std::unique_ptr<TASK> task_;
    TASK* saved_;
};

int open_file(const std::filesystem::path& p, const std::string& content)
{
    texttest::write_file(p, content);
    return ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
}

TEST(GetCommand, WordsArgumentsAndTypeAhead)
{
    TestLine line;
    std::array<char, 80> word{};
    char l1[] = "r 5;n;q";
    char* arg = get_command(l1, word);
    EXPECT_STREQ(word.data(), "r");
    ASSERT_NE(arg, nullptr);
    EXPECT_STREQ(arg, "5");
    ASSERT_NE(line.task().typeahead, nullptr);
    EXPECT_STREQ(line.task().typeahead, "n;q");

    // With type-ahead pending the line is not cut again.
    char l2[] = "a;b";
    arg = get_command(l2, word);
    EXPECT_STREQ(word.data(), "a");
    EXPECT_STREQ(arg, ";b");
    line.task().typeahead = nullptr;

    struct Case {
        const char* line;
        const char* word;
        const char* arg; // nullptr: none
    };
    const Case cases[] = {
        {"r10", "r", "10"},
        {"cd/board", "cd", "/board"},
        {"  help  \r\n", "help", nullptr},
        {"", "", nullptr},
        {"   ", "", nullptr},
        {"read  all  ", "read", "all"},
        {"\x95\x5cx 1", "\x95\x5cx", "1"},   // a trail byte 0x5C does not end the word
        {"x=3", "x", "=3"},
    };
    for (const Case& c : cases) {
        std::string copy = c.line;
        copy.push_back('\0');
        arg = get_command(copy.data(), word);
        EXPECT_STREQ(word.data(), c.word) << c.line;
        if (c.arg) {
            EXPECT_STREQ(arg, c.arg) << c.line;
        } else {
            EXPECT_EQ(arg, nullptr) << c.line;
        }
        line.task().typeahead = nullptr;
    }

    std::string longword(200, 'w');
    longword += " arg";
    longword.push_back('\0');
    get_command(longword.data(), word);
    EXPECT_EQ(std::strlen(word.data()), 79u);
    std::array<char, 4> small{};
    char l3[] = "ab\x82\xa0 x";
    get_command(l3, small);
    EXPECT_STREQ(small.data(), "ab"); // the character does not fit whole
}

TEST(TextUtil, SkipTokenAndNumbers)
{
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
    EXPECT_TRUE(has_binary_chars(std::string_view("a\0b", 3)));
    EXPECT_TRUE(has_binary_chars("\x01"));
    EXPECT_TRUE(has_binary_chars("\x1f"));

    EXPECT_EQ(str_find("abcabc", "ca"), 2u);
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
    str_copy_until(dst, "ab\x82\xa0", 3, ':');
    EXPECT_STREQ(dst.data(), "ab"); // never half a character
    std::array<char, 4> four{};
    str_copy_until(four, "abcdef", 80, ':');
    EXPECT_STREQ(four.data(), "abc");
    // A stop byte that is the trail byte of a character does not stop.
    str_copy_until(dst, "\x95\x5c\\x", 80, '\\');
    EXPECT_STREQ(dst.data(), "\x95\x5c");

    std::string_view src = "a\\\"b\"rest";
    std::size_t at = str_copy_unescape(dst, src, 80, '"');
    EXPECT_STREQ(dst.data(), "a\"b");
    EXPECT_EQ(at, 4u);
    at = str_copy_unescape(dst, "\x95\x5c\"", 80, '"');
    EXPECT_STREQ(dst.data(), "\x95\x5c");
    EXPECT_EQ(at, 2u);
    at = str_copy_unescape(four, "abcdef", 80, '"');
    EXPECT_STREQ(four.data(), "abc");
    EXPECT_EQ(at, 3u);
    at = str_copy_unescape(dst, "ab\\", 80, '"'); // a backslash at the end stays
    EXPECT_STREQ(dst.data(), "ab\\");
    EXPECT_EQ(at, 3u);

    EXPECT_EQ(str_find_unescaped("a\\;b;c", ';'), 4u);
    EXPECT_EQ(str_find_unescaped("\x95\x5c;", ';'), 2u);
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
    EXPECT_EQ(fd_gets(fd, buf, true), 4u);
    EXPECT_STREQ(buf.data(), "two");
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
    EXPECT_EQ(fd_gets(fd, buf, false), 6u);
    EXPECT_STREQ(buf.data(), "abcdef\n");
    EXPECT_EQ(fd_gets(fd, buf, false), 5u);
    EXPECT_STREQ(buf.data(), "ghij\n");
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
            total += used;
            std::string_view line(buf.data());
            ASSERT_LT(line.size(), size);
            for (std::size_t i = 0; i < line.size(); ++i) { // characters arrive whole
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

TEST(TextUtil, FdCopyToFile)
{
    TestLine line;
    TempDir dir;
    std::string content(10000, 'q');
    content += "end";
    int src = open_file(dir.path() / "s.txt", content);
    auto dpath = dir.path() / "d.txt";
    int dst = ::open(dpath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(src, 0);
    ASSERT_GE(dst, 0);
    EXPECT_EQ(fd_copy(src, dst, static_cast<int64_t>(content.size())), 0);
    EXPECT_EQ(texttest::read_file(dpath), content);
    ::lseek(src, 0, SEEK_SET);
    EXPECT_EQ(fd_copy(src, dst, static_cast<int64_t>(content.size()) + 1), 1); // source ended early
    ::close(src);
    ::close(dst);
}

TEST(TextUtil, FdCopyToScreen)
{
    TestLine line;
    TempDir dir;
    int src = open_file(dir.path() / "s.txt", "a\nb\n");
    ASSERT_GE(src, 0);
    EXPECT_EQ(fd_copy(src, 0, 4), 0);
    EXPECT_EQ(screen, "a\r\nb\r\n");
    line.task().page_count = 5;
    EXPECT_EQ(fd_copy(src, 0, 1), -1); // nothing left to show
    EXPECT_EQ(line.task().page_count, 0);
    ::close(src);
}

const char* const mail_text = "From: someone\n"
                              "Subject: hi\n"
                              "To: a@b\n"
                              " c@d\n"
                              "X-Other: 1\n"
                              " folded\n"
                              "cc: e@f\n"
                              "\n"
                              "body line\n";

TEST(ShowMailText, WritesExactlyTheMailToAStream)
{
    TestLine line;
    TempDir dir;
    std::string text = std::string(mail_text) + "NEXT MAIL\n";
    int fd = open_file(dir.path() / "m.txt", text);
    auto out_path = dir.path() / "out.txt";
    std::FILE* out = std::fopen(out_path.c_str(), "w");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(show_mail_text(fd, out, static_cast<int64_t>(std::strlen(mail_text)), false, false), 0);
    std::fclose(out);
    EXPECT_EQ(texttest::read_file(out_path), mail_text);
    std::array<char, 64> rest{};
    EXPECT_EQ(fd_gets(fd, rest, false), 10u); // the next mail starts where it should
    EXPECT_STREQ(rest.data(), "NEXT MAIL\n");
    ::close(fd);
}

TEST(ShowMailText, HeaderFilterOnTheScreen)
{
    TestLine line;
    TempDir dir;
    const auto size = static_cast<int64_t>(std::strlen(mail_text));
    int fd = open_file(dir.path() / "m.txt", mail_text);
    EXPECT_EQ(show_mail_text(fd, nullptr, size, false, false), 0);
    EXPECT_EQ(screen, "From: someone\r\nTo: a@b\r\n c@d\r\ncc: e@f\r\n\r\nbody line\r\n");

    screen.clear();
    ::lseek(fd, 0, SEEK_SET);
    EXPECT_EQ(show_mail_text(fd, nullptr, size, false, true), 0);
    EXPECT_EQ(screen, ">\r\n>body line\r\n");

    screen.clear();
    ::lseek(fd, 0, SEEK_SET);
    EXPECT_EQ(show_mail_text(fd, nullptr, size, true, false), 0);
    std::string all = mail_text;
    std::string crlf;
    for (char c : all) {
        if (c == '\n')
            crlf += '\r';
        crlf += c;
    }
    EXPECT_EQ(screen, crlf);
    ::close(fd);
}

TEST(TextUtil, PutTextToFilesAndScreen)
{
    TestLine line;
    TempDir dir;
    auto path = dir.path() / "p.txt";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(put_text_crlf(fd, "a\nb\n"), 0);
    ::close(fd);
    EXPECT_EQ(texttest::read_file(path), "a\r\nb\r\n");
    std::FILE* out = std::fopen(path.c_str(), "w");
    EXPECT_EQ(put_text_file(out, "a\nb\n"), 0);
    std::fclose(out);
    EXPECT_EQ(texttest::read_file(path), "a\nb\n");
    EXPECT_EQ(put_text_crlf(9999, "x\n"), 1); // not an open descriptor
    EXPECT_EQ(put_text_crlf(0, "x\n"), 0);
    EXPECT_EQ(screen, "\r\nx\r\n");
}

TEST(TextUtil, FileCommandLevel)
{
    TestLine line;
    int saved = sys_def.filelevel;
    sys_def.filelevel = 3;
    line.task().user.level = 2;
    EXPECT_FALSE(can_use_files());
    line.task().user.level = 3;
    EXPECT_TRUE(can_use_files());
    sys_def.filelevel = saved;
}

} // namespace
} // namespace kavo
