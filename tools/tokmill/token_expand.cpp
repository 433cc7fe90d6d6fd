// Token names, their values and the formatting with width and flags.
#include "tools/tokmill/token_expand.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace kavo {
namespace {

// A token split into its parts: "-10day" gives left, width 10 and the name "day". The name is a
// view into the token, so it must not outlive that text.
struct Format {
    bool left = false;
    bool zero = false;
    int width = 0;
    std::string_view name;
};

Format parse_format(std::string_view t)
{
    Format s;
    if (t.starts_with('-')) {
        s.left = true;
        t.remove_prefix(1);
    }
    // The flags are taken once each and in this order. In "0-5hour" the '-' comes too late and
    // stays in the name, which then matches nothing.
    if (t.starts_with('0')) {
        s.zero = true;
        t.remove_prefix(1);
    }
    while (!t.empty() && t.front() >= '0' && t.front() <= '9') {
        // Clamping at each digit keeps the product from overflowing and the width within
        // format_number's buffer: 9999 goes 9, 99, 511, 511.
        s.width = std::min(s.width * 10 + (t.front() - '0'), token_width_max);
        t.remove_prefix(1);
    }
    s.name = t;
    return s;
}

std::string format_number(const Format& s, int value)
{
    std::array<char, token_width_max + 16> buf{};
    // printf takes a negative '*' width as left alignment, which also cancels the zero flag: hour
    // 7 with width 5 gives "00007", but left-aligned it is "7" and four spaces.
    const int w = s.left ? -s.width : s.width;
    std::snprintf(buf.data(), buf.size(), s.zero ? "%0*d" : "%*d", w, value);
    return buf.data();
}

std::string format_text(const Format& s, std::string_view value)
{
    std::string out(value);
    // The width is a minimum, so longer text is not cut. Padding is spaces even with the zero
    // flag: "05day" gives two spaces and "Wed".
    if (out.size() < static_cast<std::size_t>(s.width)) {
        const std::string pad(static_cast<std::size_t>(s.width) - out.size(), ' ');
        out = s.left ? out + pad : pad + out;
    }
    return out;
}

using NumberField = int (*)(const std::tm&);

struct NumberName {
    std::string_view name;
    NumberField value;
};

// The lambdas shift tm's own counting, which starts years at 1900 and months, year days and
// weekdays at 0. Nothing is padded unless the token asks: tm_year 105 gives shortyear "5", and
// "%02shortyear%" gives "05".
constexpr std::array<NumberName, 9> number_names = {{
    {"year", [](const std::tm& t) { return t.tm_year + 1900; }},
    {"shortyear", [](const std::tm& t) { return (t.tm_year + 1900) % 100; }},
    {"month", [](const std::tm& t) { return t.tm_mon + 1; }},
    {"mday", [](const std::tm& t) { return t.tm_mday; }},
    {"hour", [](const std::tm& t) { return t.tm_hour; }},
    {"min", [](const std::tm& t) { return t.tm_min; }},
    {"sec", [](const std::tm& t) { return t.tm_sec; }},
    {"yday", [](const std::tm& t) { return t.tm_yday + 1; }},
    {"wday", [](const std::tm& t) { return t.tm_wday + 1; }},
}};

constexpr std::array<std::string_view, 7> day_names = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

std::string_view failure_text(LocalHostError e)
{
    switch (e) {
    case LocalHostError::none:
        return {};
    case LocalHostError::not_found:
        return "!host not found!";
    case LocalHostError::dns_down:
        return "!DNS is down!";
    case LocalHostError::unrecoverable:
        return "!unrecoverable error!";
    case LocalHostError::no_data:
        return "!no data!";
    case LocalHostError::no_name:
    case LocalHostError::other:
        break;
    }
    return "!unknwon error!";
}

bool all_digits(std::string_view s)
{
    // An empty text passes too, which lets a plain "ip" through as address 0.
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

TokenExpander::TokenExpander(const std::tm& now, std::function<LocalHost()> lookup)
    : now_(now), lookup_(std::move(lookup))
{
}

std::string_view TokenExpander::lookup_failure()
{
    // The lookup runs once, even if it fails. Only the first token that needs it shows the cause;
    // later ones show "!error!".
    if (looked_up_)
        return failed_ ? "!error!" : "";
    looked_up_ = true;
    local_ = lookup_();
    failed_ = local_.error != LocalHostError::none;
    return failure_text(local_.error);
}

std::string TokenExpander::ip_text(std::string_view digits, bool zero)
{
    if (const auto failure = lookup_failure(); !failure.empty())
        return std::string(failure);
    std::size_t n = 0;
    // Needs digits only, as expand has checked. The clamp stops overflow and keeps big numbers out
    // of range: "12" goes 1, then 10, which is refused below.
    for (char c : digits)
        n = std::min<std::size_t>(n * 10 + static_cast<std::size_t>(c - '0'), token_addresses);
    // The size test must come before the element is read. An address of 0 counts as none.
    if (n >= token_addresses || n >= local_.addresses.size() || local_.addresses[n] == 0)
        return "!Illegal IP number!";
    const Ipv4 a = local_.addresses[n];
    std::array<char, 32> buf{};
    std::snprintf(buf.data(), buf.size(), zero ? "%03u.%03u.%03u.%03u" : "%u.%u.%u.%u", (a >> 24) & 0xFFu,
                  (a >> 16) & 0xFFu, (a >> 8) & 0xFFu, a & 0xFFu);
    return buf.data();
}

std::string TokenExpander::expand(std::string_view token)
{
    const Format s = parse_format(token);
    for (const auto& n : number_names)
        if (s.name == n.name)
            return format_number(s, n.value(now_));
    if (s.name == "day")
        return format_text(s, day_names[static_cast<std::size_t>(now_.tm_wday % 7)]);
    if (s.name == "hostname") {
        const auto failure = lookup_failure();
        // A failure text takes the host name's place and is padded the same way.
        return format_text(s, failure.empty() ? std::string_view(local_.name) : failure);
    }
    if (s.name.starts_with("ip") && all_digits(s.name.substr(2)))
        return format_text(s, ip_text(s.name.substr(2), s.zero));
    // The original token is used, not s.name, so flags and width survive: "-5foo" comes back as
    // "%-5foo%".
    std::string out = "%";
    out.append(token);
    out += '%';
    return out;
}

} // namespace kavo
