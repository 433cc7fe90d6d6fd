// Fuzz target: Base64 decoding of arbitrary text and encode/decode round trips.
#include "core/text/base64.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string_view>

// Decodes the input into a string and into a 16-byte buffer, compares the two, then checks that
// encoding and decoding the input gives it back.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view in(reinterpret_cast<const char*>(data), size);
    std::string decoded = kavo::base64_decode(in);
    if (decoded.size() > in.size())
        std::abort();
    std::array<char, 16> small{};
    std::size_t n = kavo::base64_decode(small, in);
    // A shorter result passes: for 20 decoded bytes, n may be at most 16 and must match the first
    // n.
    if (n > small.size() || std::string_view(small.data(), n) != std::string_view(decoded).substr(0, n))
        std::abort();
    if (kavo::base64_decode(kavo::base64_encode(in)) != in)
        std::abort();
    return 0;
}
