// Tests of the command interpreter: alias expansion, command words, the
// prompt template, area paths and whole turns of the loop on a scripted
// line.
#include "areas/tree/aliases.h"
#include "areas/session/command_interpreter.h"
#include "areas/tree/directory_area.h"
#include "tests/areas/interpreter_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <string>

namespace kavo::test {
namespace {

// Turns each '~' of value into alias_privileged_mark, so that tests can write the mark readably.
// Only a mark in first place makes the alias privileged: "~!echo hi" is, "cd ~x" is not.
void add_alias(const char* name, std::string value)
{
    Alias a;
    a.name = name;
    for (char& c : value)
        if (c == '~')
            c = alias_privileged_mark;
    // Must be worked out before value is moved from on the next line.
    a.privileged = !value.empty() && value[0] == alias_privileged_mark;
    a.value = std::move(value);
    aliases.push_back(std::move(a));
}

// A value without parameter codes can leave blanks at the end when it is expanded; tests that do
// not care about them strip them here.
std::string rtrim(std::string s)
{
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

std::string expand(std::string line, int* rc = nullptr)
{
    // The zeroed buffer and the copy of at most size - 1 bytes keep the line terminated; a longer
    // line is cut.
    std::array<char, command_line_size> buf{};
    std::memcpy(buf.data(), line.data(), std::min(line.size(), buf.size() - 1));
    int r = expand_alias(buf);
    if (rc)
        *rc = r;
    return std::string(buf.data());
}

std::size_t count(const std::string& s, std::string_view what)
{
    std::size_t n = 0;
    for (std::size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1))
        ++n;
    return n;
}

using InterpreterAlias = InterpreterTest;

TEST_F(InterpreterAlias, ValuesWithAndWithoutParameters)
{
    // %1 takes one word and the others are dropped, while y has no code and gets all the words
    // appended.
    add_alias("x", "read %1");
    add_alias("y", "read");
    add_alias("pct", "a%%b %0 %Q %I/%h %");
    EXPECT_EQ(expand("x foo bar"), "read foo");
    EXPECT_EQ(rtrim(expand("y foo bar")), "read foo bar");
    EXPECT_EQ(rtrim(expand("Y")), "read");
    EXPECT_EQ(expand("pct"), "a%b pct  taro/Taro ");
    // Every command of the line is looked at; others stay as typed.
    EXPECT_EQ(expand("x a;echo x;x b"), "read a;echo x;read b");
    EXPECT_EQ(expand("nothing here"), "nothing here");
    // Words after the tenth stay after the replacement.
    EXPECT_EQ(expand("x 1 2 3 4 5 6 7 8 9 ten"), "read 1 ten");
}

TEST_F(InterpreterAlias, DateCodesAreTwoDigits)
{
    add_alias("d", "%d-%m-%y");
    std::string s = expand("d");
    // The date of the run is not known here, so the form is checked: three pairs of digits and two
    // dashes make 8.
    ASSERT_EQ(s.size(), 8u) << s;
    EXPECT_EQ(s[2], '-');
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(s[0])) && std::isdigit(static_cast<unsigned char>(s[7])));
}

TEST_F(InterpreterAlias, NamesCompareCaseBlindOnlyOnSingleBytes)
{
    // One two-byte character whose second byte has the code of 'A'. Folding case byte by byte
    // would take \x83\x61 for the same name.
    add_alias("\x83\x41", "matched");
    EXPECT_EQ(rtrim(expand("\x83\x41")), "matched");
    EXPECT_EQ(expand("\x83\x61"), "\x83\x61"); // another character, not the same in lower case
    EXPECT_EQ(expand("\x83\x41x"), "\x83\x41x");
}

TEST_F(InterpreterAlias, PrivilegedValueNeverTakesCallerText)
{
    add_alias("p", "~!echo fixed");
    // %1, %h and %i carry the caller's words or names and expand to nothing here, which leaves the
    // four blanks in a row. %0 is the alias name and stays.
    add_alias("q", "~type %1 %h %i %0");
    int rc = 0;
    EXPECT_EQ(expand("p `touch evil`", &rc), "\x01!echo fixed");
    EXPECT_EQ(rc, 1);
    // After an ordinary alias the words past the tenth would stay; after a privileged one they are
    // dropped too.
    EXPECT_EQ(expand("p 1 2 3 4 5 6 7 8 9 10 `touch evil`"), "\x01!echo fixed");
    EXPECT_EQ(expand("q /etc/passwd"), "\x01type    q");
    // A '~' inside a value is the site's own text.
    add_alias("home", "cd ~x");
    EXPECT_EQ(rtrim(expand("home")), "cd ~x");
}

