// Number ranges typed to the reading and editing commands: "a", "a-b" or
// "a,b", each side a number or one of '.' (the current value of that side),
// '$' or '*' (the last number), '=' (the first number), '&' (the current
// item + 1); a missing left side is the first number, a missing right side
// the last. Blanks and TABs are ignored.
#pragma once

#include <cstdint>
#include <string_view>

namespace kavo {

struct BDATA;

// Parses text into from and to, which come in holding the current values
// ('.'). first and last bound the range; current is the current item.
// Returns 0 with from and to set (an empty text leaves them as they came),
// 1 when the text cannot be read (from and to are then unchanged).
int parse_range(std::string_view text, int32_t& from, int32_t& to, int32_t first, int32_t last, int32_t current);
int parse_range(const char* text, int32_t& from, int32_t& to, int32_t first, int32_t last, int32_t current);

// The first and last article numbers the caller may see in an area; filled
// in at start-up by the area layer.
struct AreaRangeOps {
    int32_t (*first)(const BDATA* area) = nullptr;
    int32_t (*last)(const BDATA* area) = nullptr;
};
extern AreaRangeOps area_range_ops;

// parse_range within the numbers the caller may see in the area.
int area_parse_range(std::string_view text, int32_t& from, int32_t& to, const BDATA* area, int32_t current);
int area_parse_range(const char* text, int32_t& from, int32_t& to, const BDATA* area, int32_t current);

} // namespace kavo
