// Stored texts to the screen and to files: descriptor copies, mails with
// their headers filtered or quoted, and texts with CR LF line ends.
#include "core/base/task.h"
#include "core/term/text_display.h"
#include "core/text/text_util.h"
#include "tests/core/nkf_helper.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace kavo {
namespace {

using texttest::TempDir;

std::string screen; // what the test line's driver was given

// A line record of its own for the test, current while the object lives;
// its driver collects the output in `screen`.
class TestLine {
public:
    // The output string is shared by all tests here, so each new line empties it. The carrier is
    // always reported as present, so no session drop comes from there.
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

// The file is written first and then opened afresh, so reading starts at offset 0. The result is
// -1 if the open fails, and the caller closes the descriptor.
int open_file(const std::filesystem::path& p, const std::string& content)
{
    texttest::write_file(p, content);
    return ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
}

TEST(TextUtil, FdCopyToFile)
{
    TestLine line;
    TempDir dir;
    // The different last three bytes would reveal a lost or misplaced tail in the 10003 bytes.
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
    // Descriptor 0 as the target means the screen, where line ends become CR LF.
    EXPECT_EQ(fd_copy(src, 0, 4), 0);
    EXPECT_EQ(screen, "a\r\nb\r\n");
    line.task().page_count = 5;
    // The source is already at its end, so the screen copy gives -1, not the 1 of a short file
    // copy, and resets the page count.
    EXPECT_EQ(fd_copy(src, 0, 1), -1); // nothing left to show
    EXPECT_EQ(line.task().page_count, 0);
    ::close(src);
}

// One shown header and one hidden header are folded, so the tests can check that a continuation
// line shares the fate of its header.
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
    // A second mail follows directly, so reading past the given size would show up both in the
    // output and in the descriptor's position.
    std::string text = std::string(mail_text) + "NEXT MAIL\n";
    int fd = open_file(dir.path() / "m.txt", text);
    auto out_path = dir.path() / "out.txt";
    std::FILE* out = std::fopen(out_path.c_str(), "w");
    ASSERT_NE(out, nullptr);
    // Written to a stream, the mail keeps every header, even with the flag for all headers off.
    EXPECT_EQ(show_mail_text(fd, out, static_cast<int64_t>(std::strlen(mail_text)), false, false), 0);
    std::fclose(out);
    EXPECT_EQ(texttest::read_file(out_path), mail_text);
    std::array<char, 64> rest{};
    // Ten is the length of "NEXT MAIL" with its LF, so the descriptor was left exactly at the end
    // of the first mail.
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
    // A null stream selects the screen. Subject and X-Other disappear, the latter together with
    // its folded line.
    EXPECT_EQ(show_mail_text(fd, nullptr, size, false, false), 0);
    EXPECT_EQ(screen, "From: someone\r\nTo: a@b\r\n c@d\r\ncc: e@f\r\n\r\nbody line\r\n");

    screen.clear();
    ::lseek(fd, 0, SEEK_SET);
    // Quoting drops all headers but keeps the blank line after them, which becomes a lone ">".
    EXPECT_EQ(show_mail_text(fd, nullptr, size, false, true), 0);
    EXPECT_EQ(screen, ">\r\n>body line\r\n");

    screen.clear();
    ::lseek(fd, 0, SEEK_SET);
    // With the fourth argument true nothing is filtered, so the expected text is the whole mail
    // with a CR put before each LF.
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
    // Mode "w" empties the file of the CR LF text first, and put_text_file then leaves each LF as
    // it is.
    std::FILE* out = std::fopen(path.c_str(), "w");
    EXPECT_EQ(put_text_file(out, "a\nb\n"), 0);
    std::fclose(out);
    EXPECT_EQ(texttest::read_file(path), "a\nb\n");
    EXPECT_EQ(put_text_crlf(9999, "x\n"), 1); // not an open descriptor
    // As with fd_copy, 0 means the screen and not standard input. The text expected there begins
    // with a line end before the x.
    EXPECT_EQ(put_text_crlf(0, "x\n"), 0);
    EXPECT_EQ(screen, "\r\nx\r\n");
}

} // namespace
} // namespace kavo
