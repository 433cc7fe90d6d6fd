// The network log: one monthly file "vlogYYMM.txt" in velk_logdir (none
// when velk_logdir is empty), and its echo into the line's raw log. Link
// passwords never go into it.
#pragma once

#include "core/text/formatter.h"

#include <string>
#include <string_view>

namespace kavo {

// Appends text and a newline to this month's network log; error 5 with the
// path when the file cannot be opened.
void velk_log(std::string_view text);

// velk_log of fmt formatted with one argument.
template <class A>
void velk_logf(std::string_view fmt, const A& arg)
{
    velk_log(str_format(fmt, arg));
}

// velk_log, and "\n>>text\n" into the line's raw log when that is on.
void velk_log_echo(std::string_view text);

// The path of this month's network log ("" when velk_logdir is empty).
std::string velk_log_path();

} // namespace kavo
