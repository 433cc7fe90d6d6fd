// The range syntax of the reading and editing commands.
#include "core/text/ranges.h"

#include <gtest/gtest.h>

namespace kavo {
namespace {

TEST(ParseRange, TableOfTexts)
{
    // first 1, last 50, current item 7; from and to come in as 30 and 40.
    struct Case {
        const char* text;
        int result;
        int32_t from, to;
    };
    // A lone number outside 1 to 50 is refused, but in a range the ends are clipped: "20-60" gives
    // 20 to 50. 0 stands for the open end on its side, and '&' is the item after the current one,
    // 7 + 1 = 8. '.' reads the incoming values, from on the left and to on the right. Numbers
    // above 100000000 are errors even in a range. Reversed ranges such as "20-10" are returned
    // unswapped.
    const Case cases[] = {
        {"10-20", 0, 10, 20}, {"-5", 0, 1, 5},     {"45-", 0, 45, 50},   {"$", 0, 50, 50},
        {"*", 0, 50, 50},     {"&", 0, 8, 8},      {"=", 0, 1, 1},       {"60", 1, 30, 40},
        {"20-60", 0, 20, 50}, {"1,3", 0, 1, 3},    {"x", 1, 30, 40},     {"5-", 0, 5, 50},
        {"-", 0, 1, 50},      {",", 0, 1, 50},     {"0", 0, 1, 50},      {"", 0, 30, 40},
        {"99999999999", 1, 30, 40},                {"100000001", 1, 30, 40},
        {"1-99999999999", 1, 30, 40},              {"100000000-", 0, 50, 50},
        {" 1 2 - 1 5 ", 0, 12, 15},                {"\t7\t", 0, 7, 7},
        {".", 0, 30, 30},     {".-.", 0, 30, 40},  {"=-$", 0, 1, 50},    {"$-=", 0, 50, 1},
        {"20-10", 0, 20, 10}, {"0-0", 0, 1, 50},   {"51", 1, 30, 40},    {"0-70", 0, 1, 50},
        {"1-2-3", 1, 30, 40}, {"5x", 1, 30, 40},   {"$5", 1, 30, 40},    {"5$", 1, 30, 40},
        {"-x", 1, 30, 40},    {"+5", 1, 30, 40},   {"5-&", 0, 5, 8},
    };
    for (const Case& c : cases) {
        // Set anew for each case, because parse_range reads both for '.' and must leave them alone
        // on an error or an empty text.
        int32_t from = 30, to = 40;
        EXPECT_EQ(parse_range(c.text, from, to, 1, 50, 7), c.result) << c.text;
        EXPECT_EQ(from, c.from) << c.text;
        EXPECT_EQ(to, c.to) << c.text;
    }
}

TEST(ParseRange, NullAndEmptyAreaAndExtremes)
{
    int32_t from = 3, to = 4;
    // Null counts as an empty text: success, with both values kept.
    EXPECT_EQ(parse_range(static_cast<const char*>(nullptr), from, to, 1, 50, 7), 0);
    EXPECT_EQ(from, 3);
    EXPECT_EQ(to, 4);
    // An empty area (last below first) refuses every single number.
    EXPECT_EQ(parse_range("1", from, to, 1, 0, 0), 1);
    // The current item at the top of the number range does not overflow.
    EXPECT_EQ(parse_range("&", from, to, 1, INT32_MAX, INT32_MAX), 1);
    from = 0;
    // Open ends take the area's bounds as they are, even at the limits of int32_t.
    EXPECT_EQ(parse_range("-", from, to, INT32_MIN, INT32_MAX, 0), 0);
    EXPECT_EQ(from, INT32_MIN);
    EXPECT_EQ(to, INT32_MAX);
    // Ten thousand digits must end in an error and not in a wrapped number that happens to fit the
    // area.
    std::string long_text(10000, '1');
    EXPECT_EQ(parse_range(long_text, from, to, 1, 50, 7), 1);
}

TEST(ParseRange, AreaBoundsComeFromTheAreaLayer)
{
    int32_t from = 0, to = 0;
    // area_range_ops is shared by the whole program, so it is put back at the end. The checks in
    // between are EXPECT, which carry on after a failure; an ASSERT would return early and leave
    // the lambdas installed for later tests.
    AreaRangeOps saved = area_range_ops;
    area_range_ops = {};
    // With no callbacks set the bounds are unknown, and the call reports an error.
    EXPECT_EQ(area_parse_range("1-2", from, to, reinterpret_cast<const BDATA*>(&from), 0), 1);
    // The BDATA pointer passed in is really the address of an int32_t, so these callbacks must not
    // read through it.
    area_range_ops.first = [](const BDATA*) { return int32_t{10}; };
    area_range_ops.last = [](const BDATA*) { return int32_t{20}; };
    EXPECT_EQ(area_parse_range("-", from, to, reinterpret_cast<const BDATA*>(&from), 0), 0);
    EXPECT_EQ(from, 10);
    EXPECT_EQ(to, 20);
    // 5 lies below the first item, 10, which shows that the callbacks' bounds also limit single
    // numbers.
    EXPECT_EQ(area_parse_range("5", from, to, reinterpret_cast<const BDATA*>(&from), 0), 1);
    area_range_ops = saved;
}

} // namespace
} // namespace kavo
