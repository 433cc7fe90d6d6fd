// The HTTP/1.0 request reader: request line, headers and form-post body,
// one byte at a time.
#include "core/web/http_request.h"

#include "core/text/ascii.h"
#include "core/text/base64.h"

#include <algorithm>

namespace kavo {

namespace {

// Builds an HttpRequest from a connection's bytes. feed hands each byte to take, which collects a
// line up to its LF; line_done sends the first line to request_line, later ones to header_line,
// and the empty one to headers_done. That call either completes the request or switches take to
// counting body bytes. Refusals go through fail, and once the state is no longer Reading, feed
// takes no more bytes.
constexpr long content_length_cap = 1'000'000'000'000L;

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view skip_blanks(std::string_view s)
{
    while (!s.empty() && is_blank(s.front()))
        s.remove_prefix(1);
    return s;
}

// The value of a header line: after its first ':' with leading blanks skipped.
std::string_view header_value(std::string_view line)
{
    auto colon = line.find(':');
    if (colon == std::string_view::npos)
        return {};
    return skip_blanks(line.substr(colon + 1));
}

// Reads blanks, one optional sign and then digits up to the first other character: "12abc" gives
// 12, and text without digits gives 0.
long decimal_value(std::string_view s)
{
    s = skip_blanks(s);
    bool negative = !s.empty() && s.front() == '-';
    if (negative || (!s.empty() && s.front() == '+'))
        s.remove_prefix(1);
    long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            break;
        // Digits past the cap are skipped, which keeps v below ten times the cap however long the
        // number is.
        if (v < content_length_cap)
            v = v * 10 + (c - '0');
    }
    return negative ? -v : v;
}

bool basic_credentials(std::string_view value, HttpRequest& req)
{
    if (value.substr(0, 5) != "Basic")
        return false;
    auto blank = value.find_first_of(" \t");
    if (blank == std::string_view::npos)
        return false;
    std::string_view word = skip_blanks(value.substr(blank + 1));
    if (word.empty())
        return false;
    std::string plain = base64_decode(word);
    // The first ':' divides the two, so a password may contain ':' but a user name cannot.
    auto colon = plain.find(':');
    if (colon == std::string::npos)
        return false;
    std::string_view user = std::string_view(plain).substr(0, colon);
    std::string_view password = std::string_view(plain).substr(colon + 1);
    // With a limit of 10, nine bytes pass and ten are refused. req is filled only after this last
    // check, so refused credentials leave it unchanged.
    if (user.size() >= http_auth_limit || password.size() >= http_auth_limit)
        return false;
    req.auth_user = std::string(user);
    req.auth_password = std::string(password);
    req.has_auth = true;
    return true;
}

bool host_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// A Host value fit to build a redirect from: a name of host-name characters
// with an optional ":port" of one to five digits. Anything else is dropped
// (the server then names its own domain), so a request cannot send the
// session key to another host.
bool host_value_ok(std::string_view v)
{
    const auto colon = v.find(':');
    // Without a colon the position is npos, and substr then takes the whole value as the name.
    const std::string_view name = v.substr(0, colon);
    if (name.empty() || name.size() > http_host_limit || !std::all_of(name.begin(), name.end(), host_char))
        return false;
    if (colon == std::string_view::npos)
        return true;
    const std::string_view port = v.substr(colon + 1);
    return !port.empty() && port.size() <= 5 &&
           std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A request path holds no control byte: a NUL would cut the file name that
// is opened while the rest of the path still chose its type.
bool path_ok(std::string_view path)
{
    return std::none_of(path.begin(), path.end(), [](char c) {
        // The cast matters where char is signed: bytes from 0x80 up, as in Shift-JIS names, would
        // otherwise be negative and count as control bytes.
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7f;
    });
}

} // namespace

bool http_header_line(std::string_view line, HttpRequest& req, int& status, std::string& detail)
{
    if (starts_nocase(line, "Authorization:")) {
        if (!basic_credentials(header_value(line), req)) {
            status = 400;
            detail = "Illegal authorization";
            return false;
        }
    } else if (starts_nocase(line, "Host:")) {
        std::string_view v = header_value(line);
        // Blanks are not host characters, so one left at the end would make host_value_ok drop a
        // good name.
        while (!v.empty() && is_blank(v.back()))
            v.remove_suffix(1);
        // An unfit Host does not refuse the request; it empties the field, also when an earlier
        // Host line had filled it.
        req.host = host_value_ok(v) ? std::string(v) : std::string();
    } else if (starts_nocase(line, "Content-length:")) {
        // Two lengths that differ leave the end of the body in doubt.
        const long length = decimal_value(header_value(line));
        // has_length tells a given 0 from the default 0, so "0" followed by "5" is refused, while
        // the same length twice passes.
        if (req.has_length && length != req.content_length) {
            status = 400;
            detail = "Illegal Content-length";
            return false;
        }
        req.content_length = length;
        req.has_length = true;
    }
    return true;
}

HttpRequestParser::HttpRequestParser(long body_limit) : body_limit_(body_limit) {}

HttpState HttpRequestParser::feed(std::string_view data, std::string& body)
{
    for (char c : data) {
        // Checked before each byte, since any byte can complete or fail the request; the rest of
        // data is then ignored.
        if (state_ != HttpState::Reading)
            break;
        take(c, body);
    }
    return state_;
}

void HttpRequestParser::fail(int status, std::string_view detail)
{
    state_ = HttpState::Failed;
    status_ = status;
    detail_ = std::string(detail);
}

void HttpRequestParser::take(char c, std::string& body)
{
    // Body bytes return before the header count below, so they do not use up http_header_limit.
    if (in_body_) {
        body.push_back(c);
        ++body_read_;
        if (body_read_ >= req_.content_length)
            state_ = HttpState::Complete;
        else if (body_read_ >= body_limit_)
            fail(400, "Data too big");
        return;
    }
    // Counts the request line and all headers together, line ends included: byte 2047 is accepted
    // and byte 2048 fails.
    if (++header_bytes_ > http_header_limit) {
        fail(400, "Line Too Long");
        return;
    }
    req_.request.push_back(c);
    if (c == '\n')
        line_done();
    else
        line_.push_back(c);
}

void HttpRequestParser::line_done()
{
    std::string line;
    // The swap empties line_ for the next line before any handler runs.
    line.swap(line_);
    // One CR is removed if present, so lines ending in a bare LF work as well.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (first_line_) {
        first_line_ = false;
        request_line(line);
    } else if (line.empty()) {
        headers_done();
    } else {
        header_line(line);
    }
}

