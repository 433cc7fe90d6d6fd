// Paged terminal output on a scripted line: column tracking, control bytes,
// Shift-JIS characters at the margin, the "-- more --" prompt and its
// answers, the output-hold word and the screen-control sequences.
#include "core/term/term_output.h"

#include "core/base/task.h"
#include "core/defs/definitions.h"
#include "core/term/session_timers.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace kavo {
namespace {

// A line whose driver collects the output (with the output-hold word at each
// byte) and feeds scripted keys; once the script is used up, a wait for a key
// is a hang-up.
class ScriptedLine {
public:
    // The initialisers copy cur_task and session_clock before the body replaces them, so the
    // destructor can put back what was there.
    ScriptedLine() : task_(std::make_unique<TASK>()), saved_task_(cur_task), saved_clock_(session_clock)
    {
        // The driver lambdas capture nothing and find their object through self(), so output and
        // keys go to the line built last. Destroying a line leaves self() null rather than
        // pointing at an outer one, so an outer line must not be used for output after that.
        self() = this;
        TASK& t = *task_;
        t.kind = LINE_NET;
        t.in_use = 1;
        t.echo_on = 1;
        t.drv_ops.putc = [](int c) {
            self()->out.push_back(static_cast<char>(c));
            // One entry is stored per output byte, so holds[i] is the hold word at the moment
            // out[i] was sent.
            self()->holds.push_back(self()->task_->out_hold.load());
            return 0;
        };
        t.drv_ops.getc = []() {
            auto& k = self()->keys;
            if (k.empty())
                return -1;
            const int c = k.front();
            k.pop_front();
            return c;
        };
        t.drv_ops.rxcount = []() { return static_cast<int>(self()->keys.size()); };
        t.drv_ops.purge = [](int) { self()->keys.clear(); };
        t.drv_ops.carrier = []() { return self()->carrier ? 1 : 0; };
        // A wait with no scripted key drops the carrier, so a test that types too few keys ends in
        // SessionDrop instead of looping forever.
        session_clock.wait_input = [](int) { self()->carrier = false; };
        session_clock.sleep = [](int) {};
        cur_task = task_.get();
    }
    ~ScriptedLine()
    {
        // The old task becomes current again before the members, and with them the TASK, are
        // destroyed.
        cur_task = saved_task_;
        session_clock = saved_clock_;
        self() = nullptr;
    }
    ScriptedLine(const ScriptedLine&) = delete;
    ScriptedLine& operator=(const ScriptedLine&) = delete;

    TASK& task() { return *task_; }
    void type(std::string_view s)
    {
        // The cast keeps bytes from 0x80 up positive, so none of them can be taken for the -1 that
        // getc gives on an empty script.
        for (char c : s)
            keys.push_back(static_cast<unsigned char>(c));
    }
    // Paging on for a listing of `lines` lines per page on a `width` screen.
    void paging(int lines, int width = 80)
    {
        TASK& t = *task_;
        t.user.width = static_cast<int16_t>(width);
        t.user.lines = static_cast<uint8_t>(lines);
        t.user.more = 1;
        t.more_on = 1;
        // The count must start above 0, since a page_count of 0 turns paging off.
        t.page_count = 1;
    }
    int prompts() const
    {
        int n = 0;
        for (auto p = out.find("-- more --"); p != std::string::npos; p = out.find("-- more --", p + 1))
            ++n;
        return n;
    }

