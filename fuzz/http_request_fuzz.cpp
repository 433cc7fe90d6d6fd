// Feeds arbitrary bytes to the HTTP request reader whole, split at a point
// chosen from the input, and one byte at a time, and checks that all three
// give the same request, body and answer, within the reader's limits.
#include "core/web/http_request.h"

#include <cstdlib>
#include <string>

namespace {

struct Result {
    kavo::HttpState state;
    int status;
    std::string detail, request, path, user, password, host, body;
    long length;
    bool started;
    bool operator==(const Result&) const = default;
};

Result outcome(const kavo::HttpRequestParser& p, std::string body)
{
    const auto& r = p.request();
    return Result{p.state(), p.status(), p.detail(),       r.request, r.path, r.auth_user, r.auth_password,
                  r.host,    std::move(body), r.content_length, p.body_started()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    long limit = 1 + data[0] * 8;
    std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
    size_t cut = in.empty() ? 0 : data[0] % (in.size() + 1);

    kavo::HttpRequestParser whole(limit);
    std::string body_whole;
    whole.feed(in, body_whole);
    Result a = outcome(whole, body_whole);

    kavo::HttpRequestParser split(limit);
    std::string body_split;
    split.feed(in.substr(0, cut), body_split);
    split.feed(in.substr(cut), body_split);

    kavo::HttpRequestParser bytes(limit);
    std::string body_bytes;
    for (char c : in)
        bytes.feed(std::string_view(&c, 1), body_bytes);

    if (!(a == outcome(split, body_split)) || !(a == outcome(bytes, body_bytes)))
        std::abort();
    if (a.request.size() > kavo::http_header_limit || a.host.size() > kavo::http_host_limit ||
        a.user.size() >= kavo::http_auth_limit || a.password.size() >= kavo::http_auth_limit)
        std::abort();
    if (static_cast<long>(a.body.size()) > (a.length > 0 ? a.length : 0) || static_cast<long>(a.body.size()) >= limit)
        std::abort();
    return 0;
}
