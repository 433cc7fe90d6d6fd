// ASCII case folding for keywords, header names, verbs and file names (only
// the letters A-Z fold; every other byte, Shift-JIS bytes included, compares
// as it is), and hexadecimal digits.
#pragma once

#include <cstddef>
#include <string_view>

namespace kavo {

// The value of a hexadecimal digit of either case; -1 for any other byte.
constexpr int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// c with A-Z taken to a-z.
constexpr char ascii_lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// a and b are the same text but for the case of ASCII letters.
constexpr bool equal_nocase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i]))
            return false;
    return true;
}

// s begins with prefix but for the case of ASCII letters.
constexpr bool starts_nocase(std::string_view s, std::string_view prefix)
{
    return s.size() >= prefix.size() && equal_nocase(s.substr(0, prefix.size()), prefix);
}

} // namespace kavo
