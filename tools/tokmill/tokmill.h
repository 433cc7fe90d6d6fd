// The token filter program: its command line, its usage texts and the
// filtering of a file or a pipe.
#pragma once

#include "tools/tokmill/token_expand.h"

#include <cstdio>
#include <span>
#include <string>
#include <string_view>

namespace kavo {

// The whole input filtered: plain text copied, tokens expanded.
std::string token_filter(std::string_view input, TokenExpander& expander);

enum class FilterResult { done, read_failed, write_failed };

// The same from one stream to another.
FilterResult token_filter_stream(std::FILE* in, std::FILE* out, TokenExpander& expander);

// A whole run on the arguments after the program name, with the standard
// streams given. Exit code: 0 done, 1 usage or a file that failed.
int tokmill_run(std::span<const std::string_view> args, std::FILE* std_in, std::FILE* std_out, std::FILE* std_err,
                TokenExpander& expander);

} // namespace kavo
