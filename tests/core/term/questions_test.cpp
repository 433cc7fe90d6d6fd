// Question routines: defaults written in the question, yes/no, numbers,
// on/off flags, passwords and subjects, on a scripted line.
#include "core/term/questions.h"

#include "tests/core/timed_line.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

using namespace kavo;
using kavo::test::TimedLine;

namespace {

constexpr std::string_view notchange = "[notchange]";

void set_messages()
{
    // Message 113 is printed when an old value is kept. The marker occurs in no question here, so
    // finding it in the output proves that path was taken.
    messages[113] = std::string(notchange);
    messages[305] = "Y/N> ";
}

} // namespace

TEST(InputDefault, EmptyAnswerTakesTheDefaultOfTheQuestion)
{
    struct Case {
        std::string_view question;
        std::string_view want;
    };
    // The last parenthesis counts: "(a) then (b:c)" yields "b:c", and the part after the colon,
    // "c", is the default. A bracketed part wins over the rest, as in "(y/[n])". A '[' with no ']'
    // is ordinary text, and an unclosed parenthesis gives no default.
    const Case cases[] = {
        {"Delete it (y/n)? ", "y/n"},
        {"Go on (yes/no:no)? ", "no"},
        {"Save (y/[n])? ", "n"},
        {"(a) then (b:c)", "c"},
        {"No parenthesis", ""},
        {"Unclosed (yes", ""},
        {"Stray [ (a[b)", "a[b"},
        // 0x5D (']') as the trail byte of a double-byte character is no bracket.
        {"Kanji ([\x83\x5D])", "\x83\x5D"},
        {"Kanji (\x83\x5Dz)", "\x83\x5Dz"},
    };
    for (const Case& c : cases) {
        TimedLine line;
        line.type("\r");
        std::array<char, 10> buf{};
        EXPECT_EQ(input_default(c.question, "> ", buf), 0);
        EXPECT_EQ(std::string(buf.data()), c.want) << c.question;
    }
}

TEST(InputDefault, AnswerWinsAndCancelIsReported)
{
    TimedLine line;
    std::array<char, 4> buf{};
    line.type("hi\r");
    EXPECT_EQ(input_default("(y/n)", "> ", buf), 0);
    EXPECT_STREQ(buf.data(), "hi");
    line.type("\r");
    EXPECT_EQ(input_default("(long default)", "> ", buf), 0);
    EXPECT_STREQ(buf.data(), "lon"); // cut to the buffer
    line.type("\r");
    EXPECT_EQ(input_default("Answer (ok): ", buf), 0); // the prompt is the question
    EXPECT_STREQ(buf.data(), "ok");
    // Ctrl-C cancels even after text has been typed, and the result is 1 instead of 0.
    line.type("x\x03");
    EXPECT_EQ(input_default("(y/n)", "> ", buf), 1);
}

TEST(AskYes, AnswersDefaultsAndRetries)
{
    struct Case {
        std::string_view question;
        std::string_view keys;
        int yes;
        // Both functions get the same keys and differ only on a cancel: ask_yes turns it into 0,
        // like a no, while ask_yes_no reports -1.
        int yes_no;
    };
    // Enter on "(y/n)" takes the default "y/n", which begins with y and so means yes. Leading
    // blanks and letter case are ignored. "Sure? " has no default, so an empty answer asks again,
    // just as "maybe" does.
    const Case cases[] = {
        {"Sure (y/n)? ", "\r", 1, 1},
        {"Sure (y/[n])? ", "\r", 0, 0},
        {"Sure? ", "  No\r", 0, 0},
        {"Sure? ", "YES\r", 1, 1},
        {"Sure? ", "maybe\r\ry\r", 1, 1}, // asked again until y or n
        {"Sure? ", "\x03", 0, -1},
    };
    for (const Case& c : cases) {
        TimedLine line;
        set_messages();
        line.type(c.keys);
        EXPECT_EQ(ask_yes(c.question), c.yes) << c.keys;
        // The first call used up the keys, so they are typed again for the second.
        line.type(c.keys);
        EXPECT_EQ(ask_yes_no(c.question), c.yes_no) << c.keys;
    }
    TimedLine line;
    set_messages();
    line.type("x\ry\r");
    ask_yes("Q? ");
    // A refused answer repeats the whole question together with message 305, not the prompt alone.
    EXPECT_EQ(line.output(), "Q? Y/N> x\r\nQ? Y/N> y\r\n");
}