TEST_F(InterpreterAlias, OverflowKeepsTheCommandsBefore)
{
    add_alias("big", std::string(400, 'a'));
    int rc = 0;
    // The first big brings the line to 7 + 400 characters. The second would pass the limit, so it
    // is dropped together with its semicolon.
    EXPECT_EQ(rtrim(expand("echo 1;big;big", &rc)), "echo 1;" + std::string(400, 'a'));
    EXPECT_EQ(rc, 1);
    // A replacement that alone reaches the limit leaves the line as it stood.
    add_alias("huge", std::string(250, 'b') + "%1%1");
    std::string word(200, 'w');
    EXPECT_EQ(expand("huge " + word, &rc), "huge " + word);
    EXPECT_EQ(rc, 1);
}

using InterpreterParse = InterpreterTest;

TEST_F(InterpreterParse, CommandWordsAndSpecialLines)
{
    struct Case {
        const char* line;
        int code;
        const char* arg; // nullptr: none
    };
    // Lines that look like a path become CC_CHANGE without the word cd, and the path stays whole
    // as the argument. A command word ends with its letters, so "echo2" is echo with the argument
    // "2". "0" is no command, yet its text comes back as the argument, unlike "general".
    const Case cases[] = {
        {"exit", CC_EXIT, nullptr},
        {"BYE", CC_EXIT, nullptr},
        {"  cd board/general ", CC_CHANGE, "board/general"},
        {"/board", CC_CHANGE, "/board"},
        {"..", CC_CHANGE, ".."},
        {"\\pool", CC_CHANGE, "\\pool"},
        {"!ls -l", CC_SHELL, "!ls -l"},
        {"echo!x", CC_ECHO, "!x"},
        {"echo2", CC_ECHO, "2"},
        {"3", CC_NUMBER, "3"},
        {"0", CC_NO_COMMAND, "0"},
        {"general", CC_NO_COMMAND, nullptr},
        {"", CC_NO_COMMAND, nullptr},
        {"   ", CC_NO_COMMAND, nullptr},
        {"nop", CC_NONE, nullptr},
    };
    for (const Case& c : cases) {
        task().typeahead = nullptr;
        std::array<char, command_line_size> line{};
        std::strcpy(line.data(), c.line);
        char* arg = nullptr;
        bool priv = false;
        EXPECT_EQ(parse_command(line, &arg, priv), c.code) << c.line;
        if (c.arg == nullptr)
            EXPECT_EQ(arg, nullptr) << c.line;
        else
            EXPECT_STREQ(arg ? arg : "(none)", c.arg) << c.line;
        EXPECT_FALSE(priv);
    }
}

TEST_F(InterpreterParse, SemicolonLeavesTypeaheadAndPrivilegedAliasSetsTheFlag)
{
    std::array<char, command_line_size> line{};
    std::strcpy(line.data(), "echo a;echo b");
    char* arg = nullptr;
    bool priv = false;
    EXPECT_EQ(parse_command(line, &arg, priv), CC_ECHO);
    EXPECT_STREQ(arg, "a");
    ASSERT_NE(task().typeahead, nullptr);
    EXPECT_STREQ(task().typeahead, "echo b");
    // Cleared before the buffer is filled again, so that the rest of the first line plays no part
    // in the next call.
    task().typeahead = nullptr;

    add_alias("p", "~!echo hi");
    std::strcpy(line.data(), "p");
    EXPECT_EQ(parse_command(line, &arg, priv), CC_SHELL);
    EXPECT_TRUE(priv);
    // The mark itself is gone from the argument; the flag is what tells the caller about it.
    EXPECT_STREQ(arg, "!echo hi");
}

using InterpreterPrompt = InterpreterTest;

