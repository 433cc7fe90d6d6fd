/*
 * Checks how the console layer converts between Shift-JIS and UTF-8, and how it reads keys and
 * writes text on descriptors the test chooses. Pipes stand in for keyboard and screen, and a
 * pseudo-terminal is used where terminal modes matter. The program's side is Shift-JIS: with UTF-8
 * switched on, output is converted on its way out and a typed character arrives as its Shift-JIS
 * bytes, one per call. The descriptors and the UTF-8 switch outlive a test, so tests that change
 * them set 0, 1 and false again at their end.
 */
#include "platform/console.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

using namespace kavo;

namespace {

struct Pair {
    const char* sjis;
    const char* utf8;
};

// Shift-JIS and UTF-8 forms of the same text.
const Pair round_trips[] = {
    {"\x93\xfa\x96\x7b\x8c\xea", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"},          // nihongo
    {"\x95\x5c\x8e\xa6 \x83\x5c\x83\x74\x83\x67", "\xe8\xa1\xa8\xe7\xa4\xba \xe3\x82\xbd\xe3\x83\x95\xe3\x83\x88"}, // trail byte 0x5C
    {"\xb6\xc5 abc\\~", "\xef\xbd\xb6\xef\xbe\x85 abc\\~"},                         // half-width kana, ASCII kept
    {"\x81\x60\x87\x40\x81\x7c", "\xef\xbd\x9e\xe2\x91\xa0\xef\xbc\x8d"},           // wave dash, circled one, minus
    {"\x82\xa0\x82\xf1\x81\x42\r\n", "\xe3\x81\x82\xe3\x82\x93\xe3\x80\x82\r\n"},
};

// Collects what is already waiting and returns without blocking, so an empty result means that
// nothing was written.
std::string read_all(int fd)
{
    std::string out;
    char buf[256];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The zero time-out is what ends the loop while the other end is still open; a plain read
        // would block there.
        if (poll(&p, 1, 0) <= 0)
            break;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

// Feeds bytes to console_read_key through a pipe as the keyboard.
class ConsoleKeys : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(pipe2(fds_, O_CLOEXEC), 0);
        console_set_fds(fds_[0], 1);
    }
    void TearDown() override
    {
        // The console goes back to the standard descriptors before the pipe closes, so it is not
        // left with a number that a later open may reuse.
        console_set_fds(0, 1);
        close(fds_[0]);
        // end_input() may have closed the write end already and left -1 here.
        if (fds_[1] >= 0)
            close(fds_[1]);
        console_set_utf8(false);
    }
    void type(std::string_view s) { ASSERT_EQ(write(fds_[1], s.data(), s.size()), static_cast<ssize_t>(s.size())); }
    // With the write end closed, the reader meets end of file once the bytes in the pipe are used
    // up.
    void end_input()
    {
        close(fds_[1]);
        fds_[1] = -1;
    }
    std::vector<int> keys_until_end()
    {
        std::vector<int> keys;
        // Any negative result ends the loop, a time-out as well as the end of input; the caller
        // asks once more to tell which it was.
        for (int k; (k = console_read_key(1000)) >= 0;)
            keys.push_back(k);
        return keys;
    }
    int fds_[2] = {-1, -1};
};

} // namespace

TEST(ConsoleCharset, ShiftJisAndUtf8RoundTrip)
{
    for (const Pair& p : round_trips) {
        EXPECT_EQ(console_sjis_to_utf8(p.sjis), p.utf8) << p.utf8;
        EXPECT_EQ(console_utf8_to_sjis(p.utf8), p.sjis) << p.utf8;
    }
}

TEST(ConsoleCharset, BadBytesBecomeMarks)
{
    EXPECT_EQ(console_sjis_to_utf8("a\x81"), "a?");         // lead byte without trail
    EXPECT_EQ(console_sjis_to_utf8("\x81 b"), "? b");       // lead byte before a blank
    EXPECT_EQ(console_sjis_to_utf8("\x80\xa0\xfd"), "???"); // not characters
    EXPECT_EQ(console_sjis_to_utf8("\x85\x40"), "\xe3\x83\xbb"); // unassigned code
    EXPECT_EQ(console_utf8_to_sjis("\xf0\x9f\x98\x80x"), "?x"); // no such character in code page 932
    // U+301C and U+FF5E both encode to 0x8160, but decoding 0x8160 gives U+FF5E, so this pair does
    // not round-trip and is tested in one direction.
    EXPECT_EQ(console_utf8_to_sjis("\xe3\x80\x9c"), "\x81\x60"); // wave dash from other tables
    // The two bytes of the unfinished character become one mark together, and the z that
    // interrupts them is kept.
    EXPECT_EQ(console_utf8_to_sjis("\xe6\x97z\xff"), "?z?");    // cut short, invalid byte
}