TEST(InputNumber, BoundsAndTheOldValue)
{
    TimedLine line;
    set_messages();
    line.type("12345\r");
    // The upper bound 9999 has four digits, so the 5 is refused with a bell and 1234 remains. The
    // old value is shown on a first line, and the prompt below is indented by the width of
    // "Lines".
    EXPECT_EQ(input_number("Lines", 24, 1, 9999), 1234); // room for four digits only
    EXPECT_EQ(line.take_output(), "Lines: 24\r\n     : 1234\a\r\n");

    // A number below the minimum, an empty answer, a non-digit and Ctrl-C all return the old
    // value, 77, and print message 113.
    const std::pair<std::string_view, long> kept[] = {{"0\r", 77}, {"\r", 77}, {"x1\r", 77}, {"\x03", 77}};
    for (const auto& [keys, want] : kept) {
        line.type(keys);
        EXPECT_EQ(input_number("Width", 77, 1, 9999), want);
        EXPECT_NE(line.take_output().find(notchange), std::string::npos) << keys;
    }
    line.type(" 80\r");
    EXPECT_EQ(input_number("Width", 77, 1, 9999), 80);
}

TEST(InputOnOff, SetsOrKeepsTheFlag)
{
    TimedLine line;
    set_messages();
    uint8_t flag = 0;
    line.type("ON\r");
    EXPECT_EQ(input_onoff("More", flag), 0);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(line.take_output(), "More: off\r\n    : ON\r\n");
    // "of" is neither word, so the result is 1 and the flag stays set. Upper case was accepted
    // above.
    line.type("of\r");
    EXPECT_EQ(input_onoff("More", flag), 1);
    EXPECT_EQ(flag, 1);
    EXPECT_NE(line.take_output().find(notchange), std::string::npos);
    // The same call also works on an int flag.
    int iflag = 1;
    line.type("off\r");
    EXPECT_EQ(input_onoff("Tab", iflag), 0);
    EXPECT_EQ(iflag, 0);
}

TEST(InputPassword, EchoEditingAndLimits)
{
    TimedLine line;
    std::array<char, 10> pw{};
    // The length is given because the keys contain a NUL byte, and the literal is split so that
    // 'd' is not read as part of the hex escape. Backspace removes the b, the double-byte
    // character and the control bytes are dropped, and "acd" remains.
    line.type(std::string_view("ab\bc\x88\x9f\x01\x00" "d\r", 10));
    EXPECT_EQ(input_password(pw), 0);
    EXPECT_STREQ(pw.data(), "acd");
    EXPECT_EQ(line.take_output(), "\r\n"); // nothing echoed

    // With pw_x set, an X stands for each character typed, and a backspace erases one X.
    sys_def.pw_x = 1;
    line.type("xy\bz\r");
    EXPECT_EQ(input_password(pw), 0);
    EXPECT_STREQ(pw.data(), "xz");
    EXPECT_EQ(line.take_output(), "XX\b \bX\r\n");

    // 0x15 clears "abc". Of the twelve characters that follow, nine fit beside the terminator in
    // the ten-byte buffer.
    line.type("abc\x15" "0123456789AB\n");
    EXPECT_EQ(input_password(pw), 0);
    EXPECT_STREQ(pw.data(), "012345678");

    line.type("ab\x03");
    EXPECT_EQ(input_password(pw), 1);
    // A cancel leaves the buffer empty, so neither the partial entry nor the previous password
    // remains in it.
    EXPECT_STREQ(pw.data(), "");
}