TEST_F(InterpreterPrompt, TemplateCodes)
{
    std::array<char, 64> out{};
    task().cur_area = &boards[0];
    velk_def.velk_name = "kavo";
    // %z is empty while user and login serial agree. With user.serial at 1 against login_serial 3,
    // further down, it prints the id in parentheses.
    EXPECT_EQ(make_prompt(out, "%p%z%c "), "/board/general> ");
    // An unknown code prints as a question mark and its letter; a final % prints nothing.
    EXPECT_EQ(make_prompt(out, "%i(%n)@%h %% %x%"), "taro(Taro)@kavo % ?x");
    task().user.serial = 1; // after su
    EXPECT_EQ(make_prompt(out, "%z"), "(taro)");
    sys_state = SYS_SINGLE_USER;
    EXPECT_EQ(make_prompt(out, "%c"), "# ");
    sys_state = SYS_NORMAL;
    // The 64 bytes hold 63 characters and the terminator. What counts is the expanded length: 60 +
    // "Taro" makes 64 and fails, 59 + "taro" makes 63 and fits.
    EXPECT_EQ(make_prompt(out, std::string(64, 'x')), "prompt size overflow");
    EXPECT_EQ(make_prompt(out, std::string(63, 'x')), std::string(63, 'x'));
    EXPECT_EQ(make_prompt(out, std::string(60, 'x') + "%n"), "prompt size overflow");
    EXPECT_EQ(make_prompt(out, std::string(59, 'x') + "%i"), std::string(59, 'x') + "taro");
    // The fixture does not restore velk_def, so the test does.
    velk_def.velk_name.clear();
}

using InterpreterFindArea = InterpreterTest;

TEST_F(InterpreterFindArea, Paths)
{
    BDATA* root = &dirs[0];
    EXPECT_EQ(find_area(root, "board/general"), &boards[0]);
    EXPECT_EQ(find_area(&boards[0], "/pool/files"), &pools[0]);
    EXPECT_EQ(find_area(&boards[0], "\\board\\notes"), &boards[1]);
    EXPECT_EQ(find_area(&boards[0], ".."), &dirs[1]);
    EXPECT_EQ(find_area(&dirs[1], "../pool/./files"), &pools[0]);
    EXPECT_EQ(find_area(root, "board general"), &boards[0]); // a blank separates too
    EXPECT_EQ(find_area(root, "bo"), &dirs[1]);              // prefix
    EXPECT_EQ(find_area(root, "2"), &dirs[2]);               // ordinal
    EXPECT_EQ(find_area(root, "/"), root);
    // The root has no parent, and the path then fails instead of staying at the root.
    EXPECT_EQ(find_area(root, ".."), nullptr);
    EXPECT_EQ(find_area(root, "nowhere"), nullptr);
    EXPECT_EQ(find_area(root, std::string(22, 'b').c_str()), nullptr);
    EXPECT_EQ(find_area(&boards[0], "general"), nullptr); // a board has no children
    // Throws away earlier output, so that the comparison below sees just the path printed for a
    // null argument.
    output();
    EXPECT_EQ(find_area(&boards[0], nullptr), &boards[0]);
    EXPECT_EQ(output(), "/board/general\r\n");
}

using InterpreterLoop = InterpreterTest;

TEST_F(InterpreterLoop, ExitEndsTheLoopAtTheRoot)
{
    // command_loop runs on this thread until it reads an exit word, so the whole dialogue has to
    // be waiting before the call.
    line_->type("bye\r");
    EXPECT_EQ(command_loop(), 0);
    EXPECT_EQ(task().cur_area, &dirs[0]);
    EXPECT_NE(output().find("/> "), std::string::npos);
}

TEST_F(InterpreterLoop, AreaNamesMoveOrRead)
{
    line_->type("board/general\rboard/notes\rboard\rquiet\rexit\r");
    EXPECT_EQ(command_loop(), 0);
    // Both boards are read without becoming current, which is why the second path and "board"
    // still resolve from the root. The mnotes board gets "-i" as its argument.
    std::vector<std::string> want = {"read:general", "read:notes:-i", "welcome:board"};
    EXPECT_EQ(slot_calls(), want);
    // The empty plain board became current, without a welcome.
    EXPECT_EQ(task().cur_area, &boards[2]);
}

