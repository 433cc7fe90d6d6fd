// Small question routines on the line editor: answers with a default taken
// from the question text, yes/no, numbers within bounds, on/off flags,
// passwords and subjects with the reply prefix.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace kavo {

// Reads an answer with term_gets. An empty answer takes the default written
// in `question` (or in `prompt` for the form without a question): the text
// inside its last "(...)", after a ':' in it, or inside "[...]" in it.
// 0 with the answer or the default in buf; 1 cancelled.
int input_default(std::string_view question, std::string_view prompt, std::span<char> buf);
int input_default(std::string_view prompt, std::span<char> buf);

// Writes the question and asks message Y/N until the answer starts with
// 'y' or 'n'. ask_yes: 1 yes, 0 no or cancelled. ask_yes_no: 1, 0, -1 cancelled.
int ask_yes(std::string_view question);
int ask_yes_no(std::string_view question);

// Shows "label: old" and reads a new value under it. The answer when it is a
// number within lo..hi; otherwise message notchange and the old value.
long input_number(std::string_view label, long old_value, long lo, long hi);

// Shows "label: on|off" and reads "on" or "off". 0 the flag was set;
// 1 unchanged (message notchange).
int input_onoff(std::string_view label, uint8_t& flag);
int input_onoff(std::string_view label, int& flag);

// Reads a password of at most 9 bytes (fewer if buf is smaller) without echo,
// or with an 'X' per character when pw_x is set. 0 entered; 1 ^C.
int input_password(std::span<char> buf);

// Asks a subject into dest (64 bytes). With the subject replied to, the reply
// subject is offered (or, for mail without mailmode, taken as it is).
// 0 stored; 1 cancelled.
int input_subject(std::string_view prompt, std::span<char> dest,
                  std::optional<std::string_view> replied, bool mail);

// The reply subject of `subject` into dest: "Re:" in front, or the count of
// a board's "Re^n:" raised by one; cut to 63 columns. Always 0.
int re_subject(std::span<char> dest, std::string_view subject, bool mail);

} // namespace kavo
