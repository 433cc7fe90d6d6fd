// Fuzz target: the alias.def reader.
#include "core/defs/config_reader.h"
#include "core/defs/definitions.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

// Parses the input as alias.def text and aborts when an accepted alias breaks the reader's limits
// or its result contradicts its error list. Aliases are checked even when the parse failed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace kavo;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<Alias> a;
    DefResult r = parse_alias_def(text, a);
    for (const auto& x : a) {
        if (x.name.empty() || x.name.size() > alias_name_max || x.value.empty() ||
            x.value.size() > alias_value_max)
            std::abort();
        // Indexing value[0] relies on the empty-value check above.
        if (x.privileged != (x.value[0] == alias_privileged_mark))
            std::abort();
        // The cast keeps bytes from 0x80 up from comparing as negative where char is signed.
        for (char c : x.name)
            if (static_cast<unsigned char>(c) <= 0x20)
                std::abort();
    }
    if (r.ok() != r.errors.empty())
        std::abort();
    return 0;
}