TEST_F(InterpreterLoop, ChangeCommand)
{
    line_->type("cd\rcd nowhere\rcd board/general\rcd /pool\r..\rquit\rexit\r");
    EXPECT_EQ(command_loop(), 0);
    std::string out = output();
    EXPECT_NE(out.find("cd\r\n/\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[55]"), std::string::npos);
    // cd enters a board as any area: it is not read.
    std::vector<std::string> want = {"welcome:general", "welcome:pool", "welcome:root"};
    EXPECT_EQ(slot_calls(), want);
    EXPECT_NE(out.find("[43]"), std::string::npos); // quit at the root
}

TEST_F(InterpreterLoop, DeniedAreaAndSingleLetter)
{
    // FLAG_LIST does not let the caller read the board, which gives message 44; x names neither a
    // command nor an area and gives message 43.
    boards[0].flag.fill(FLAG_LIST);
    line_->type("board/general\rx\rexit\r");
    EXPECT_EQ(command_loop(), 0);
    std::string out = output();
    EXPECT_NE(out.find("[44]"), std::string::npos);
    EXPECT_NE(out.find("[43]"), std::string::npos);
    EXPECT_TRUE(slot_calls().empty());
}

TEST_F(InterpreterLoop, ListingAChildNeedsTheRightToReadIt)
{
    boards[0].flag.fill(FLAG_LIST);
    line_->type("board\rlist general\rlist notes\rexit\r");
    EXPECT_EQ(command_loop(), 0);
    EXPECT_NE(output().find("[44]"), std::string::npos);
    // list:notes carries no argument, because the word was used up in finding the child.
    const std::vector<std::string> want = {"welcome:board", "list:notes"};
    EXPECT_EQ(slot_calls(), want);
}

TEST_F(InterpreterLoop, NumberLines)
{
    // At the root 3 is the third listable child; in a board it is read.
    line_->type("3\rcd /\rboard/quiet\r3\rexit\r");
    EXPECT_EQ(command_loop(), 0);
    // The children of the root are board, pool and system in this order, so 3 enters system. quiet
    // is entered without a welcome, and there the same digit goes to the read slot, although the
    // board is empty.
    std::vector<std::string> want = {"welcome:system", "welcome:root", "read:quiet:3"};
    EXPECT_EQ(slot_calls(), want);
}

TEST_F(InterpreterLoop, TypeaheadAndBatchRunWithoutNewPrompts)
{
    // A semicolon parts the commands of a typed line, a colon those given to batch.
    line_->type("echo 1;echo 2;echo 3\rbatch echo a:echo b\rexit\r");
    EXPECT_EQ(command_loop(), 0);
    std::string out = output();
    EXPECT_NE(out.find("1\r\n"), std::string::npos);
    EXPECT_NE(out.find("3\r\n"), std::string::npos);
    EXPECT_NE(out.find("a\r\n"), std::string::npos);
    EXPECT_NE(out.find("b\r\n"), std::string::npos);
    // Prompts: the first line, the batch line and exit.
    EXPECT_EQ(count(out, "/> "), 3u) << out;
}

TEST_F(InterpreterLoop, NewMailNoticeOnceAndAddResult)
{
    task().newmail_pending = 1;
    line_->type("\r\x61\x64\x64 it\rexit\r");
    // The fixture gives CC_ADD no word. rec_add returns 1, which is where the single message 43
    // comes from.
    commands[CC_ADD] = {"add"};
    EXPECT_EQ(command_loop(), 0);
    std::string out = output();
    EXPECT_EQ(count(out, "[249]"), 1u);
    EXPECT_EQ(count(out, "[43]"), 1u); // the add slot refused
    std::vector<std::string> want = {"add:root:it"};
    EXPECT_EQ(slot_calls(), want);
}

TEST_F(InterpreterLoop, HelpModes)
{
    // Mode 2: an empty line lists an area with children, then typeoff.
    task().user.help_mode = 2;
    line_->type("\rexit\r");
    EXPECT_EQ(command_loop(), 0);
    EXPECT_EQ(slot_calls(), std::vector<std::string>{"list:root"});
    EXPECT_EQ(count(output(), "[43]"), 1u);

    // Mode 3: the listing (children) or policy (none) is shown again after
    // entering an area and after a line that was no command.
    slot_calls().clear();
    task().user.help_mode = 3;
    line_->type("board\rquiet\rexit\r");
    EXPECT_EQ(command_loop(), 0);
    std::vector<std::string> want = {"list:root", "welcome:board", "list:board"};
    EXPECT_EQ(slot_calls(), want);

    // Mode 0: an empty line does nothing.
    slot_calls().clear();
    task().user.help_mode = 0;
    // Drops the output of the mode 3 run, so the last count covers mode 0 alone.
    output();
    line_->type("\rexit\r");
    EXPECT_EQ(command_loop(), 0);
    EXPECT_TRUE(slot_calls().empty());
    EXPECT_EQ(count(output(), "[43]"), 0u);
}

