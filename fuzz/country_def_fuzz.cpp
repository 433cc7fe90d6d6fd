// Fuzz target: the country.def reader.
#include "core/defs/config_reader.h"
#include "core/defs/definitions.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

// Parses the input as country.def text with "JP" as the third argument and checks the table's size
// and field lengths, whether or not the parse succeeded.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace kavo;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<COUNTRY> c;
    DefResult r = parse_country_def(text, c, "JP");
    if (c.size() > static_cast<std::size_t>(max_countries))
        std::abort();
    for (const auto& x : c)
        if (x.code.size() != 2 || x.layout.size() > 511 || x.name.size() > 511)
            std::abort();
    // An empty table is acceptable only with a failed result, so empty input must fail too.
    if (r.ok() && c.empty())
        std::abort();
    return 0;
}
