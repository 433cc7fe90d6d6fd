// Fuzz target: wildcard search. The input is the pattern, a NUL byte, then
// the text.
#include "core/text/fixed_str.h"
#include "core/text/patterns.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view in(reinterpret_cast<const char*>(data), size);
    std::size_t z = in.find('\0');
    std::string_view pattern = in.substr(0, z);
    std::string_view text = z == std::string_view::npos ? std::string_view() : in.substr(z + 1);
    std::size_t pos = 0, len = 0;
    if (kavo::wild_search(text, pattern, pos, len)) {
        if (pos > text.size() || len > text.size() - pos)
            std::abort();
        // A match starts on a character boundary.
        std::size_t i = 0;
        while (i < pos)
            i += (kavo::sjis_lead(static_cast<unsigned char>(text[i])) && i + 1 < text.size() && text[i + 1] != '\0') ? 2 : 1;
        if (i != pos)
            std::abort();
    }
    return 0;
}
