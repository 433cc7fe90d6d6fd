// Wildcard search and abbreviated keywords.
#include "core/text/patterns.h"

#include <gtest/gtest.h>

#include <string>

namespace kavo {
namespace {

TEST(WildSearch, TableOfPatterns)
{
    // pos and len count bytes, not characters: "x?y" over a two-byte character gives length 4.
    struct Case {
        const char* text;
        const char* pattern;
        bool found;
        std::size_t pos, len;
    };
    // '*' takes as much as it can: "a*c" in "xxabcbc" runs to the last 'c', giving 5 bytes from 2
    // instead of 3. '^' and '$' tie the match to the ends of the text, so "bc$" passes over the
    // "bc" at 1 in "abcbc" and reports the one at 3. Some literals are written in two parts
    // because a following 'a' would be read as another hex digit of the escape.
    const Case cases[] = {
        {"xxabcbc", "a*c", true, 2, 5},
        {"xab", "^ab", false, 0, 0},
        {"abx", "^ab", true, 0, 2},
        {"abcbc", "bc$", true, 3, 2},
        {"abcbd", "bc$", false, 0, 0},
        {"hello world", "o", true, 4, 1},
        {"hello world", "o*", true, 4, 7},           // '*' at the end takes the rest
        {"hello world", "o*$", true, 4, 7},
        {"hello world", "l?o", true, 2, 3},
        {"hello", "*", true, 0, 5},
        {"hello", "", true, 0, 0},
        {"", "", true, 0, 0},
        {"", "$", true, 0, 0},
        {"abc", "$", true, 3, 0},
        {"", "?", false, 0, 0},
        {"abcabc", "b*b", true, 1, 4},
        {"aXbYaZb", "a?b", true, 0, 3},              // equally long: the first
        {"ab ab-long", "ab*g", true, 0, 10},
        {"x\x82\xa0y", "x?y", true, 0, 4},           // '?' takes a whole character
        {"x\x82\xa0y", "x??y", false, 0, 0},
        {"\x82\xa0\x82\xa0", "\xa0\x82", false, 0, 0},  // never across a boundary
        {"\x95\x5c" "a", "\\a", false, 0, 0},        // 0x5C inside a character
        {"\x95\x5c\\a", "\\a", true, 2, 2},
        {"\x88\x9f\x88\xa0", "\x88\xa0", true, 2, 2},
        {"a\x82", "\x82", true, 1, 1},               // a lone lead byte at the end
        {"a\x82\xa0", "a\x82", false, 0, 0},         // half a character matches nothing
        {"abc", "^", true, 0, 0},
        {"abc", "^*", true, 0, 3},
        {"a$b", "$b", true, 1, 2},                   // '$' not last: literal
    };
    for (const Case& c : cases) {
        // 99 is no expected result in the table, so a successful search that leaves either value
        // unset is noticed. After a failed search neither value is checked.
        std::size_t pos = 99, len = 99;
        EXPECT_EQ(wild_search(c.text, std::string_view(c.pattern), pos, len), c.found) << c.text << " / " << c.pattern;
        if (c.found) {
            EXPECT_EQ(pos, c.pos) << c.text << " / " << c.pattern;
            EXPECT_EQ(len, c.len) << c.text << " / " << c.pattern;
        }
    }
}

TEST(WildSearch, NullPatternAndMatchAtStart)
{
    std::size_t pos = 0, len = 0;
    // The cast picks the overload for C strings, where a null pattern finds nothing; an empty
    // pattern, in contrast, matches at 0 with length 0.
    EXPECT_FALSE(wild_search("abc", static_cast<const char*>(nullptr), pos, len));
    // wild_match tries only the start of the text but need not reach its end: the 'd' is left over
    // and len is 3.
    EXPECT_TRUE(wild_match("abcd", "a*c", len));
    EXPECT_EQ(len, 3u);
    EXPECT_FALSE(wild_match("xabc", "a*c", len));
}

TEST(WildSearch, ManyStarsStayFast)
{
    // With no 'b' in the text, a matcher that retries every split among 500 stars would
    // practically never finish. No time is measured, so such a matcher shows up as a test that
    // hangs.
    std::string text(5000, 'a');
    std::string pattern;
    for (int i = 0; i < 500; ++i)
        pattern += "a*";
    pattern += "b";
    std::size_t pos = 0, len = 0;
    EXPECT_FALSE(wild_search(text, pattern, pos, len));
    text += "b";
    EXPECT_TRUE(wild_search(text, pattern, pos, len));
    EXPECT_EQ(pos, 0u);
    EXPECT_EQ(len, text.size());
}

TEST(AbbrevMatch, Prefixes)
{
    // The last argument is the least number of bytes that must be typed; letter case is ignored.
    // "lo" fails below for having 2 of the 3.
    EXPECT_TRUE(str_abbrev_match("logout", "LOG", 3));
    EXPECT_TRUE(str_abbrev_match("logout", "logout", 3));
    EXPECT_FALSE(str_abbrev_match("logout", "lo", 3));
    EXPECT_FALSE(str_abbrev_match("logout", "logoutx", 3));
    // Length 1 is enough here, but every typed byte must agree, and 'a' differs from 'o'.
    EXPECT_FALSE(str_abbrev_match("logout", "lag", 1));
    EXPECT_TRUE(str_abbrev_match("\x95\x5aX", "\x95\x5a", 2));
    // 0x5A and 0x7A are 'Z' and 'z' in ASCII, so folding case byte by byte would wrongly make
    // these two characters equal.
    EXPECT_FALSE(str_abbrev_match("\x95\x5a", "\x95\x7a", 2)); // trail bytes compare exactly
    EXPECT_FALSE(str_abbrev_match("\x95\x5a", "\x95", 1));     // half a character
}

} // namespace
} // namespace kavo
