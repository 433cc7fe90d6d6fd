// The HTTP/1.0 request reader of the web server: a state machine that takes
// the bytes of one connection as they arrive and yields the request line,
// the headers the server uses and the body of a form post, or the status
// and detail text the request is to be answered with. It owns no socket or
// file and gives the same result however the bytes are split.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kavo {

// Request methods (WWWCONN.method).
enum HttpMethod : int { HTTP_NONE = 0, HTTP_GET = 1, HTTP_POST = 2, HTTP_HEAD = 3 };

// Largest amount of request line and header data (the rest of a 2048-byte
// buffer holds its NUL).
constexpr std::size_t http_header_limit = 2047;
// Longest host name a Host value may give.
constexpr std::size_t http_host_limit = 254;
// Login ID and password from Basic authorization are shorter than this.
constexpr std::size_t http_auth_limit = 10;

struct HttpRequest {
    int method = HTTP_NONE;
    std::string request;       // request line and header lines as received
    std::string path;          // from the request line, before " HTTP/"
    bool simple = false;       // old form without " HTTP/": no headers follow
    bool has_auth = false;     // Basic credentials were given
    std::string auth_user;     // at most 9 bytes
    std::string auth_password; // at most 9 bytes
    std::string host;          // Host value when it is a host[:port], else empty
    long content_length = 0;   // Content-length value (0 when absent)
    bool has_length = false;   // a Content-length header was given
};

enum class HttpState { Reading, Complete, Failed };

class HttpRequestParser {
public:
    // body_limit: a post whose Content-length is this or more is refused
    // ("Data too big"); edit_size of system.def.
    explicit HttpRequestParser(long body_limit);

    // Takes received bytes. Body bytes of a post (at most Content-length of
    // them) are appended to body; bytes after the complete request are
    // ignored. Returns the state after the bytes.
    HttpState feed(std::string_view data, std::string& body);

    HttpState state() const { return state_; }
    // The header data of a post is complete: its body follows (the body file
    // is due now, even for an empty body).
    bool body_started() const { return body_started_; }
    long body_read() const { return body_read_; }
    // After Failed: the answer due (status and detail text).
    int status() const { return status_; }
    const std::string& detail() const { return detail_; }
    const HttpRequest& request() const { return req_; }

private:
    void take(char c, std::string& body);
    void line_done();
    void request_line(std::string_view line);
    bool header_line(std::string_view line);
    void headers_done();
    void fail(int status, std::string_view detail);

    long body_limit_;
    HttpState state_ = HttpState::Reading;
    HttpRequest req_;
    std::string line_;
    std::size_t header_bytes_ = 0;
    bool first_line_ = true;
    bool in_body_ = false;
    bool body_started_ = false;
    long body_read_ = 0;
    int status_ = 0;
    std::string detail_;
};

// One header line: the server's rules for Authorization, Host and
// Content-length (names matched case-insensitively as prefixes). False when
// the line is refused (an Authorization that is not usable Basic
// credentials, a second Content-length of another value); status and
// detail of the answer then go to status/detail.
bool http_header_line(std::string_view line, HttpRequest& req, int& status, std::string& detail);

} // namespace kavo
