// Fuzz target: the command.def reader.
#include "core/defs/config_reader.h"
#include "core/defs/definitions.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

// Parses the input as command.def text, checks the length of each word stored, even after a failed
// parse, and that success means no errors.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace kavo;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    CommandTable t;
    DefResult r = parse_command_def(text, t);
    for (const auto& list : t)
        for (const auto& word : list)
            if (word.empty() || word.size() > 511)
                std::abort();
    if (r.ok() != r.errors.empty())
        std::abort();
    // The result is dropped, so this call only has to survive the same text.
    command_index(text);
    return 0;
}
