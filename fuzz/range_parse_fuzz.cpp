// Fuzz target: the range syntax of the reading commands. The first bytes
// choose the bounds, the rest is the typed text.
#include "core/text/ranges.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 6)
        return 0;
    int32_t first = data[0] | (data[1] << 8);
    int32_t last = first + (data[2] | (data[3] << 8));
    int32_t current = first + data[4];
    int32_t from = first + data[5] % 8;
    int32_t to = last;
    std::string_view text(reinterpret_cast<const char*>(data + 6), size - 6);
    int32_t f = from, t = to;
    if (kavo::parse_range(text, f, t, first, last, current) == 0 && !text.empty()) {
        if (f < first || f > last || t < first || t > last)
            std::abort();
    }
    return 0;
}
