// Fuzz target: the message.def reader.
#include "core/defs/config_reader.h"
#include "core/defs/definitions.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace kavo;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    MessageTable t;
    DefResult r = parse_message_def(text, t);
    std::size_t total = 0;
    for (const auto& m : t)
        total += m.size();
    // A text never grows beyond its source (CR LF from "\r" replaces two bytes).
    if (total > size + 1)
        std::abort();
    if (r.ok() != r.errors.empty())
        std::abort();
    message_index(text);
    return 0;
}
