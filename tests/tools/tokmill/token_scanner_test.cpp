// The token scanner: plain text and tokens, given up tokens, the end of the
// input, and the same result for any split of the input.
#include "tools/tokmill/token_scanner.h"

#include <gtest/gtest.h>

#include <string>

namespace kavo {
namespace {

// Renders the events: plain text as it stands, a token as <name>.
class Recorder final : public TokenSink {
public:
    void text(std::string_view bytes) override { out.append(bytes); }
    void token(std::string_view name) override
    {
        out += '<';
        out.append(name);
        out += '>';
    }
    std::string out;
};

std::string scan_whole(std::string_view in)
{
    Recorder r;
    TokenScanner s;
    s.feed(in, r);
    s.finish(r);
    return r.out;
}

std::string scan_bytewise(std::string_view in)
{
    Recorder r;
    TokenScanner s;
    for (char c : in)
        s.feed(std::string_view(&c, 1), r);
    s.finish(r);
    return r.out;
}

TEST(TokenScanner, SplitsTextAndTokensTheSameForAnyFeed)
{
    const std::string letters62(62, 'a');
    const std::string letters63(63, 'a');
    struct Case {
        std::string in;
        std::string want;
    };
    const Case cases[] = {
        {"plain text\n", "plain text\n"},
        {"a%year%b", "a<year>b"},
        {"%-10day% %05hour%", "<-10day> <05hour>"},
        {"%%", "<>"},
        {"at the end %year", "at the end %year"},
        {"%", "%"},
        {"%a.b%c%", "%a.b<c>"},           // given up at the dot, then a new token
        {"100% sure%", "100% sure%"},      // a blank gives the token up
        {"%ab\ncd%", "%ab\ncd%"},          // so does a line end
        {"%" + letters62 + "%", "<" + letters62 + ">"},
        {"%" + letters63 + "%", "%" + letters63 + "%"}, // the 63rd byte gives it up
        {"%\x82\xa0%x", "%\x82\xa0%x"},    // a Shift-JIS lead byte is no token byte
        {"%ip1%%hostname%", "<ip1><hostname>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scan_whole(c.in), c.want) << c.in;
        EXPECT_EQ(scan_bytewise(c.in), c.want) << c.in;
    }
}

} // namespace
} // namespace kavo
