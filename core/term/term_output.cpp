// Paged terminal output of the current line: every byte a caller sees passes
// through term_putc, which tracks the column, never splits a Shift-JIS
// character at the margin and stops at a full screen with "-- more --".
#include "core/term/term_output.h"

#include "core/base/console_output.h"
#include "core/base/task.h"
#include "core/defs/definitions.h"
#include "core/defs/message_numbers.h"
#include "core/term/line_driver.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"

#include <array>
#include <optional>

namespace kavo {

// Turns the current line's output into pages. Strings and formatted text reach term_putc byte by
// byte; it settles line ends against the page count, pairs Shift-JIS bytes and hands on to
// term_rawc, which tracks the column and writes to the line. These layers share their state
// through TASK. A finished line just sets wrap_pending, and the prompt comes when the next byte
// arrives, so a text that ends exactly at a full page stops without one.
int (*output_key_reader)() = nullptr;

namespace {

constexpr int key_ctrl_c = 3;
constexpr std::string_view more_prompt_text = "-- more --";

int next_key()
{
    return output_key_reader != nullptr ? output_key_reader() : key_ctrl_c;
}

int fold_key(int k)
{
    return (k >= 'A' && k <= 'Z') ? k - 'A' + 'a' : k;
}

// The "-- more --" prompt at a full page. 0 go on; 1 stop.
int more_prompt(TASK& t)
{
    const USER& u = t.user;
    int key = 0;
    {
        OutputHold hold(t, t.out_hold);
        // With u.lines at 24, the counts 2 to 24 pass before the next prompt, so a page after a
        // prompt has 23 line ends.
        t.page_count = 2;
        if (t.held_lead)
            term_rawc(' ');
        t.out_hold = 0; // the prompt leaves at once
        line_output_released(t);
        for (;;) {
            term_colputs(more_prompt_text);
            key = fold_key(next_key());
            if (key != '?')
                break;
            more_help();
        }
    }

    const bool next_page = key == ' ' || key == '\r' || key == '\n';
    // A backspace in term_rawc rubs out one character, so one per prompt character clears the
    // prompt. Nothing is rubbed out when the next page wipes the screen anyway.
    if (key != key_ctrl_c && !(u.erase_page && next_page)) {
        if (u.unerasemore)
            term_rawc('\n');
        else
            for (std::size_t i = 0; i < more_prompt_text.size(); ++i)
                term_rawc('\b');
    }

    if (key == key_ctrl_c || key == 'q') {
        t.held_lead = 0;
        return 1;
    }
    if (next_page) {
        term_newpage(0);
    } else if (key == 'x') {
        // While the count stays 0, term_putc skips its page check and the output runs on without
        // prompts.
        t.page_count = 0;
    } else {
        t.held_lead = 0;
        // The key is kept in its folded form; a zero or negative result of the key reader is not
        // stored.
        if (key > 0)
            t.pending_key = key; // typed at the prompt: the next input
        return 1;
    }
    if (t.held_lead && !u.erase_page && !u.unerasemore)
        term_rawc('\b'); // take back the blank that stood in for the held lead byte
    return 0;
}

void line_finished(TASK& t)
{
    t.wrap_pending = 1;
    t.column = 0;
}

// The formatter's outlet to the paged output.
class TermSink final : public FmtSink {
public:
    int put_byte(char c) override { return term_putc(static_cast<unsigned char>(c)); }
    int put_text(std::string_view s) override { return term_puts(s); }
};

} // namespace

int term_rawc(int c)
{
    TASK* tp = cur_task;
    if (!tp)
        return 0;
    TASK& t = *tp;
    const USER& u = t.user;
    c &= 0xFF;
    if (c >= 0x20 || c == 0x1B) {
        ++t.column;
        line_putc(c);
        // With lastlf clear and a width of 80, the 80th byte ends the line at once. With it set,
        // the column stays at 80 until term_putc gets the next visible byte.
        if (!u.lastlf && t.column == u.width)
            line_finished(t);
    } else if (c == 0x07) {
        line_putc(c);
    } else if (c == 0x08) {
        term_rawputs("\b \b");
        if (t.column > 0)
            --t.column;
    } else if (c == 0x09) {
        ++t.column;
        // A TAB moves at least one column and stops at the next multiple of 8: from column 5 it
        // sends one '\t' or three blanks and leaves the column at 8, and from 8 it goes to 16.
        line_putc(u.tab ? '\t' : ' ');
        while (t.column % 8 != 0) {
            ++t.column;
            if (!u.tab)
                line_putc(' ');
        }
        if (u.width != 0 && t.column >= u.width) {
            t.wrap_pending = 1;
            t.column -= u.width;
        }
    } else if (c == 0x0A) {
        // A bare LF gets its CR here, and that nested call also sets the column to 0. An LF right
        // after a CR goes out alone, so CR LF is not doubled.
        if (t.last_out != 0x0D)
            term_rawc(0x0D);
        line_putc(c);
        t.wrap_pending = 1;
    } else if (c == 0x0D) {
        line_check();
        line_putc(c);
        t.column = 0;
    } else {
        // Leaving before last_out is set keeps a dropped byte between CR and LF from causing a
        // second CR.
        return 0; // other control bytes never reach the line
    }
    t.last_out = c;
    return 0;
}

int term_colputs(std::string_view s)
{
    for (char c : s)
        term_rawc(static_cast<unsigned char>(c));
    return 0;
}

void term_rawputs(std::string_view s)
{
    TASK* tp = cur_task;
    if (!tp)
        return;
    OutputHold hold(*tp);
    line_write(s);
}

// The task is remembered, so the destructor restores the same one even if cur_task has changed by
// then. Nested objects work too: the inner one saves 0 and puts 0 back.
OutputOff::OutputOff() : task_(cur_task)
{
    if (task_ != nullptr) {
        saved_ = task_->echo_on;
        task_->echo_on = 0;
    }
}

OutputOff::~OutputOff()
{
    if (task_ != nullptr)
        task_->echo_on = saved_;
}

int term_putc(int c)
{
    TASK* tp = cur_task;
    if (!tp)
        return 0;
    TASK& t = *tp;
    c &= 0xFF;
    // Discarded output counts as written, so a listing runs to its end instead of taking this for
    // a stop.
    if (!t.echo_on || !t.in_use)
        return 0;
    if (t.break_flag) {
        t.page_count = 0;
        return next_key();
    }
    const USER& u = t.user;

    // Control bytes other than ESC pass by this test, so a full line followed by its line end
    // counts as one line, not two.
    if ((c >= 0x20 || c == 0x1B) && u.lastlf && u.width > 0 && t.column >= u.width)
        line_finished(t); // the terminal has just wrapped by itself

    if (t.wrap_pending && t.page_count != 0 && t.more_on && t.read_mode >= 0) {
        t.wrap_pending = 0;
        if (u.more) {
            // The count is raised before the prompt because more_prompt sets it anew; raising it
            // afterwards would shorten the next page by a line.
            const int before = t.page_count++;
            if (before == u.lines)
                if (more_prompt(t) != 0)
                    return 1;
        }
    }

    // Whatever follows a lead byte is taken as its second half, and both go out together.
    if (t.held_lead) {
        const int lead = t.held_lead;
        t.held_lead = 0;
        term_rawc(lead);
        term_rawc(c);
        return 0;
    }
    if (sjis_lead(static_cast<unsigned char>(c))) {
        t.held_lead = c;
        if (u.width > 0 && t.column == u.width - 1) {
            // Only one column left: the character goes to the next line whole.
            t.wrap_pending = 1;
            // Starting from -1, the two bytes of the character leave the column at 1 instead of 2.
            t.column = u.lastkanji ? -1 : 0;
        }
        return 0;
    }
    term_rawc(c);
    return 0;
}

int term_puts(std::string_view s)
{
    TASK* tp = cur_task;
    if (!tp)
        return 0;
    OutputHold hold(*tp);
    for (char c : s)
        if (term_putc(static_cast<unsigned char>(c)) != 0)
            return 1;
    return 0;
}

int term_vprintf(std::string_view fmt, std::span<const FmtArg> args)
{
    std::optional<OutputHold> hold;
    if (cur_task)
        hold.emplace(*cur_task);
    TermSink sink;
    return format_engine(sink, fmt, args) != 0 ? 1 : 0;
}

void more_help()
{
    TASK* tp = cur_task;
    if (!tp)
        return;
    const std::string_view text = message_text(msg_more_help);
    for (char c : text) {
        if (c == '\n')
            line_putc('\r');
        line_putc(static_cast<unsigned char>(c));
    }
    // line_putc bypasses the tracking in term_rawc, so the state after the closing line end is set
    // by hand.
    if (!text.empty() && text.back() == '\n') {
        tp->column = 0;
        tp->last_out = '\n';
    }
}

void term_newpage(int newline)
{
    TASK* tp = cur_task;
    if (!tp || tp->web_session)
        return;
    if (tp->user.erase_page)
        term_cls();
    else if (newline)
        term_rawc('\n');
}

void term_cls()
{
    TASK* tp = cur_task;
    if (!tp)
        return;
    if (tp->kind == LINE_CONSOLE)
        con_clear();
    else
        term_puts("\x1b[2J");
}

int term_erase_line()
{
    return term_puts("\x1b[2K");
}

int term_locate(int x, int y)
{
    // Position (0, 0) becomes row 2, column 1 of the terminal, which counts from 1.
    return term_printf("\x1b[%d;%dH", y + 2, x + 1);
}

int term_attr(int attr, bool reverse, bool blink)
{
    return term_printf("\x1b[%d%s%sm", attr, reverse ? ";7" : "", blink ? ";5" : "");
}

} // namespace kavo
