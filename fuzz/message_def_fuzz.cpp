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
    auto total_of = [](const MessageTable& table) {
        std::size_t n = 0;
        for (const auto& m : table)
            n += m.size();
        return n;
    };
    // What an empty file gets: the built-in texts of messages a site's file
    // may lack.
    static const std::size_t built_in = [&total_of] {
        MessageTable empty;
        parse_message_def("", empty);
        return total_of(empty);
    }();
    // A text never grows beyond its source (CR LF from "\r" replaces two bytes).
    if (total_of(t) > size + 1 + built_in)
        std::abort();
    if (r.ok() != r.errors.empty())
        std::abort();
    message_index(text);
    return 0;
}
