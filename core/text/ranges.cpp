// The range syntax of the reading and editing commands.
#include "core/text/ranges.h"

namespace kavo {

// Turns a typed range into two numbers held between first and last. One routine reads the left
// side and then the right, sharing a position that stops on the separator. The results are stored
// only after the sides present have been read, so a refused text changes nothing. The area form
// gets its bounds through area_range_ops, which must be filled in before it can read a text that
// is not empty.
AreaRangeOps area_range_ops;

namespace {

// Tested after each digit, so the sum stays far inside int64_t and an accepted number fits
// int32_t.
constexpr int64_t max_typed = 100000000;

// A value of 0 with ok set means a side left out or typed as 0; parse_range then puts the bound in
// its place.
struct Side {
    int64_t value = 0;
    bool ok = true;
};

// Reads one side of a range from text[pos] up to a separator (left side
// only) or the end; pos is left at the byte that ended the side.
Side read_side(std::string_view text, std::size_t& pos, bool left, int64_t dot, int64_t first, int64_t last,
               int64_t current)
{
    Side s;
    bool digits = false;
    bool token = false;
    for (; pos < text.size(); ++pos) {
        char c = text[pos];
        // On the right side a separator reaches the switch and is refused, as in "1-2-3".
        if (left && (c == '-' || c == ','))
            break;
        if (c == ' ' || c == '\t')
            continue;
        if (c >= '0' && c <= '9') {
            if (token) // a number cannot continue a symbol
                return {0, false};
            digits = true;
            s.value = s.value * 10 + (c - '0');
            if (s.value > max_typed)
                return {0, false};
            continue;
        }
        if (digits)
            return {0, false};
        switch (c) {
        case '.': s.value = dot; break;
        case '$':
        case '*': s.value = last; break;
        case '=': s.value = first; break;
        case '&': s.value = current + 1; break;
        default: return {0, false};
        }
        token = true;
    }
    return s;
}

int64_t clamp_into(int64_t v, int64_t first, int64_t last)
{
    // The lower bound is applied second, so it wins when first is above last.
    if (v > last)
        v = last;
    if (v < first)
        v = first;
    return v;
}

} // namespace

int parse_range(std::string_view text, int32_t& from, int32_t& to, int32_t first, int32_t last, int32_t current)
{
    if (text.empty())
        return 0;
    std::size_t pos = 0;
    Side left = read_side(text, pos, true, from, first, last, current);
    if (!left.ok)
        return 1;
    int64_t f;
    if (left.value == 0) {
        f = first;
        // A lone 0 or a text of blanks selects the whole range, unlike an empty text.
        if (pos >= text.size()) {
            from = first;
            to = last;
            return 0;
        }
    } else {
        f = clamp_into(left.value, first, last);
    }
    // Tested unclamped, unlike the sides of a range: with bounds 1 to 100, "500" is refused but
    // "500-" gives 100 to 100.
    if (pos >= text.size()) { // a single number
        if (left.value < first || left.value > last)
            return 1;
        from = static_cast<int32_t>(left.value);
        to = static_cast<int32_t>(left.value);
        return 0;
    }
    ++pos; // the separator
    Side right = read_side(text, pos, false, to, first, last, current);
    if (!right.ok)
        return 1;
    int64_t t = right.value == 0 ? last : clamp_into(right.value, first, last);
    from = static_cast<int32_t>(f);
    to = static_cast<int32_t>(t);
    return 0;
}

int parse_range(const char* text, int32_t& from, int32_t& to, int32_t first, int32_t last, int32_t current)
{
    return parse_range(text ? std::string_view(text) : std::string_view(), from, to, first, last, current);
}

int area_parse_range(std::string_view text, int32_t& from, int32_t& to, const BDATA* area, int32_t current)
{
    // Answered before the hooks are looked at, so an empty text succeeds without them.
    if (text.empty())
        return 0;
    if (area_range_ops.first == nullptr || area_range_ops.last == nullptr || area == nullptr)
        return 1;
    return parse_range(text, from, to, area_range_ops.first(area), area_range_ops.last(area), current);
}

int area_parse_range(const char* text, int32_t& from, int32_t& to, const BDATA* area, int32_t current)
{
    return area_parse_range(text ? std::string_view(text) : std::string_view(), from, to, area, current);
}

} // namespace kavo
