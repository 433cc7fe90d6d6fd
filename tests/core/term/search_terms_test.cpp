// The search questions: a string or an author with the direction, and a
// title with an author resolved through the user layer.
#include "core/term/search_terms.h"

#include "core/defs/definitions.h"
#include "core/files/index_file.h"
#include "core/text/fixed_str.h"
#include "tests/core/timed_line.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

using namespace kavo;

namespace {

void direction_message()
{
    messages[406] = "Direction (f/b): ";
}

} // namespace

TEST(IndexQuestions, FindStringSetsTextAndDirection)
{
    struct Case {
        std::string_view keys;
        int result;
        int forward;
        int all;
    };
    // The letter gives the direction and its case sets search_all: 'f' gives 1 and 0, 'B' gives 0
    // and 1. An empty text ends with 1 before any direction is asked.
    const Case cases[] = {
        {"word\rf", 0, 1, 0},
        {"word\rB", 0, 0, 1},
        {"word\rxF", 0, 1, 1}, // other keys ask again
        {"word\r\x03", 1, 0, 0},
        {"\r", 1, 0, 0},
    };
    for (const Case& c : cases) {
        kavo::test::TimedLine line;
        direction_message();
        // A leftover author, so that the 0 expected below shows the string search clearing it.
        line.task().search_author = 9;
        line.type(c.keys);
        EXPECT_EQ(input_find_string(), c.result) << c.keys;
        if (c.result == 0) {
            EXPECT_EQ(field_view(line.task().search_text), "word");
            EXPECT_EQ(line.task().search_forward, c.forward);
            EXPECT_EQ(line.task().search_all, c.all);
            EXPECT_EQ(line.task().search_author, 0);
            EXPECT_NE(line.output().find("Direction (f/b): "), std::string::npos);
        }
    }
}

TEST(IndexQuestions, AuthorIsResolvedThroughTheUserLayer)
{
    const IndexAreaOps saved = index_area_ops;
    // Stands in for the user layer: one known id, and 0 for a user that does not exist.
    index_area_ops.input_user = [](std::string_view id) { return id == "taro" ? 42 : 0; };
    {
        kavo::test::TimedLine line;
        direction_message();
        // A leftover text, which the author search must clear in turn.
        field_set(line.task().search_text, "old");
        line.type("taro\rb");
        EXPECT_EQ(input_find_author(), 0);
        EXPECT_EQ(line.task().search_author, 42);
        EXPECT_EQ(line.task().search_text[0], '\0');
        EXPECT_EQ(line.task().search_forward, 0);
    }
    {
        kavo::test::TimedLine line;
        // No direction key is typed, because an unknown author ends the questions with 1.
        line.type("nobody\r");
        EXPECT_EQ(input_find_author(), 1);
    }
    {
        kavo::test::TimedLine line;
        std::array<char, 64> title{};
        // Starts at -1, so the 0 below must have been written by the call.
        int author = -1;
        // The full-width capitals come back as plain "ab": the title is narrowed and put in lower
        // case. One of the two answers is enough.
        line.type("\x82\x60\x82\x61\r\r"); // full-width "AB", no author
        EXPECT_EQ(input_title_author(title, author), 0);
        EXPECT_STREQ(title.data(), "ab");
        EXPECT_EQ(author, 0);
        line.type("\r\r");
        EXPECT_EQ(input_title_author(title, author), 1); // nothing given
        line.type("\rtaro\r");
        EXPECT_EQ(input_title_author(title, author), 0);
        EXPECT_EQ(author, 42);
        EXPECT_NE(line.output().find("Title :"), std::string::npos);
        EXPECT_NE(line.output().find("Author:"), std::string::npos);
    }
    // The hook is global, so it is put back for the tests that follow.
    index_area_ops = saved;
}
