// The HTTP request reader: request lines, headers, limits and form bodies,
// and the same outcome however the bytes arrive.
#include "core/web/http_request.h"

#include "core/text/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kavo;

namespace {

// Feeds literal HTTP requests to HttpRequestParser and checks where each one ends: complete, still
// open, or refused with a status and a detail. The helpers run one request through a fresh parser,
// in one piece or a byte at a time, and gather the parser's state, request and body into an
// Outcome. Tests then check that Outcome against expected values or compare two Outcomes from
// differently split input. Since feed fills the body while the other results are read from the
// parser, those are fetched after the last feed.
struct Outcome {
    HttpState state = HttpState::Reading;
    int status = 0;
    std::string detail;
    HttpRequest req;
    std::string body;
    bool body_started = false;
};

// The default limit of 1000 is the bound on Content-length that the tests count on: 999 is taken
// and 1000 is refused.
Outcome parse_whole(std::string_view data, long limit = 1000)
{
    HttpRequestParser p(limit);
    Outcome o;
    o.state = p.feed(data, o.body);
    o.status = p.status();
    o.detail = p.detail();
    o.req = p.request();
    o.body_started = p.body_started();
    return o;
}

// Every byte is fed, even once the parser has completed or failed, so trailing bytes must leave
// the outcome unchanged. The body builds up in o.body over many calls, which means feed has to
// append to it rather than replace it.
Outcome parse_bytewise(std::string_view data, long limit = 1000)
{
    HttpRequestParser p(limit);
    Outcome o;
    for (char c : data)
        o.state = p.feed(std::string_view(&c, 1), o.body);
    // Read again from the parser so that empty input, for which the loop never runs, still reports
    // the parser's own state.
    o.state = p.state();
    o.status = p.status();
    o.detail = p.detail();
    o.req = p.request();
    o.body_started = p.body_started();
    return o;
}

// Leaves out has_auth and simple, which are checked directly by the tests that concern them.
void expect_same(const Outcome& a, const Outcome& b)
{
    EXPECT_EQ(a.state, b.state);
    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(a.detail, b.detail);
    EXPECT_EQ(a.req.method, b.req.method);
    EXPECT_EQ(a.req.request, b.req.request);
    EXPECT_EQ(a.req.path, b.req.path);
    EXPECT_EQ(a.req.auth_user, b.req.auth_user);
    EXPECT_EQ(a.req.auth_password, b.req.auth_password);
    EXPECT_EQ(a.req.host, b.req.host);
    EXPECT_EQ(a.req.content_length, b.req.content_length);
    EXPECT_EQ(a.body, b.body);
    EXPECT_EQ(a.body_started, b.body_started);
}

// Gives one whole header line with its CR LF; the blank line that ends the headers is left to the
// caller.
std::string auth(std::string_view plain)
{
    return "Authorization: Basic " + base64_encode(plain) + "\r\n";
}

} // namespace

TEST(HttpRequest, GetWithHeaders)
{
    // The lower-case "host:" shows that header names match in any case, and "leftover" follows the
    // blank line, so it must not reach the stored request text.
    Outcome o = parse_whole("GET /bbs/board?cmd=read HTTP/1.0\r\nhost: example.jp:8080\r\nUser-Agent: x\r\n" +
                            auth("sysop:secret") + "\r\nleftover");
    ASSERT_EQ(o.state, HttpState::Complete);
    EXPECT_EQ(o.req.method, HTTP_GET);
    EXPECT_EQ(o.req.path, "/bbs/board?cmd=read");
    EXPECT_EQ(o.req.host, "example.jp:8080");
    EXPECT_TRUE(o.req.has_auth);
    EXPECT_EQ(o.req.auth_user, "sysop");
    EXPECT_EQ(o.req.auth_password, "secret");
    EXPECT_EQ(o.req.request.find("leftover"), std::string::npos);
    EXPECT_TRUE(o.body.empty());
}

TEST(HttpRequest, OldSimpleGetEndsAtTheRequestLine)
{
    // Without an HTTP version the request is complete at its first line end, so the Host line
    // after it is never taken as a header.
    Outcome o = parse_whole("GET /index.html\r\nHost: ignored\r\n");
    ASSERT_EQ(o.state, HttpState::Complete);
    EXPECT_TRUE(o.req.simple);
    EXPECT_EQ(o.req.path, "/index.html");
    EXPECT_EQ(o.req.host, "");
}

