// Fixed-size NUL-terminated text fields, as kept in line records and on-disk
// records: bounded copies that never split a Shift-JIS double-byte character.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace kavo {

// True for a byte that starts a Shift-JIS double-byte character.
constexpr bool sjis_lead(unsigned char c)
{
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

// Length of the longest prefix of s that fits in max bytes without cutting a
// double-byte character in two.
constexpr std::size_t sjis_fit(std::string_view s, std::size_t max)
{
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t step = (sjis_lead(static_cast<unsigned char>(s[i])) && i + 1 < s.size()) ? 2 : 1;
        if (i + step > max)
            break;
        i += step;
    }
    return i;
}

// Text of a NUL-terminated field (the whole field when no NUL is in it).
inline std::string_view field_view(const char* p, std::size_t n)
{
    const void* z = std::memchr(p, 0, n);
    return {p, z ? static_cast<std::size_t>(static_cast<const char*>(z) - p) : n};
}

template <std::size_t N>
std::string_view field_view(const std::array<char, N>& a)
{
    return field_view(a.data(), N);
}

template <std::size_t N>
std::string_view field_view(const char (&a)[N])
{
    return field_view(a, N);
}

// Stores s in a field of N bytes: at most N-1 bytes, cut at a character
// boundary, the rest of the field zeroed.
inline void field_set(char* p, std::size_t n, std::string_view s)
{
    if (n == 0)
        return;
    std::size_t len = sjis_fit(s, n - 1);
    std::copy_n(s.data(), len, p); // an empty view may hold no pointer at all
    std::memset(p + len, 0, n - len);
}

template <std::size_t N>
void field_set(std::array<char, N>& a, std::string_view s)
{
    field_set(a.data(), N, s);
}

template <std::size_t N>
void field_set(char (&a)[N], std::string_view s)
{
    field_set(a, N, s);
}

} // namespace kavo
