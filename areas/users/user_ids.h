// The rules for user IDs: the characters allowed, the built-in reserved
// names, the reserved.txt list of the sign-up area (compared folded), the
// shape of automatic IDs, and the generator of initial passwords.
#pragma once

#include "core/base/user_record.h"

#include <span>
#include <string_view>

namespace kavo {

// 1 when every byte is an ASCII letter, digit, '-' or '.' (an empty ID
// passes), else 0.
int id_chars_ok(std::string_view id);
// 1 when the ID is one of the built-in reserved names (ASCII case ignored).
int id_is_builtin(std::string_view id);
// 1 when the ID is no live user's ID, no user's pending ID, no group's name
// and no built-in reserved name (all compared folded), else 0.
int id_is_free(std::string_view id);
// 0 when, for some group in use, the ID is that group's automatic-ID header
// (ASCII case ignored) followed by nothing or only digits; else 1.
int id_not_autoform(std::string_view id);
// 1 when a non-comment line of reserved.txt names the ID (compared folded);
// 0 otherwise or without the file.
int id_is_reserved(std::string_view id);
// The pending ID of rec can still be taken over: no other live user has
// it and no group is named so. 1 yes, 0 no.
int id_pending_ok(const USER& rec);
// Appends the ID to reserved.txt (a failed open is silent).
void id_reserve(std::string_view id);

// Characters of generated passwords, and their length.
inline constexpr std::string_view password_alphabet = "23456789ABCDEFGHJKLMNPQRSTWXY";
constexpr int generated_password_length = 8;
// Writes a generated password (8 characters, each drawn uniformly from the
// kernel's strong random source) and a NUL into pw (at least 9 bytes).
void make_password(std::span<char> pw);

} // namespace kavo
