// Alias expansion of command lines: each ';'-separated command whose first
// word names an alias of alias.def is replaced by the alias value with its
// %-substitutions. A value that began with '~' yields a privileged line
// (marked by a leading 0x01); such a value never receives caller text.
#pragma once

#include "core/defs/definitions.h"

#include <span>
#include <string_view>

namespace kavo {

// Longest command line, its NUL included.
constexpr std::size_t command_line_size = 512;

// Equal texts, ASCII letters compared without regard to case; the second
// byte of a double-byte character is compared as it is.
bool sjis_iequal(std::string_view a, std::string_view b);

// The alias named word (exact length, case-blind), or nullptr.
const Alias* alias_find(std::string_view word);

// Expands the aliases of every command of the NUL-terminated line in place
// (at most line.size() - 1 bytes, normally 511). 1 when an alias was
// expanded or the line overflowed (the line then keeps the commands before
// the one that did not fit), else 0.
int expand_alias(std::span<char> line);

// Removes every privileged marker (0x01) from caller text (in place).
void strip_privileged_marks(char* text);

} // namespace kavo
