// Message texts by number, text files found by base name, descriptor display
// and the HTML form of text lines.
#include "core/base/console_output.h"
#include "core/term/message_text.h"

#include "core/base/task.h"
#include "core/defs/definitions.h"
#include "core/term/session_timers.h"
#include "platform/console.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace kavo {
namespace {

namespace fs = std::filesystem;

// A line that collects its output; no input.
class CaptureLine {
public:
    // The driver callbacks capture nothing, so they reach this object through self(). Output
    // therefore goes to the newest CaptureLine, and a second one alive at the same time would take
    // over the first one's text. The old cur_task is kept for the destructor to put back.
    CaptureLine() : task_(std::make_unique<TASK>()), saved_(cur_task)
    {
        self() = this;
        task_->kind = LINE_NET;
        task_->in_use = 1;
        task_->echo_on = 1;
        task_->user.width = 80;
        task_->drv_ops.putc = [](int c) {
            self()->out.push_back(static_cast<char>(c));
            return 0;
        };
        task_->drv_ops.carrier = []() { return 1; };
        cur_task = task_.get();
    }
    ~CaptureLine()
    {
        // This runs before the member task_ is destroyed, so cur_task does not point to a deleted
        // TASK.
        cur_task = saved_;
        self() = nullptr;
    }
    CaptureLine(const CaptureLine&) = delete;
    CaptureLine& operator=(const CaptureLine&) = delete;
    TASK& task() { return *task_; }
    // Empties the buffer as it returns it, so the next expectation sees just the output written
    // since this call.
    std::string take() { return std::exchange(out, std::string()); }
    std::string out;

private:
    // Returns the static pointer by reference, which lets the constructor and destructor assign to
    // it.
    static CaptureLine*& self()
    {
        static CaptureLine* cur = nullptr;
        return cur;
    }
    std::unique_ptr<TASK> task_;
    TASK* saved_;
};

class TempDir {
public:
    TempDir()
    {
        std::string tmpl = (fs::temp_directory_path() / "kavo_msgtext_XXXXXX").string();
        // mkdtemp replaces the X characters inside tmpl itself, so path must be copied after the
        // call. A failure is recorded but the constructor goes on.
        char* made = mkdtemp(tmpl.data());
        EXPECT_NE(made, nullptr);
        path = tmpl;
    }
    ~TempDir()
    {
        // The overload with an error code does not throw on a file system error, which would end
        // the program from a destructor.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string file(const std::string& name) const { return path + "/" + name; }
    void write(const std::string& name, const std::string& text) const
    {
        // The temporary stream closes at the end of the statement, so the bytes are written out
        // before the code under test opens the file.
        std::ofstream(file(name), std::ios::binary) << text;
    }
    bool exists(const std::string& name) const { return fs::exists(file(name)); }
    std::string path;
};

class Messages {
public:
    void set(int n, std::string text)
    {
        // The old text must be saved before the slot is overwritten.
        saved_.emplace_back(n, messages[static_cast<std::size_t>(n)]);
        messages[static_cast<std::size_t>(n)] = std::move(text);
    }
    ~Messages()
    {
        // Undone newest first, because a number may be set twice: with "a" and then "b" for 100,
        // the saved texts are the original and "a", and going backwards leaves the original in
        // place.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
            messages[static_cast<std::size_t>(it->first)] = it->second;
    }

private:
    std::vector<std::pair<int, std::string>> saved_;
};

TEST(MessageText, PlainHelpAndVariants)
{
    CaptureLine line;
    Messages m;
    // The text holds a doubled percent sign, a %s and a %d, so plain printing and formatting give
    // different results. As a format, "%%" shrinks to "%", %s becomes message 101 or nothing
    // depending on the flag, and %d prints 0.
    m.set(100, "50%% off%s|%d\n");
    m.set(101, "[sysop]");
    EXPECT_EQ(put_msg(100), 0);
    EXPECT_EQ(line.take(), "50%% off%s|%d\r\n"); // printed as it stands

    put_help(100, true);
    EXPECT_EQ(line.take(), "50% off[sysop]|0\r\n"); // a format
    put_help(100, false);
    EXPECT_EQ(line.take(), "50% off|0\r\n");
    EXPECT_EQ(line.task().page_count, 0);

    m.set(200, "none");
    m.set(201, "a");
    m.set(202, "b");
    m.set(203, "both");
    const char* want[] = {"none", "a", "b", "both"};
    for (int i = 0; i < 4; ++i) {
        // The two bits of i run through the four flag combinations. The first flag adds 1 to the
        // base number and the second adds 2: i = 2 sets the second flag alone and picks 202, "b".
        // The text is left in workbuf.
        msg_variant(200, i & 1, i & 2);
        EXPECT_STREQ(line.task().workbuf.data(), want[i]);
    }

    m.set(msg_typeoff_no, "not here\n");
    msg_typeoff();
    EXPECT_EQ(line.take(), "not here\r\n");
    area_noop();
    EXPECT_EQ(line.out, "");
}

TEST(TextFiles, OldExtensionIsRenamedOnFirstUse)
{
    CaptureLine line;
    TempDir dir;
    dir.write("NEWS.HLP", "help text\n");
    EXPECT_EQ(show_msgfile(dir.file("NEWS"), false), 0);
    EXPECT_EQ(line.take(), "help text\r\n");
    EXPECT_FALSE(dir.exists("NEWS.HLP"));
    EXPECT_TRUE(dir.exists("NEWS.TXT"));
    // This call finds NEWS.TXT already in place; the same output shows that the rename kept the
    // content.
    EXPECT_EQ(show_msgfile(dir.file("NEWS"), false), 0);
    EXPECT_EQ(line.take(), "help text\r\n");
}

TEST(TextFiles, HtmlOnlyOnWebLinesAndNamesInAnyCase)
{
    CaptureLine line;
    TempDir dir;
    dir.write("welcome.txt", "text\n");
    dir.write("Welcome.Htm", "<p>page</p>\n");
    EXPECT_EQ(show_msgfile(dir.file("WELCOME"), false), 0);
    EXPECT_EQ(line.take(), "text\r\n");
    // Both files exist throughout, so this flag alone moves the choice from the .txt file to the
    // .Htm file.
    line.task().web_session = 1;
    EXPECT_EQ(show_msgfile(dir.file("WELCOME"), false), 0);
    EXPECT_EQ(line.take(), "<p>page</p>\r\n");
}

TEST(TextFiles, BareNameIsRenamedUnlessItHasADot)
{
    CaptureLine line;
    TempDir dir;
    dir.write("LOGIN", "hello\n");
    EXPECT_EQ(show_msgfile(dir.file("LOGIN"), false), 0);
    EXPECT_EQ(line.take(), "hello\r\n");
    EXPECT_TRUE(dir.exists("LOGIN.TXT"));
    EXPECT_FALSE(dir.exists("LOGIN"));

    // A name that already has a dot is opened as it stands and keeps its name, unlike LOGIN above.
    dir.write("read.me", "as is\n");
    EXPECT_EQ(show_msgfile(dir.file("read.me"), false), 0);
    EXPECT_EQ(line.take(), "as is\r\n");
    EXPECT_TRUE(dir.exists("read.me"));

    fs::create_directory(dir.file("notes")); // a directory is not a text file
    EXPECT_EQ(show_msgfile(dir.file("notes"), false), -1);
    // The directory must still be there under its own name: the rename for bare names may not
    // touch it.
    EXPECT_TRUE(fs::is_directory(dir.file("notes")));
}

TEST(TextFiles, MissingFilesAndCreation)
{
    CaptureLine line;
    TempDir dir;
    EXPECT_EQ(show_msgfile(dir.file("GONE"), false), -1);
    EXPECT_FALSE(dir.exists("GONE.TXT"));
    // The second argument allows creation, yet the result is still -1 for show_msgfile, while
    // type_file below returns 0 for a file it has just created.
    EXPECT_EQ(show_msgfile(dir.file("MADE"), true), -1); // created empty, nothing shown
    EXPECT_TRUE(dir.exists("MADE.TXT"));

    EXPECT_EQ(type_file(dir.file("none.txt"), false), -1);
    EXPECT_EQ(type_file(dir.file("new.txt"), true), 0);
    EXPECT_TRUE(dir.exists("new.txt"));
    EXPECT_EQ(fs::file_size(dir.file("new.txt")), 0u);
    EXPECT_EQ(line.out, "");
    // The task's descriptor slot is back at -1, so the calls above left no open file recorded
    // there.
    EXPECT_EQ(line.task().fd1, -1);
}

TEST(TextFiles, StopAtThePromptEndsTheFile)
{
    CaptureLine line;
    TempDir dir;
    dir.write("long.txt", "1\n2\n3\n4\n");
    TASK& t = line.task();
    t.user.lines = 2;
    t.user.more = 1;
    t.more_on = 1;
    t.page_count = 1;
    // The key is waiting before the prompt appears, since this line has no input of its own. 'q'
    // ends the file with result 1, and the descriptor slot must be released on this early way out
    // too.
    t.pending_key = 'q';
    EXPECT_EQ(type_file(dir.file("long.txt"), false), 1);
    EXPECT_EQ(line.out.substr(0, 16), "1\r\n2\r\n-- more --");
    EXPECT_EQ(line.out.find('3'), std::string::npos);
    EXPECT_EQ(t.fd1, -1);
}

TEST(FdType, CountBoundsTheTextAndLongLinesSplitWhole)
{
    CaptureLine line;
    TempDir dir;
    // CR LF read as LF; the count stops inside the third line.
    dir.write("art", "one\r\ntwo\r\nthree\n");
    int fd = ::open(dir.file("art").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The count is in bytes of the file, CR included: "one" and "two" with their line ends take 5
    // each, which leaves 2 of the 12 for "th". The descriptor stays open and belongs to the
    // caller, who closes it.
    EXPECT_EQ(fd_type(fd, 12, 0), 0);
    EXPECT_EQ(line.take(), "one\r\ntwo\r\nth");
    ::close(fd);

    // A line of 508 'a' and a double-byte character that would end past
    // the 509 bytes a line may hold: the character starts the next line.
    std::string long_line(508, 'a');
    long_line += "\x93\xfa" "z\n";
    dir.write("long", long_line);
    fd = ::open(dir.file("long").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // With width 0 the only break expected is the one at the byte limit, with no folding at the 80
    // columns set by the constructor.
    line.task().user.width = 0;
    EXPECT_EQ(fd_type(fd, 100000, 0), 0);
    EXPECT_EQ(line.take(), std::string(508, 'a') + "\r\n\x93\xfa" "z\r\n");
    ::close(fd);
}

TEST(Html, Linkify)
{
    struct Case {
        std::string line;
        // 1 is the normal form. -1 is the quoting form, which puts "&gt;" before the line and
        // leaves URLs as text but still links mail addresses.
        int mode;
        std::string want;
    };
    const Case cases[] = {
        {"see http://abcd/e more", 1,
         "see <A HREF=\"http://abcd/e\" TARGET=\"_blank\">http://abcd/e</A> more"},
        {"ftp://host.x", 1, "<A HREF=\"ftp://host.x\" TARGET=\"_blank\">ftp://host.x</A>"},
        {"go http://ab", 1, "go http://ab"}, // fewer than 4 URL characters
        {"http://abcd/e", -1, "&gt;http://abcd/e"}, // no URL links when quoting
        {"a@bcdefghi", 1, "<A HREF=\"mailto:a@bcdefghi\">a@bcdefghi</A>"},
        {"x a@bcd y", 1, "x a@bcd y"}, // 4 or fewer bytes after the '@'
        {"mail a.b@host.example", -1,
         "&gt;mail <A HREF=\"mailto:a.b@host.example\">a.b@host.example</A>"},
        {"<b>\"x\" & y</b>", 1, "&lt;b&gt;&quot;x&quot; &amp; y&lt;/b&gt;"},
        {"http://a<script>", 1, "http://a&lt;script&gt;"},
        // 0x81 0x40 is one character (a wide blank): its trail is not an '@'.
        {"abcde\x81\x40" "fghijk", 1, "abcde\x81\x40" "fghijk"},
        {"\x93\x3c", 1, "\x93&lt;"}, // a lead byte with no valid trail is alone
        // Escaped text on both sides of links, double-byte characters around them.
        {"\x82\xa0<a>http://abcd\x82\xa0& x<y a@bcdefg z>\"", 1,
         "\x82\xa0&lt;a&gt;<A HREF=\"http://abcd\" TARGET=\"_blank\">http://abcd</A>\x82\xa0&amp; x&lt;y "
         "<A HREF=\"mailto:a@bcdefg\">a@bcdefg</A> z&gt;&quot;"},
        {"\x82http://abcd", 1, "\x82http://abcd"}, // the 'h' is a trail byte: no link starts there
    };
    for (const auto& c : cases) {
        CaptureLine line;
        EXPECT_EQ(html_linkify(c.line, c.mode), 0);
        EXPECT_EQ(line.out, c.want) << c.line;
    }
}

TEST(Html, UrlCharsAndEscaping)
{
    // All twelve characters of the string are checked here; in the next call the blank in third
    // place is enough to refuse.
    EXPECT_EQ(is_url_chars("ab:/._~-#=$?", 12), 1);
    EXPECT_EQ(is_url_chars("ab c", 4), 0);
    EXPECT_EQ(is_url_chars("abc", 4), 0); // shorter than asked
    EXPECT_EQ(is_url_chars("", 0), 1);

    CaptureLine line;
    TempDir dir;
    dir.write("page", "a<b>\nmail me@example.org\n");
    int fd = ::open(dir.file("page").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // -1 selects the quoting HTML form, where the plain tests pass 0. Each line then gets its
    // "&gt;" and ends in a bare LF instead of CR LF.
    EXPECT_EQ(fd_type(fd, 1000, -1), 0);
    ::close(fd);
    EXPECT_EQ(line.out, "&gt;a&lt;b&gt;\n&gt;mail <A HREF=\"mailto:me@example.org\">me@example.org</A>\n");
}

TEST(ConsoleText, FormattedOutputAndFilesReachTheConsole)
{
    TempDir dir;
    dir.write("motd", "line1\r\nline2\x1a\n");
    const int out = ::open(dir.file("screen").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    const bool utf8 = console_utf8();
    console_set_utf8(false);
    console_set_fds(0, out);
    // The comma in "%,d" is an extension of this formatter that groups thousands: 12345 prints as
    // 12,345.
    con_printf("%s=%,d\n", "n", 12345);
    con_putc('!');
    EXPECT_EQ(con_type_file(dir.file("motd"), false), 0);
    // A missing file gives 0 here, whereas type_file returns -1, so callers cannot tell it from
    // the result.
    EXPECT_EQ(con_type_file(dir.file("absent"), false), 0);
    EXPECT_EQ(con_type_file(dir.file("created"), true), 0);
    // The console goes back to descriptors 0 and 1 before out is closed; otherwise later output
    // would go to a closed descriptor.
    console_set_fds(0, 1);
    console_set_utf8(utf8);
    ::close(out);
    std::ifstream in(dir.file("screen"), std::ios::binary);
    const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The CR and the 0x1A byte of motd do not reach the console.
    EXPECT_EQ(got, "n=12,345\n!line1\nline2\n");
    EXPECT_FALSE(dir.exists("absent"));
    EXPECT_TRUE(dir.exists("created"));
}

} // namespace
} // namespace kavo
