// The one-line editor of the caller's terminal: a prompt, a default text,
// type-ahead answers separated by ';', TAB stops, Shift-JIS pairs kept whole,
// and the editing keys BS/DEL, ^U, ^R, ^C and ^D.
#pragma once

#include <span>
#include <string_view>

namespace kavo {

// Reads one line into buf (NUL-terminated, at most buf.size() - 1 bytes and
// 511 display columns). 0 a line was entered; 1 cancelled (^C, ^D on an
// empty line) or the prompt's output was stopped, with buf empty.
int term_getline(std::string_view prompt, std::span<char> buf, std::string_view deflt);

// term_getline with an empty default.
int term_gets(std::string_view prompt, std::span<char> buf);

} // namespace kavo