TEST(ReSubject, ReplyPrefixes)
{
    struct Case {
        std::string_view subject;
        bool mail;
        std::string_view want;
    };
    // A plain "Re:" counts as 1, so the next reply is "Re^2:". Without digits and a colon after
    // "Re^" the subject is left alone. "Re^0:" goes up to 1, which is written "Re:". For mail,
    // "RE:" and "re:" count as a prefix and nothing is added; otherwise only the exact "Re" form
    // is recognised.
    const Case cases[] = {
        {"Hello", false, "Re:Hello"},
        {"Re:Hello", false, "Re^2:Hello"},
        {"Re^2:Hello", false, "Re^3:Hello"},
        {"Re^x", false, "Re^x"},
        {"Re^12", false, "Re^12"},
        {"Re^0:Hi", false, "Re:Hi"},
        {"Re^99999999999:Hi", false, "Re:Hi"}, // past 1000000 the count restarts
        {"Re^1000000:Hi", false, "Re^1000001:Hi"},
        {"RE:Hello", false, "Re:RE:Hello"},
        {"RE:Hello", true, "RE:Hello"},
        {"re:x", true, "re:x"},
        {"Hello", true, "Re:Hello"},
        {"", true, "Re:"},
    };
    for (const Case& c : cases) {
        std::array<char, 64> out{};
        EXPECT_EQ(re_subject(out, c.subject, c.mail), 0);
        EXPECT_EQ(std::string(out.data()), c.want) << c.subject;
    }
}

TEST(ReSubject, CutTo63ColumnsWithoutSplittingACharacter)
{
    std::array<char, 64> out{};
    // "Re:" + 59 bytes puts a lead byte at column 63.
    std::string subject = std::string(59, 'a') + "\x88\x9f" + "tail";
    re_subject(out, subject, true);
    // The result has 62 bytes, not 63: the pair would need columns 63 and 64, so it is left out
    // whole, along with everything after it.
    EXPECT_EQ(std::string(out.data()), "Re:" + std::string(59, 'a'));
    re_subject(out, std::string(100, 'b'), true);
    EXPECT_EQ(std::string(out.data()).size(), 63u);
}

TEST(InputSubject, NewSubjects)
{
    TimedLine line;
    std::array<char, 64> dest{};
    line.type("\rFirst\r");
    EXPECT_EQ(input_subject("Subject: ", dest, std::nullopt, false), 0);
    EXPECT_STREQ(dest.data(), "First");

    // The first empty answer only repeats the question; the second one is taken as an empty
    // subject.
    line.type("\r\r");
    EXPECT_EQ(input_subject("Subject: ", dest, std::nullopt, false), 0);
    EXPECT_STREQ(dest.data(), ""); // accepted without forcetitle

    sys_def.forcetitle = 1;
    // With forcetitle set, four empty answers in a row are still refused.
    line.type("\r\r\r\rLast\r");
    EXPECT_EQ(input_subject("Subject: ", dest, std::nullopt, false), 0);
    EXPECT_STREQ(dest.data(), "Last");

    line.type("\r\x03");
    EXPECT_EQ(input_subject("Subject: ", dest, std::nullopt, false), 1);
}

TEST(InputSubject, Replies)
{
    TimedLine line;
    std::array<char, 64> dest{};
    // Enter accepts the proposed reply subject, which is shown on a line of its own before the
    // question.
    line.type("\r");
    EXPECT_EQ(input_subject("Subject: ", dest, "Re:News", false), 0);
    EXPECT_STREQ(dest.data(), "Re^2:News");
    EXPECT_EQ(line.take_output(), "Subject: Re^2:News\r\nSubject: \r\n");

    line.type("Other\r");
    EXPECT_EQ(input_subject("Subject: ", dest, "News", false), 0);
    EXPECT_STREQ(dest.data(), "Other");
    // Drains the output so that the check for silence below sees the mail call alone.
    line.take_output();

    // Mail without mailmode takes the reply subject without asking.
    EXPECT_EQ(input_subject("Subject: ", dest, "News", true), 0);
    EXPECT_STREQ(dest.data(), "Re:News");
    EXPECT_EQ(line.take_output(), "");

    // With mailmode set, mail asks for the subject too, so Ctrl-C can cancel it.
    sys_def.mailmode = 1;
    line.type("\x03");
    EXPECT_EQ(input_subject("Subject: ", dest, "News", true), 1);
}
