// Line input of the current line: single-key prompts, the raw string wait for
// modem and peer replies, and (through the headers below) the key reader, the
// one-line editor and the question routines. Any wait for a key runs the
// session timers and watches the carrier, so it may leave the session through
// the drop point.
#pragma once

#include "core/term/key_reader.h"
#include "core/term/line_editing.h"
#include "core/term/questions.h"

#include <span>
#include <string_view>

namespace kavo {

// Prints the prompt and reads one key, echoing it (0x20 and above as it is,
// ^D as "^D", other control keys as a blank). Returns the key.
int term_prompt_key(std::string_view prompt);

// Message typekey, then a key. 1 when it was ^C or a break is pending;
// otherwise a line end is written and the result is 0.
int hit_key();

// Waits up to `seconds` for `wanted` in the line's input (CR and LF count as
// the same line end, "\n"). 0 seen; 1 time-out or break. An empty `wanted`
// never matches: use wait_string_line to wait for any line.
int wait_string(std::string_view wanted, int seconds);

// Waits up to `seconds` for a non-empty line; the line with its "\n" goes
// into `out` (cut to fit, NUL-terminated). 0 a line came; 1 time-out or break.
int wait_string_line(std::span<char> out, int seconds);

// Throws away input until the line stays quiet for a second.
void line_discard();

// Local console only: "<question> <Y/N>?" and single keys until 'y' or 'n'.
// 0 yes, 1 no (also when the console input has ended).
int con_ask_yn(std::string_view question);

// Splits a typed line (NUL-terminated, changed in place). Unless type-ahead
// is pending on the line, the line is cut at its first ';' and the rest
// becomes the line's type-ahead (TASK.typeahead, pointing into line). The
// command word goes into word (at most word.size() - 1 bytes, normally 80).
// Returns the argument after the word and its blanks, or nullptr when none.
char* get_command(char* line, std::span<char> word);

} // namespace kavo
