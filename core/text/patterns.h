// Wildcard search of the editor and the readers, and abbreviated keywords.
// Pattern: '^' first anchors at the start of the text, '*' matches any run
// of characters, '?' one character (a double-byte character is one), '$'
// last matches only at the end of the text; other bytes match themselves.
#pragma once

#include <cstddef>
#include <string_view>

namespace kavo {

// True when the pattern occurs in text; pos and len give the longest match
// (the first of equally long ones), in bytes. Matches start on character
// boundaries only.
bool wild_search(std::string_view text, std::string_view pattern, std::size_t& pos, std::size_t& len);
bool wild_search(std::string_view text, const char* pattern, std::size_t& pos, std::size_t& len);

// True when the pattern (without '^') matches at the start of text; len is
// the number of bytes matched.
bool wild_match(std::string_view text, std::string_view pattern, std::size_t& len);

// True when typed is, in either letter case, a prefix of keyword at least
// least bytes long.
bool str_abbrev_match(std::string_view keyword, std::string_view typed, std::size_t least);

} // namespace kavo