void HttpRequestParser::request_line(std::string_view line)
{
    std::string_view rest;
    if (line.substr(0, 4) == "GET ") {
        req_.method = HTTP_GET;
        rest = line.substr(4);
    } else if (line.substr(0, 5) == "POST ") {
        req_.method = HTTP_POST;
        rest = line.substr(5);
    } else if (line.substr(0, 5) == "HEAD ") {
        req_.method = HTTP_HEAD;
        fail(501, "coming soon");
        return;
    } else {
        fail(501, line);
        return;
    }
    // For "GET /a HTTP/1.0" the rest is "/a HTTP/1.0", the match is at 2 and the path is "/a".
    // Without a match the whole rest is the path.
    auto version = rest.find(" HTTP/");
    req_.path = std::string(rest.substr(0, version));
    if (!path_ok(req_.path)) {
        fail(400, "Bad Request");
        return;
    }
    // Only a GET may lack the version; it completes without waiting for an empty line. A POST
    // without one goes on to its headers.
    if (version == std::string_view::npos && req_.method == HTTP_GET) {
        req_.simple = true;
        state_ = HttpState::Complete;
    }
}

bool HttpRequestParser::header_line(std::string_view line)
{
    int status = 0;
    std::string detail;
    if (http_header_line(line, req_, status, detail))
        return true;
    // fail moves the state out of Reading, which stops feed, so line_done need not look at the
    // result.
    fail(status, detail);
    return false;
}

void HttpRequestParser::headers_done()
{
    if (req_.method != HTTP_POST) {
        state_ = HttpState::Complete;
        return;
    }
    // Checked before body_started_ is set, so a post refused for its size does not report a body.
    // With a limit of 1000, a length of 999 passes and 1000 fails.
    if (req_.content_length >= body_limit_) {
        fail(400, "Data too big");
        return;
    }
    body_started_ = true;
    // A missing, zero or negative length completes at once, since no further byte might come to
    // trigger completion in take.
    if (req_.content_length <= 0)
        state_ = HttpState::Complete;
    else
        in_body_ = true;
}

} // namespace kavo
