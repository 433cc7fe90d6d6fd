// Key reader, line editor, single-key prompts and the string wait, on a
// scripted line.
#include "core/term/term_input.h"

#include "core/files/locks.h"
#include "tests/core/timed_line.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

using namespace kavo;
namespace fs = std::filesystem;
using kavo::test::TimedLine;

namespace {

constexpr std::string_view bs_echo = "\b \b";

std::string repeat(std::string_view s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// Runs term_getline and returns what it left in the buffer, or "<cancel>".
std::string get_line(TimedLine& line, std::string_view keys, std::size_t size = 80,
                     std::string_view prompt = "", std::string_view deflt = "")
{
    line.type(keys);
    std::string buf(size, '\xEE');
    int r = term_getline(prompt, std::span<char>(buf.data(), buf.size()), deflt);
    std::string text(buf.c_str());
    return r == 0 ? text : (text.empty() ? "<cancel>" : "<cancel-but-text>");
}

} // namespace

TEST(TermGetkey, PendingKeyFirstAndLfAfterCrDropped)
{
    TimedLine line;
    line.task().pending_key = 'q';
    line.type("a\r\nb\n");
    EXPECT_EQ(term_getkey(), 'q');
    EXPECT_EQ(term_getkey(), 'a');
    EXPECT_EQ(term_getkey(), '\r');
    EXPECT_EQ(term_getkey(), 'b'); // the LF after CR never shows
    EXPECT_EQ(term_getkey(), '\n'); // a lone LF does
}

TEST(TermGetkey, CtrlCPurgesAndShowsTheBreak)
{
    TimedLine line;
    line.task().echo_on = 0;
    line.type("\x03z");
    EXPECT_EQ(term_getkey(), 3);
    EXPECT_EQ(line.output(), "^C\r\n");
    EXPECT_EQ(line.task().break_flag, 0);
    EXPECT_EQ(line.task().echo_on, 1);
    EXPECT_EQ(line.purges(), 1);
    line.type("k");
    EXPECT_EQ(term_getkey(), 'k'); // the 'z' typed before the purge is gone
}

TEST(TermGetkey, LostCarrierWhileWaitingDropsTheSession)
{
    TimedLine line;
    try {
        term_getkey();
        FAIL() << "no drop";
    } catch (const SessionDrop& d) {
        EXPECT_EQ(d.reason, DROP_CARRIER);
    }
}

TEST(TermGetkey, AKeyAskedForUnderALockIsAFault)
{
#ifdef NDEBUG
    GTEST_SKIP() << "the host stops where asserts are on";
#else
    // A caller may take minutes to answer: every other line would wait.
    EXPECT_DEATH(
        {
            TimedLine line;
            line.type("y");
            MemLock mem = lock_mem();
            term_getkey();
        },
        "while the data lock is held");
    EXPECT_DEATH(
        {
            TimedLine line;
            line.type("y");
            SysLock sys = lock_sys();
            term_getkey();
        },
        "while sys_mutex is held");
#endif
}

TEST(LineEditor, TypedLineIsEchoedAndStored)
{
    TimedLine line;
    EXPECT_EQ(get_line(line, "hello\r", 80, "Name: "), "hello");
    EXPECT_EQ(line.output(), "Name: hello\r\n");
}

TEST(LineEditor, ColumnLimitOfAFullSizeBuffer)
{
    TimedLine line;
    // 511 columns fit; the 512th byte rings the bell.
    std::string keys(512, 'x');
    std::string got = get_line(line, keys + "\r", 512);
    EXPECT_EQ(got, std::string(511, 'x'));
    EXPECT_NE(line.output().find('\x07'), std::string::npos);

    // A double-byte character that would end at column 512 rings the bell.
    line.take_output();
    got = get_line(line, std::string(510, 'y') + "\x88\x9f\r", 512);
    EXPECT_EQ(got, std::string(510, 'y'));
    EXPECT_NE(line.output().find('\x07'), std::string::npos);

    // One column earlier it fits.
    got = get_line(line, std::string(509, 'y') + "\x88\x9f\r", 512);
    EXPECT_EQ(got, std::string(509, 'y') + "\x88\x9f");
}

TEST(LineEditor, SmallBufferNeverOverflows)
{
    TimedLine line;
    EXPECT_EQ(get_line(line, "abcdef\r", 4), "abc");
    EXPECT_EQ(get_line(line, "a\x88\x9f\x88\x9f\r", 4), "a\x88\x9f");
    EXPECT_EQ(get_line(line, "\t\t\r", 4), "");
    EXPECT_EQ(get_line(line, "abcdef\r", 1), "");
    std::span<char> none;
    EXPECT_EQ(term_gets("", none), 1);
}

TEST(LineEditor, TypeAheadAnswersWithoutPrompts)
{
    TimedLine line;
    std::string text = "a;b;c";
    line.task().typeahead = text.c_str();
    EXPECT_EQ(get_line(line, "", 80, "P1> "), "a");
    EXPECT_EQ(get_line(line, "", 80, "P2> "), "b");
    EXPECT_EQ(get_line(line, "", 80, "P3> "), "c");
    EXPECT_EQ(line.task().typeahead, nullptr);
    EXPECT_EQ(line.output().find("P"), std::string::npos);
    EXPECT_EQ(get_line(line, "d\r", 80, "P4> "), "d");
    EXPECT_NE(line.output().find("P4> d"), std::string::npos);
}

TEST(LineEditor, TypeAheadIsCutWholeAndLosesTheMarker)
{
    TimedLine line;
    std::string text = "ab\x88\x9f" "cd;\x01x\x01y";
    line.task().typeahead = text.c_str();
    EXPECT_EQ(get_line(line, "", 4), "ab"); // the pair does not fit in 3 bytes
    EXPECT_EQ(get_line(line, "", 10), "xy");
}

TEST(LineEditor, DefaultTextIsEditable)
{
    TimedLine line;
    EXPECT_EQ(get_line(line, "\bX\r", 80, "> ", "abc"), "abX");
    EXPECT_EQ(line.output(), "> abc" + std::string(bs_echo) + "X\r\n");
}

TEST(LineEditor, DefaultTextLeavesOutControlBytesAndBrokenPairs)
{
    TimedLine line;
    EXPECT_EQ(get_line(line, "\r", 80, "", std::string_view("a\x01z\x88", 4)), "az");
    EXPECT_EQ(get_line(line, "\r", 4, "", "abcdef"), "abc");
}

TEST(LineEditor, TabStopsAndTheirErasure)
{
    TimedLine line;
    // Prompt of 5 columns: TAB goes to column 8 (3 blanks); one BS erases all three.
    EXPECT_EQ(get_line(line, "\t\bz\r", 80, "12345"), "z");
    EXPECT_EQ(line.output(), "12345   " + repeat(bs_echo, 3) + "z\r\n");
}

TEST(LineEditor, TabThatWouldReachTheLimitIsIgnored)
{
    TimedLine line;
    // Size 8: limit 7 columns; a TAB from column 0 would use 8.
    EXPECT_EQ(get_line(line, "\tab\r", 8), "ab");
    EXPECT_EQ(line.output().find('\x07'), std::string::npos);
}

TEST(LineEditor, BackspaceTakesAWholeDoubleByteCharacter)
{
    TimedLine line;
    EXPECT_EQ(get_line(line, "a\x88\x9f\b\r"), "a");
    EXPECT_EQ(line.output(), "a\x88\x9f" + repeat(bs_echo, 2) + "\r\n");

    line.take_output();
    line.task().user.kanjibs = 1;
    EXPECT_EQ(get_line(line, "a\x88\x9f\x7f\r"), "a");
    EXPECT_EQ(line.output(), "a\x88\x9f" + std::string(bs_echo) + "\r\n");
}

TEST(LineEditor, BrokenPairsAndUndefinedCodes)
{
    TimedLine line;
    // A lead byte followed by a byte that cannot be a trail: both dropped.
    EXPECT_EQ(get_line(line, "a\x88\x20" "b\r"), "ab");
    // Without checkcode every character of code page 932 stays (a kanji, a
    // circled 1, the company mark, a variant kanji, a user-defined one); a
    // pair that no character set defines becomes the mark.
    const std::string kept = "\x88\x9f\x87\x40\x87\x8a\xfb\xfc\xF0\x40";
    EXPECT_EQ(get_line(line, kept + "\x85\x40\x81\xAD\xEB\x40\r"), kept + "\x81\xAC\x81\xAC\x81\xAC");
    // With it, only JIS X 0208 stays.
    sys_def.checkcode = 1;
    EXPECT_EQ(get_line(line, "\x88\x9f\x87\x40\xF0\x40\r"), "\x88\x9f\x81\xAC\x81\xAC");
    // ^C in place of a trail byte still cancels.
    EXPECT_EQ(get_line(line, "ab\x88\x03"), "<cancel>");
}

TEST(LineEditor, ControlKeys)
{
    TimedLine line;
    EXPECT_EQ(get_line(line, "ab\x03"), "<cancel>");
    EXPECT_EQ(get_line(line, "\x04"), "<cancel>");
    EXPECT_NE(line.output().find("^D\r\n"), std::string::npos);
    EXPECT_EQ(get_line(line, "a\x04" "b\r"), "ab"); // ^D on a non-empty line does nothing
    EXPECT_EQ(get_line(line, std::string("a\x00\x01\x02\x07\x1F" "b\r", 8)), "ab");
    line.take_output();
    EXPECT_EQ(get_line(line, "ab\x15" "c\n"), "c");
    EXPECT_EQ(line.output(), "ab" + repeat(bs_echo, 2) + "c\r\n");
}

TEST(LineEditor, RedrawStartsTheLineAgain)
{
    TimedLine line;
    // Prompt of 3 columns: the TAB spans 5 columns; after ^R it starts at
    // column 0 and spans 8, which the next BS takes back whole.
    EXPECT_EQ(get_line(line, "\t\x12\b\x1b" "x\b\b\r", 80, "ab>"), "");
    EXPECT_EQ(line.output(), "ab>     ^R\r\n        " + repeat(bs_echo, 8) + "^[x" +
                                 repeat(bs_echo, 3) + "\r\n");
}

TEST(TermPromptKey, EchoesTheKey)
{
    TimedLine line;
    line.type("y\x04\x01");
    EXPECT_EQ(term_prompt_key("Go? "), 'y');
    EXPECT_EQ(term_prompt_key(""), 4);
    EXPECT_EQ(term_prompt_key(""), 1);
    EXPECT_EQ(line.output(), "Go? y^D ");
}

TEST(TermPromptKey, ALineEndTypedWithTheKeyDoesNotAnswerTheNextLine)
{
    TimedLine line;
    // A line end that came with the key (in the same burst) is the key's;
    // a second one, or one after a key answered by Enter, or after another
    // key read, is a line.
    for (std::string_view end : {"\r\n", "\r", "\n"}) {
        line.type("w" + std::string(end) + "title\r");
        EXPECT_EQ(term_prompt_key(""), 'w');
        EXPECT_EQ(get_line(line, ""), "title") << "after w" << (end == "\n" ? " LF" : " CR");
    }
    line.type("w\r\r");
    EXPECT_EQ(term_prompt_key(""), 'w');
    EXPECT_EQ(get_line(line, ""), "");
    line.type("\r\r");
    EXPECT_EQ(term_prompt_key(""), '\r');
    EXPECT_EQ(get_line(line, ""), "");
    line.type("w \r");
    EXPECT_EQ(term_prompt_key(""), 'w');
    EXPECT_EQ(term_getkey(), ' ');
    EXPECT_EQ(get_line(line, ""), "");
    // A digit key begins the number asked next: its line end ends it.
    line.type("1\r");
    EXPECT_EQ(term_prompt_key(""), '1');
    EXPECT_EQ(get_line(line, "", 80, "", "1"), "1");
}

TEST(TermPromptKey, AnEnterTypedLaterAfterTheKeyAnswersTheNextLine)
{
    // The key alone, then Enter on its own: a deliberate empty line, unless
    // on a serial line it came within the few character times in which the
    // rest of a burst sent with the key arrives (25 ms at 1200 bps).
    struct Case {
        const char* what;
        int kind, bps;
        uint32_t seconds, ms;
        std::string_view want;
    };
    for (const Case& c : {Case{"telnet, a second later", LINE_NET, 0, 1, 0, ""},
                          Case{"telnet, a moment later", LINE_NET, 0, 0, 1, ""},
                          Case{"serial, a second later", LINE_SERIAL, 1200, 1, 0, ""},
                          Case{"serial, just after the burst", LINE_SERIAL, 1200, 0, 26, ""},
                          Case{"serial, within the burst", LINE_SERIAL, 1200, 0, 25, "title"}}) {
        SCOPED_TRACE(c.what);
        TimedLine line;
        line.task().kind = c.kind;
        line.task().line_bps = c.bps;
        line.type("w");
        EXPECT_EQ(term_prompt_key(""), 'w');
        line.advance_ms(c.ms);
        line.type("\r", c.seconds);
        line.type("title\r", c.seconds);
        EXPECT_EQ(get_line(line, ""), c.want);
    }
}

TEST(TermGetkey, AWebLineNeverWaitsForAKey)
{
    // A web line has no input and never loses its carrier: every question
    // gets the stop key at once, so no request can hold its line.
    const fs::path old_cwd = fs::current_path();
    std::string dir = (fs::temp_directory_path() / "kavo_webkey_XXXXXX").string();
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    fs::current_path(dir);
    fs::create_directories("errors");
    {
        TimedLine line;
        line.task().kind = LINE_WWW;
        messages[244] = "[key]";
        EXPECT_EQ(term_getkey(), 3);
        EXPECT_EQ(hit_key(), 1);
        EXPECT_EQ(get_line(line, ""), "<cancel>");
        EXPECT_EQ(line.task().break_flag, 0); // the rest of the page still goes out
    }
    std::ifstream log("errors/errors.txt", std::ios::binary);
    const std::string logged((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(logged.find("a web page asked for a key"), std::string::npos) << logged;
    fs::current_path(old_cwd);
    fs::remove_all(dir);
}

TEST(HitKey, BreakOrKey)
{
    TimedLine line;
    messages[244] = "[key]";
    line.type("x\x03");
    EXPECT_EQ(hit_key(), 0);
    EXPECT_EQ(hit_key(), 1);
    EXPECT_EQ(line.output(), "[key]\r\n[key]^C\r\n");
}

TEST(WaitString, CrAndLfAreTheSameLineEnd)
{
    TimedLine line;
    line.type("AT\r\r\nOK\r\n");
    EXPECT_EQ(wait_string("OK\r", 5), 0);
    line.type("\nCONNECT 2400\n");
    EXPECT_EQ(wait_string("CONNECT 2400\r\n", 5), 0);
}

TEST(WaitString, TimeOutAndBreak)
{
    TimedLine line;
    line.keep_waiting(true);
    line.type("NO CARRIER\r");
    EXPECT_EQ(wait_string("OK", 10), 1);
    EXPECT_GE(line.elapsed(), 10u);
    EXPECT_LT(line.elapsed(), 40u);
    line.task().break_flag = 1;
    EXPECT_EQ(wait_string("OK", 10), 1);
}

TEST(WaitString, AnyLineSkipsEmptyLinesAndKeepsTheNewest127Bytes)
{
    TimedLine line;
    line.type("\r\n\r\nRING\r\n");
    std::array<char, 128> buf{};
    EXPECT_EQ(wait_string_line(buf, 5), 0);
    EXPECT_STREQ(buf.data(), "RING\n");

    std::string longline(300, 'a');
    longline[299] = 'z';
    line.type(longline + "\r");
    EXPECT_EQ(wait_string_line(buf, 5), 0);
    EXPECT_EQ(std::string(buf.data()), std::string(125, 'a') + "z\n");

    std::array<char, 4> small{};
    line.type("HELLO\r");
    EXPECT_EQ(wait_string_line(small, 5), 0);
    EXPECT_STREQ(small.data(), "HEL");
}

TEST(LineDiscard, ThrowsAwayInputUntilQuiet)
{
    TimedLine line;
    line.keep_waiting(true);
    line.type("abc");
    line.type("def", 1);
    line_discard();
    EXPECT_EQ(line.purges(), 2);
    EXPECT_EQ(line.task().pending_key, 0);
    line.type("k");
    EXPECT_EQ(term_getkey(), 'k');
}

TEST(GetCommand, WordsArgumentsAndTypeAhead)
{
    TimedLine line;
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
