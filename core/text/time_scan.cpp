// Decimal field scanner and local-time conversion for dates read from text.
#include "core/text/time_scan.h"

#include <climits>
#include <cstdint>

namespace kavo {

namespace {

// Turns text into integers and broken-down local time into time values, without keeping any state
// between calls. scan_ints walks the pattern once while a position moves through the text, and
// hands each field to scan_one, which advances that position past white space and the digits it
// took. local_time_fixed and to_stored_time work apart from the scanner, on times instead of text.
bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One decimal field at text[pos]: at most width bytes (0 no limit) after the
// white space. False when no digit is there.
bool scan_one(std::string_view text, std::size_t& pos, int width, int& value)
{
    while (pos < text.size() && is_space(text[pos]))
        ++pos;
    // The width counts from the first byte after the white space and includes a sign: with width
    // 2, "-123" gives -1 and leaves "23" for the next field.
    const std::size_t limit = width > 0 ? pos + static_cast<std::size_t>(width) : text.size();
    const std::size_t end = limit < text.size() ? limit : text.size();
    std::size_t i = pos;
    bool negative = false;
    if (i < end && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i >= end || !is_digit(text[i]))
        return false;
    long long v = 0;
    for (; i < end && is_digit(text[i]); ++i) {
        v = v * 10 + (text[i] - '0');
        // Holding v at INT_MAX + 1 stops a long digit run from overflowing, yet still lets a minus
        // sign reach INT_MIN.
        if (v > static_cast<long long>(INT_MAX) + 1)
            v = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        v = -v;
    if (v > INT_MAX)
        v = INT_MAX;
    value = static_cast<int>(v);
    pos = i;
    return true;
}

} // namespace

int scan_ints(std::string_view text, std::string_view pattern, std::span<int> out)
{
    std::size_t pos = 0;
    std::size_t count = 0;
    for (std::size_t p = 0; p < pattern.size(); ++p) {
        const char c = pattern[p];
        if (c == '%' && p + 1 < pattern.size() && pattern[p + 1] != '%') {
            int width = 0;
            ++p;
            while (p < pattern.size() && is_digit(pattern[p]))
                width = width * 10 + (pattern[p++] - '0');
            // An unsupported conversion ends the scan like a mismatch, and so does a field for
            // which out has no room.
            if (p >= pattern.size() || pattern[p] != 'd' || count >= out.size())
                break;
            if (!scan_one(text, pos, width, out[count]))
                break;
            ++count;
        } else if (is_space(c)) {
            while (pos < text.size() && is_space(text[pos]))
                ++pos;
        } else {
            if (c == '%')
                ++p; // "%%" stands for one '%'
            if (pos >= text.size() || text[pos] != c)
                break;
            ++pos;
        }
    }
    return static_cast<int>(count);
}

std::optional<std::time_t> local_time_fixed(std::tm tm, int hour_read)
{
    // mktime normalises its argument, which is why the hour as read comes in separately.
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1))
        return std::nullopt;
    std::tm check{};
    // With tm_isdst 0 and hour 12 on a summer-time date, the result shows hour 13 and is moved
    // back by 3600 seconds.
    if (localtime_r(&t, &check) != nullptr && check.tm_hour != hour_read)
        return t + (check.tm_isdst > 0 ? -3600 : 3600);
    return t;
}

uint32_t to_stored_time(std::time_t t)
{
    if (t < 0 || static_cast<long long>(t) > static_cast<long long>(UINT32_MAX))
        return 0;
    return static_cast<uint32_t>(t);
}

} // namespace kavo
