// Fixed-size record fields: setting, clearing and cutting at a character end.
#include "core/text/fixed_str.h"

#include <gtest/gtest.h>

namespace kavo {
namespace {

TEST(FixedStr, SetClearsAndCutsWholeCharacters)
{
    std::array<char, 6> f{};
    field_set(f, "abc");
    EXPECT_EQ(field_view(f), "abc");

    field_set(f, std::string_view{}); // a view with no data at all clears the field
    EXPECT_EQ(field_view(f), "");
    EXPECT_EQ(f, (std::array<char, 6>{}));

    field_set(f, "ab\x82\xa0\x82\xa2"); // a two-byte character never splits at the end
    EXPECT_EQ(field_view(f), "ab\x82\xa0");
}

} // namespace
} // namespace kavo
