// Paged terminal output of the current line: column tracking, CR LF line
// ends, TAB expansion, Shift-JIS characters never split at the margin, and
// the "-- more --" prompt at a full screen. Results are nonzero when the
// caller stopped the output (1 at the prompt, 3 after ^C); every listing ends
// at once on a nonzero result.
#pragma once

#include "core/text/formatter.h"

#include <array>
#include <span>
#include <string_view>

namespace kavo {

struct TASK;

// The key of the "-- more --" prompt and of a pending break: the line's key
// reader, which stands above the output and puts itself in here. Unset (a
// program without key input), the output stops as after ^C.
extern int (*output_key_reader)();

// One byte of user output, paged. 0 written (or discarded); nonzero stopped.
int term_putc(int c);

// A string through term_putc, holding TASK.out_hold at 1 while it runs.
// 0, or the stop result of the first byte that was refused.
int term_puts(std::string_view s);

// The non-template entry point behind term_printf.
int term_vprintf(std::string_view fmt, std::span<const FmtArg> args);

// Formatted output to the caller of the current line through the paged
// output, holding TASK.out_hold at 1 while it runs. 0 done; nonzero the caller
// stopped the output (1 at "-- more --", 3 after ^C).
template <class... A>
int term_printf(std::string_view fmt, const A&... args)
{
    const std::array<FmtArg, sizeof...(A)> a{fmt_detail::make_arg(args)...};
    return term_vprintf(fmt, a);
}

// While it lives, the current line's paged output is switched off (its echo
// switch at 0), as while a forward address is followed or mail is fetched;
// the switch is restored on every way out, a drop included.
class OutputOff {
public:
    OutputOff();
    ~OutputOff();
    OutputOff(const OutputOff&) = delete;
    OutputOff& operator=(const OutputOff&) = delete;

private:
    TASK* task_;
    int saved_ = 1;
};

// One byte to the line with column tracking and the control-byte rules, no
// paging. Always 0.
int term_rawc(int c);

// Every byte through term_rawc. Always 0.
int term_colputs(std::string_view s);

// Every byte straight to the line: no column tracking, no conversion (HTML
// and control sequences). Holds TASK.out_hold at 1 while it runs.
void term_rawputs(std::string_view s);

// The help text of the "-- more --" prompt, straight to the line.
void more_help();

// Starts a new page: nothing on web lines; clears the screen when the user
// asked for it; otherwise writes a line end when newline is set.
void term_newpage(int newline);

// Screen control on the caller's terminal.
void term_cls();                                // clear screen
int term_erase_line();                          // ESC "[2K"
int term_locate(int x, int y);                  // cursor to column x, row y (0-based, row 0 is screen row 2)
int term_attr(int attr, bool reverse, bool blink); // ESC "[<attr>[;7][;5]m"

} // namespace kavo