    std::string out;
    std::vector<int> holds;
    std::deque<int> keys;
    bool carrier = true;

private:
    static ScriptedLine*& self()
    {
        static ScriptedLine* cur = nullptr;
        return cur;
    }
    std::unique_ptr<TASK> task_;
    TASK* saved_task_;
    SessionClock saved_clock_;
};

// The prompt has ten characters, and each is wiped by backspace, blank, backspace.
const std::string erase_prompt = [] {
    std::string s;
    for (int i = 0; i < 10; ++i)
        s += "\b \b";
    return s;
}();

std::string lines_of(int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += "L" + std::to_string(i) + "\n";
    return s;
}

TEST(TermRawc, ControlBytesAndColumns)
{
    ScriptedLine line;
    TASK& t = line.task();
    t.user.width = 80;
    // The literal is split because "\x01b" would be read as one hex escape. Of these bytes only
    // 0x01 is dropped, and the lone LF leaves as CR LF.
    term_puts("a\x01" "b\x7f\x80\n");
    EXPECT_EQ(line.out, "ab\x7f\x80\r\n");
    // A LF that already follows a CR gets no second one. The bell takes no column and the
    // backspace wipes the y, so the column goes from 1 back to 0.
    term_puts("x\r\ny\x07\b");
    EXPECT_EQ(line.out, "ab\x7f\x80\r\nx\r\ny\x07\b \b");
    EXPECT_EQ(t.column, 0);

    line.out.clear();
    // From column 2 the TAB needs six blanks to reach 8, and the c makes 9. The second TAB then
    // moves the count from 9 to 16 although a single byte is sent.
    term_puts("ab\tc");
    EXPECT_EQ(line.out, "ab      c"); // TAB to column 8 with blanks
    EXPECT_EQ(t.column, 9);
    line.out.clear();
    t.user.tab = 1;
    term_puts("\t");
    EXPECT_EQ(line.out, "\t"); // the terminal expands it
    EXPECT_EQ(t.column, 16);
}

TEST(TermRawc, TabAtTheMarginFinishesALine)
{
    ScriptedLine line;
    TASK& t = line.task();
    t.user.width = 10;
    // Nine characters leave column 9, and the next tab stop, 16, lies past the width of 10.
    term_puts("abcdefghi\t");
    EXPECT_EQ(t.wrap_pending, 1);
    EXPECT_EQ(t.column, 6); // column 16 minus the width
}

TEST(TermRawc, LostCarrierAtCrDropsTheSession)
{
    ScriptedLine line;
    line.carrier = false;
    try {
        term_puts("x\n");
        FAIL() << "no drop";
    } catch (const SessionDrop& d) {
        EXPECT_EQ(d.reason, DROP_CARRIER);
    }
}

TEST(TermPutc, EchoOffOrNoCallerDiscardsEverything)
{
    ScriptedLine line;
    line.task().echo_on = 0;
    EXPECT_EQ(term_puts("hidden\n"), 0);
    EXPECT_EQ(term_printf("%d\n", 5), 0);
    line.task().echo_on = 1;
    line.task().in_use = 0;
    EXPECT_EQ(term_putc('x'), 0);
    EXPECT_EQ(line.out, "");
}

TEST(TermPutc, FullWidthLineCountsTwiceWithoutLastlfOnceWithIt)
{
    for (int lastlf = 0; lastlf <= 1; ++lastlf) {
        ScriptedLine line;
        // A page of 100 lines keeps the prompt away, so only the counting shows. From 1, the full
        // row adds one and the line end another, giving 3; with lastlf the two count as one,
        // giving 2.
        line.paging(100, 10);
        line.task().user.lastlf = static_cast<uint8_t>(lastlf);
        term_puts("0123456789\nx");
        EXPECT_EQ(line.task().page_count, lastlf ? 2 : 3) << "lastlf " << lastlf;
        EXPECT_EQ(line.out, "0123456789\r\nx");
    }
}

TEST(TermPutc, DoubleByteCharacterIsNeverSplitAtTheMargin)
{
    ScriptedLine line;
    line.paging(100, 10);
    TASK& t = line.task();
    term_puts("123456789");
    // At column 9 of 10 a two-column character no longer fits, so its lead byte is kept back until
    // the trail byte arrives. The pair then opens the next row, which leaves column 2.
    EXPECT_EQ(term_putc(0x93), 0);
    EXPECT_EQ(t.held_lead, 0x93);
    EXPECT_EQ(line.out, "123456789"); // the lead byte waits
    EXPECT_EQ(t.wrap_pending, 1);
    term_putc(0xFA);
    EXPECT_EQ(line.out, "123456789\x93\xfa");
    EXPECT_EQ(t.page_count, 2);
    EXPECT_EQ(t.column, 2);

    ScriptedLine line2;
    line2.paging(100, 10);
    // With lastkanji the pair starts in the last column instead, so the column runs to 11 and
    // wraps to 1.
    line2.task().user.lastkanji = 1;
    term_puts("123456789\x93\xfa");
    EXPECT_EQ(line2.task().column, 1);
}

TEST(TermPutc, ControlByteAfterALeadByteStillLeavesWithIt)
{
    ScriptedLine line;
    line.task().user.width = 80;
    term_puts("a\x93\n");
    EXPECT_EQ(line.out, "a\x93\r\n");
    EXPECT_EQ(line.task().held_lead, 0);
}

TEST(MorePrompt, BlankGoesOnAndThePromptIsErased)
{
    ScriptedLine line;
    line.paging(3);
    line.type(" ");
    // A line end is counted only when the next character comes. The prompt therefore appears
    // before the L of L3, and nothing is asked after L4, where the count stands at 3.
    EXPECT_EQ(term_puts(lines_of(5)), 0);
    EXPECT_EQ(line.out, "L0\r\nL1\r\nL2\r\n-- more --" + erase_prompt + "L3\r\nL4\r\n");
    EXPECT_EQ(line.task().page_count, 3); // the prompt restarts the count at 2
}

TEST(MorePrompt, AnswersStopOrRunOn)
{
    struct Case {
        const char* keys;
        int result;
        int prompts;
        int pending;
    };
    // With ten lines, Enter brings prompts after L2, L4, L6 and L8. An x or X lets the rest run
    // through, while the other keys stop with 1.
    const Case cases[] = {
        {"q", 1, 1, 0},
        {"Q", 1, 1, 0},
        {"\r", 0, 4, 0}, // after the first page, pages of 2 new lines (3 more keys follow)
        {"x", 0, 1, 0},
        {"X", 0, 1, 0},
        {"r", 1, 1, 'r'}, // a command typed at the prompt is kept
        {"\x03", 1, 1, 0},
    };
    for (const auto& c : cases) {
        ScriptedLine line;
        line.paging(3);
        line.type(c.keys);
        // Each of the three later prompts needs its own key; without them the second one would end
        // in a hang-up.
        if (std::string(c.keys) == "\r")
            line.type("\r\r\r");
        EXPECT_EQ(term_puts(lines_of(10)), c.result) << c.keys;
        EXPECT_EQ(line.prompts(), c.prompts) << c.keys;
        EXPECT_EQ(line.task().pending_key, c.pending) << c.keys;
    }
}

TEST(MorePrompt, CtrlCAtThePromptShowsTheBreakWithoutErasing)
{
    ScriptedLine line;
    line.paging(2);
    line.type("\x03");
    EXPECT_EQ(term_puts(lines_of(4)), 1);
    EXPECT_EQ(line.out, "L0\r\nL1\r\n-- more --^C\r\n");
}

TEST(MorePrompt, QuestionMarkShowsHelpAndAsksAgain)
{
    ScriptedLine line;
    const std::string saved = messages[193];
    // The message table is shared, so the text is swapped just for this call and put back before
    // the output is checked.
    messages[193] = "HELP\n";
    line.paging(1);
    line.type("? ");
    EXPECT_EQ(term_puts("a\nb\n"), 0);
    messages[193] = saved;
    EXPECT_EQ(line.out, "a\r\n-- more --HELP\r\n-- more --" + erase_prompt + "b\r\n");
}

TEST(MorePrompt, HeldLeadByteIsStoodInForByABlank)
{
    ScriptedLine line;
    line.paging(1, 10);
    line.type(" ");
    // The prompt comes while 0x93 is held, so a blank fills the last column in its place. The
    // answer erases ten prompt characters plus that blank, eleven in all, and only then sends the
    // pair.
    term_puts("123456789\x93\xfa");
    EXPECT_EQ(line.out, "123456789 -- more --" + erase_prompt + "\b \b\x93\xfa");

    // With unerasemore the prompt stays, a line end follows and no BS is sent.
    ScriptedLine line2;
    line2.paging(1, 10);
    line2.task().user.unerasemore = 1;
    line2.type(" ");
    term_puts("123456789\x93\xfa");
    EXPECT_EQ(line2.out, "123456789 -- more --\r\n\x93\xfa");
}

TEST(MorePrompt, EraseAtNewPageClearsTheScreenOnBlank)
{
    ScriptedLine line;
    line.paging(1);
    line.task().user.erase_page = 1;
    line.type(" ");
    term_puts("a\nb");
    EXPECT_EQ(line.out, "a\r\n-- more --\x1b[2Jb");
}

TEST(MorePrompt, NoPromptWithoutPagingOrInFastReading)
{
    // Each variant switches off one condition and leaves the others on. No key is typed, so an
    // unexpected prompt would also throw SessionDrop.
    for (int variant = 0; variant < 3; ++variant) {
        ScriptedLine line;
        line.paging(2);
        if (variant == 0)
            line.task().page_count = 0;
        else if (variant == 1)
            line.task().read_mode = -1;
        else
            line.task().more_on = 0;
        EXPECT_EQ(term_puts(lines_of(6)), 0);
        EXPECT_EQ(line.prompts(), 0);
    }
}

TEST(MorePrompt, OutputHoldIsOffAtThePromptAndRestoredAfterAStop)
{
    ScriptedLine line;
    line.paging(2);
    line.task().out_hold = 0;
    line.type("q");
    // All three lines go through one call, which raises the hold word to 1 while it sends, lowers
    // it for the prompt and puts back the caller's 0 although q cuts it short.
    EXPECT_EQ(term_printf("%s%s%s", "one\n", "two\n", "three\n"), 1);
    EXPECT_EQ(line.task().out_hold, 0);
    const auto at = line.out.find("-- more --");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(line.holds[0], 1);
    EXPECT_EQ(line.holds[at], 0);
    EXPECT_EQ(line.out.find("three"), std::string::npos);

    // A value other than 0 from before the call comes back too.
    line.task().out_hold = 7;
    // Paging is turned off here so that no prompt can interfere with the check of the value 7.
    line.task().page_count = 0;
    EXPECT_EQ(term_printf("x"), 0);
    EXPECT_EQ(line.task().out_hold, 7);
}

TEST(TermPutc, PendingBreakStopsWithThree)
{
    ScriptedLine line;
    line.task().page_count = 1;
    line.task().break_flag = 1;
    line.type("zz");
    // The break is noticed before the a is sent. The result 3 tells it apart from a stop at the
    // prompt, which gives 1, and the later term_printf succeeds because the break has been used
    // up.
    EXPECT_EQ(term_putc('a'), 3);
    EXPECT_EQ(line.out, "^C\r\n");
    EXPECT_EQ(line.task().page_count, 0);
    EXPECT_TRUE(line.keys.empty()); // purged
    EXPECT_EQ(term_printf("%s", "b"), 0);
}

TEST(TermPutc, HangUpAtThePromptDrops)
{
    ScriptedLine line;
    line.paging(1);
    // The empty script makes the wait drop the carrier. The hold word must be 0 again even though
    // the call is left by an exception.
    EXPECT_THROW(term_puts("a\nb\n"), SessionDrop);
    EXPECT_EQ(line.task().out_hold, 0);
}

TEST(ScreenControl, Sequences)
{
    ScriptedLine line;
    term_cls();
    term_erase_line();
    // The row is sent as the argument plus 2 and the column as the argument plus 1, so (1, 1)
    // becomes 3;2.
    term_locate(1, 1);
    term_attr(1, true, true);
    term_attr(4, false, false);
    EXPECT_EQ(line.out, "\x1b[2J\x1b[2K\x1b[3;2H\x1b[1;7;5m\x1b[4m");

    line.out.clear();
    term_rawputs("<a>\n");
    EXPECT_EQ(line.out, "<a>\n"); // no conversion
    EXPECT_EQ(line.task().out_hold, 0);
}

TEST(ScreenControl, NewPage)
{
    ScriptedLine line;
    // The output is not cleared between the calls, so each expectation includes what came before.
    // Argument 0 sends nothing unless erase_page is set, and with web_session on even argument 1
    // adds nothing.
    term_newpage(1);
    EXPECT_EQ(line.out, "\r\n");
    term_newpage(0);
    EXPECT_EQ(line.out, "\r\n");
    line.task().user.erase_page = 1;
    term_newpage(0);
    EXPECT_EQ(line.out, "\r\n\x1b[2J");
    line.task().web_session = 1;
    term_newpage(1);
    EXPECT_EQ(line.out, "\r\n\x1b[2J");
}

} // namespace
} // namespace kavo