TEST(ConsoleCharset, WriteJoinsSplitCharacterAndPassesThroughOtherwise)
{
    int fds[2];
    // O_NONBLOCK applies to both ends, so neither a write nor a read on this pipe can hang the
    // test.
    ASSERT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    console_set_fds(0, fds[1]);
    console_set_utf8(true);
    // The lone lead byte 0x93 has to be held back until the next write brings 0xfa; converted
    // separately, each half would become a wrong character.
    console_write("A\x93");
    console_write("\xfa");
    console_goto(4, 2);
    // Column 4 and row 2 count from zero, while the escape sequence counts from one with the row
    // first, hence 3;5.
    EXPECT_EQ(read_all(fds[0]), "A\xe6\x97\xa5\x1b[3;5H");
    console_set_utf8(false);
    console_write("\x93\xfa");
    EXPECT_EQ(read_all(fds[0]), "\x93\xfa");
    console_set_fds(0, 1);
    close(fds[0]);
    close(fds[1]);
}

TEST_F(ConsoleKeys, EscapeSequencesAreDroppedWhole)
{
    console_set_utf8(true);
    // a, Up, nihon (UTF-8), F1, F5, Delete, x, Alt+b, lone ESC at the end.
    type("a\x1b[A\xe6\x97\xa5\x1bOP\x1b[15~\x1b[3~x\x1b"
         "b\x1b");
    end_input();
    // The cursor, function and Delete keys leave nothing behind. Alt+b is ESC followed by a
    // letter, not a sequence to drop, so both bytes arrive, and the three UTF-8 bytes become 0x93
    // 0xfa.
    std::vector<int> want = {'a', 0x93, 0xfa, 'x', 0x1b, 'b', 0x1b};
    EXPECT_EQ(keys_until_end(), want);
    // The end of input stays distinct from "no key yet", even with no time to wait.
    EXPECT_EQ(console_read_key(0), console_eof);
}

TEST_F(ConsoleKeys, NoKeyWithinTimeOutAndRawBytesWithoutUtf8)
{
    console_set_utf8(false);
    EXPECT_EQ(console_read_key(0), console_none);
    EXPECT_EQ(console_read_key(20), console_none);
    type("\x93\xfa\r");
    EXPECT_EQ(console_read_key(1000), 0x93);
    EXPECT_EQ(console_read_key(1000), 0xfa);
    EXPECT_EQ(console_read_key(1000), '\r');
    EXPECT_EQ(console_read_key(0), console_none);
}

TEST(ConsoleRaw, TerminalKeysArriveUnchangedAndModeIsRestored)
{
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios before{};
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    console_set_fds(slave, slave);
    EXPECT_TRUE(console_is_tty());
    console_set_utf8(true);
    console_raw_on();

    termios raw{};
    ASSERT_EQ(tcgetattr(slave, &raw), 0);
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO), 0u);
    // ISIG stays set, so Ctrl-C still raises a signal in raw mode.
    EXPECT_NE(raw.c_lflag & ISIG, 0u);
    // Seven bytes: Return, the three of the Down key, which must vanish, and three for one kana
    // that comes back as 0x82 0xa0.
    ASSERT_EQ(write(master, "\r\x1b[B\xe3\x81\x82", 7), 7);
    EXPECT_EQ(console_read_key(1000), '\r'); // not turned into LF
    EXPECT_EQ(console_read_key(1000), 0x82);
    EXPECT_EQ(console_read_key(1000), 0xa0);
    EXPECT_EQ(console_read_key(0), console_none);
    EXPECT_EQ(read_all(master), ""); // nothing echoed

    console_cursor(false);
    console_restore();
    console_restore(); // a second restore does no harm
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    // The hidden cursor is switched on again once, although console_restore() ran twice.
    EXPECT_EQ(read_all(master), "\x1b[?25l\x1b[?25h"); // the cursor is shown again

    console_set_fds(0, 1);
    console_set_utf8(false);
    close(master);
    close(slave);
}