TEST(HttpRequest, RefusedRequests)
{
    struct Case {
        std::string data;
        int status;
        std::string detail;
    };
    const std::string long_header = "GET / HTTP/1.0\r\nX-Pad: " + std::string(2100, 'a') + "\r\n\r\n";
    // Several entries stop before the blank line, and the 3000 G's have no line end at all: the
    // refusal must come as soon as the fault is known, not at the end of the headers. "tenletters"
    // is ten characters, too long as user or as password. A first length of 0 still counts as
    // given, so a later 4 conflicts with it, and conflicting lengths are refused on a GET too.
    const std::vector<Case> cases = {
        {"HEAD / HTTP/1.0\r\n\r\n", 501, "coming soon"},
        {"PUT /x HTTP/1.0\r\n\r\n", 501, "PUT /x HTTP/1.0"},
        {"get / HTTP/1.0\r\n\r\n", 501, "get / HTTP/1.0"},
        {long_header, 400, "Line Too Long"},
        {std::string(3000, 'G'), 400, "Line Too Long"},
        {"GET / HTTP/1.0\r\nAuthorization: Digest abc\r\n\r\n", 400, "Illegal authorization"},
        {"GET / HTTP/1.0\r\nAuthorization: Basic\r\n\r\n", 400, "Illegal authorization"},
        {"GET / HTTP/1.0\r\n" + auth("nocolon"), 400, "Illegal authorization"},
        {"GET / HTTP/1.0\r\n" + auth("tenletters:pw"), 400, "Illegal authorization"},
        {"GET / HTTP/1.0\r\n" + auth("id:tenletters"), 400, "Illegal authorization"},
        {"POST /bbs HTTP/1.0\r\nContent-length: 1000\r\n\r\n", 400, "Data too big"},
        {"POST /bbs HTTP/1.0\r\nContent-Length: 99999999999999999999\r\n\r\n", 400, "Data too big"},
        {"POST /bbs HTTP/1.0\r\nContent-Length: 11\r\nContent-Length: 5\r\n\r\nID=a&PASSWORD", 400,
         "Illegal Content-length"},
        {"POST /bbs HTTP/1.0\r\ncontent-length: 0\r\nContent-Length: 4\r\n\r\nID=a", 400, "Illegal Content-length"},
        {"GET / HTTP/1.0\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400, "Illegal Content-length"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data.substr(0, 60));
        Outcome o = parse_whole(c.data);
        EXPECT_EQ(o.state, HttpState::Failed);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.detail, c.detail);
        expect_same(o, parse_bytewise(c.data));
    }
}

TEST(HttpRequest, HeaderDataUpToTheLimitIsAccepted)
{
    std::string head = "GET / HTTP/1.0\r\nX: ";
    // The 4 taken off is the closing CR LF CR LF, which makes the data exactly http_header_limit
    // bytes long. Taking off 3 below gives one byte more, and that is refused.
    std::string data = head + std::string(http_header_limit - head.size() - 4, 'a') + "\r\n\r\n";
    ASSERT_EQ(data.size(), http_header_limit);
    EXPECT_EQ(parse_whole(data).state, HttpState::Complete);
    EXPECT_EQ(parse_whole(data + "x").state, HttpState::Complete); // beyond the request: ignored
    std::string over = head + std::string(http_header_limit - head.size() - 3, 'a') + "\r\n\r\n";
    EXPECT_EQ(parse_whole(over).status, 400);
}

TEST(HttpRequest, PostBodyAndLengths)
{
    // The body is cut at Content-length; the rest is dropped.
    Outcome o = parse_whole("POST /bbs HTTP/1.0\r\nContent-length: 5\r\n\r\nID=abcdef");
    ASSERT_EQ(o.state, HttpState::Complete);
    EXPECT_EQ(o.body, "ID=ab");
    EXPECT_TRUE(o.body_started);

    // A length that promises more than arrives keeps the request open (the
    // server's time-out answers it).
    Outcome open = parse_whole("POST /bbs HTTP/1.0\r\nContent-length: 50\r\n\r\nID=x");
    // Only 4 of the 50 promised bytes came, yet they are already in the body: it is passed on as
    // it arrives, not held until complete.
    EXPECT_EQ(open.state, HttpState::Reading);
    EXPECT_EQ(open.body, "ID=x");

    // No length, or a negative one: complete with an empty body.
    for (std::string len : {"", "Content-length: -7\r\n", "Content-length: 0\r\n"}) {
        Outcome e = parse_whole("POST /bbs HTTP/1.0\r\n" + len + "\r\nignored");
        EXPECT_EQ(e.state, HttpState::Complete) << len;
        EXPECT_TRUE(e.body.empty());
        // Set even though no body byte was stored, so body_started means the headers of a post are
        // done, not that data came.
        EXPECT_TRUE(e.body_started);
    }

    // The same length given twice is one length.
    Outcome twice = parse_whole("POST /bbs HTTP/1.0\r\nContent-Length: 4\r\nContent-length: 04\r\n\r\nID=abc");
    // Lengths are compared as numbers, so "4" and "04" agree, and the body is cut to its first
    // four bytes.
    EXPECT_EQ(twice.state, HttpState::Complete);
    EXPECT_EQ(twice.body, "ID=a");

    // Just below the limit is taken.
    Outcome big = parse_whole("POST /bbs HTTP/1.0\r\nContent-length: 999\r\n\r\n" + std::string(999, 'x'));
    EXPECT_EQ(big.state, HttpState::Complete);
    EXPECT_EQ(big.body.size(), 999u);
}