TEST_F(InterpreterLoop, PushdPopdAndRegisteredCommand)
{
    command_register(CC_WHO, [](const CommandCall& c) {
        slot_calls().push_back(std::string("who:") + (c.arg ? c.arg : ""));
        return 1; // its result does not count
    });
    line_->type("cd board\rpushd\rcd /pool\rpopd\rwho me\rexit\r");
    EXPECT_EQ(command_loop(), 0);
    // The registration is global and would otherwise outlast this test.
    command_register(CC_WHO, nullptr);
    EXPECT_EQ(task().cur_area, &dirs[1]);
    EXPECT_EQ(slot_calls().back(), "who:me");
    EXPECT_EQ(count(output(), "[43]"), 0u);
}

TEST_F(InterpreterLoop, CommandsNotBuiltPrintTypeoff)
{
    // The word is recognised, but no handler is registered for it, so the loop answers with
    // message 43.
    commands[CC_SU] = {"su"};
    line_->type("su root\rexit\r");
    EXPECT_EQ(command_loop(), 0);
    EXPECT_EQ(count(output(), "[43]"), 1u);
}

TEST_F(InterpreterLoop, ShellOnlyForTheSysopOrAPrivilegedAlias)
{
    namespace fs = std::filesystem;
    add_alias("p", "~!echo fixed");
    // ab2 can appear only if a shell works out $((1+1)), since the echo of the typed line shows
    // the formula itself. The backquotes would create evil in the working directory if they
    // reached a shell.
    line_->type("!echo ab$((1+1))\rp `touch evil`\rexit\r");
    EXPECT_EQ(command_loop(), 0);
    std::string out = output();
    EXPECT_EQ(count(out, "[43]"), 1u) << out; // the caller's own shell line
    EXPECT_EQ(out.find("ab2"), std::string::npos);
    EXPECT_NE(out.find("fixed\r\n"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(dir_ / "evil"));

    sysop(true);
    line_->type("!echo ab$((1+1))\r!\rexit\r");
    EXPECT_EQ(command_loop(), 0);
    out = output();
    EXPECT_NE(out.find("ab2\r\n"), std::string::npos) << out;
    EXPECT_EQ(count(out, "[43]"), 1u); // an empty shell command away from the console
}

TEST_F(InterpreterLoop, MarkerTypedByTheCallerIsNotPrivileged)
{
    // This is the same byte that marks an expanded privileged value; typed by the caller it must
    // not open the shell.
    line_->type("\x01!echo ab$((1+1))\rexit\r");
    EXPECT_EQ(command_loop(), 0);
    std::string out = output();
    EXPECT_EQ(out.find("ab2"), std::string::npos);
    EXPECT_EQ(count(out, "[43]"), 1u);
}

TEST_F(InterpreterLoop, PrivilegedAliasAfterSemicolonKeepsItsMark)
{
    add_alias("p", "~!echo fixed");
    // The alias runs out of the typeahead here, after echo, and must still be known as privileged
    // by then.
    line_->type("echo 1;p\rexit\r");
    EXPECT_EQ(command_loop(), 0);
    EXPECT_NE(output().find("fixed\r\n"), std::string::npos);
}

TEST_F(InterpreterLoop, OverlongAndControlBytesDoNotHurt)
{
    // 700 characters are more than a command line holds, as the 650 of the huge alias already
    // reach the limit. The check leaves the exact number of replies open.
    line_->type(std::string(700, 'z') + "\r" + "\x02\x1b[1;2\x7f\r" + "exit\r");
    EXPECT_EQ(command_loop(), 0);
    EXPECT_GE(count(output(), "[43]"), 1u);
}

} // namespace
} // namespace kavo::test
