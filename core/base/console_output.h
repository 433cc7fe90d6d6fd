// Output to the local console: formatted (the host's own formatter), text
// and single bytes, and clearing the console window.
#pragma once

#include "core/text/formatter.h"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace kavo {

// The non-template entry point behind con_printf.
int con_vprintf(std::string_view fmt, std::span<const FmtArg> args);

// Formatted output to the local console. Always 0.
template <class... A>
int con_printf(std::string_view fmt, const A&... args)
{
    const std::array<FmtArg, sizeof...(A)> a{fmt_detail::make_arg(args)...};
    return con_vprintf(fmt, a);
}

// Local console output (always 0). The console joins a double-byte
// character whose bytes come in two calls.
int con_putc(int c);
int con_puts(std::string_view s);

// Clears the local console window and puts the cursor top-left.
void con_clear();
// How many times the console window was cleared: text drawn after the
// count last changed is still on the screen.
uint64_t con_clear_count();

} // namespace kavo