TEST(HttpRequest, OnlyAHostNameWithAPortIsTakenFromHost)
{
    struct Case {
        std::string value;
        std::string kept;
    };
    const std::vector<Case> cases = {
        {"example.jp:8080", "example.jp:8080"},
        {"127.0.0.1 ", "127.0.0.1"},
        {"bbs-1.example.jp", "bbs-1.example.jp"},
        {std::string(http_host_limit, 'h'), std::string(http_host_limit, 'h')},
        {std::string(http_host_limit + 1, 'h'), ""},
        {"evil.example/x?", ""},
        {"evil.example@x", ""},
        {"a:b", ""},
        {"a:", ""},
        {"a:123456", ""},
        {":80", ""},
        {"a b", ""},
        {"[::1]:80", ""},
        {"\x82\xa0.jp", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // LF alone ends a line as CR LF does.
        Outcome o = parse_whole("GET /a HTTP/1.0\nHost: " + c.value + "\n\n");
        // An unusable Host value does not fail the request; it only leaves host empty.
        ASSERT_EQ(o.state, HttpState::Complete);
        EXPECT_EQ(o.req.host, c.kept);
    }
}

TEST(HttpRequest, ControlBytesInThePathAreRefused)
{
    for (char c : {'\0', '\t', '\x1b', '\x7f'}) {
        // Adding c as a single char to a std::string keeps the NUL case intact; as a C string it
        // would end the text there.
        std::string data = std::string("GET /a.txt") + c + ".html HTTP/1.0\r\n\r\n";
        Outcome o = parse_whole(data);
        EXPECT_EQ(o.state, HttpState::Failed) << int{c};
        EXPECT_EQ(o.status, 400);
        expect_same(o, parse_bytewise(data));
    }
    // Shift-JIS bytes are no control bytes.
    EXPECT_EQ(parse_whole("GET /\x82\xa0.txt HTTP/1.0\r\n\r\n").state, HttpState::Complete);
}

TEST(HttpRequest, SameOutcomeWholeOrByteByByte)
{
    // The inputs end in different states. In the second, 12 bytes take "memo=hello+w" and drop
    // "&extra"; the third promises 3 bytes and brings 2, so it stays open; the last is an overlong
    // header line that never ends.
    const std::vector<std::string> inputs = {
        "GET /index.html HTTP/1.0\r\nHost: a\r\n\r\n",
        "POST /bbs/x?cmd=post&session=3&r=ABCDE HTTP/1.0\r\nContent-Length: 12\r\n\r\nmemo=hello+w&extra",
        "POST /bbs HTTP/1.0\r\n" + auth("a:b") + "Content-length: 3\r\n\r\nab",
        "GET /x\r\n",
        "\r\n\r\n",
        "GET / HTTP/1.0\r\nAuthorization: Basic " + std::string(3000, 'Q'),
    };
    for (const auto& in : inputs) {
        SCOPED_TRACE(in.substr(0, 40));
        expect_same(parse_whole(in), parse_bytewise(in));
        // Any split point gives the same as the whole.
        for (std::size_t cut = 0; cut <= in.size(); cut += 7) {
            // Uses the same limit as the helpers' default, since the result is compared with
            // parse_whole.
            HttpRequestParser p(1000);
            Outcome o;
            // The first cut is 0, so this call also covers an empty piece before any data; later
            // cuts move on by 7 bytes and fall inside lines, headers and bodies.
            p.feed(std::string_view(in).substr(0, cut), o.body);
            p.feed(std::string_view(in).substr(cut), o.body);
            o.state = p.state();
            o.status = p.status();
            o.detail = p.detail();
            o.req = p.request();
            o.body_started = p.body_started();
            expect_same(parse_whole(in), o);
        }
    }
}
