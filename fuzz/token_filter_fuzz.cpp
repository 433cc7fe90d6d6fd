// Fuzz target: the token filter's scanner and expansion. The first byte
// chooses where the input is split in two feeds and whether the address
// lookup fails; the result must not depend on the split.
#include "tools/tokmill/token_expand.h"
#include "tools/tokmill/token_scanner.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

class Collect final : public kavo::TokenSink {
public:
    explicit Collect(kavo::TokenExpander& ex) : ex_(ex) {}
    void text(std::string_view bytes) override { out.append(bytes); }
    void token(std::string_view name) override
    {
        if (name.size() > kavo::token_max)
            std::abort();
        out.append(ex_.expand(name));
    }
    std::string out;

private:
    kavo::TokenExpander& ex_;
};

std::string filter(std::string_view in, std::size_t split, bool fail)
{
    std::tm now{};
    now.tm_year = 126;
    now.tm_wday = 4;
    kavo::TokenExpander ex(now, [fail] {
        kavo::LocalHost h;
        if (fail)
            h.error = kavo::LocalHostError::dns_down;
        h.name = "fuzz";
        h.addresses = {0x7F000001, 0xC0A80001};
        return h;
    });
    Collect sink(ex);
    kavo::TokenScanner scanner;
    scanner.feed(in.substr(0, split), sink);
    scanner.feed(in.substr(split), sink);
    scanner.finish(sink);
    return sink.out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool fail = data[0] & 0x80;
    std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t split = in.empty() ? 0 : (data[0] & 0x7F) % (in.size() + 1);
    if (filter(in, split, fail) != filter(in, 0, fail))
        std::abort();
    return 0;
}
