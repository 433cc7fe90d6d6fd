// Fuzz target: the POP3 dialogue engine. Replies fed whole or split at any
// point give the same commands, messages and outcome.
#include "network/internet/pop3_dialog.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

std::string run(std::string_view a, std::string_view b)
{
    kavo::Pop3Dialog d(kavo::Pop3Dialog::Mode::fetch, "user", "pw");
    std::string trace;
    for (std::string_view piece : {a, b}) {
        trace += d.feed(piece);
        while (d.state() == kavo::Pop3Dialog::State::message) {
            trace += "<" + d.message() + ">";
            trace += d.delivered(true);
        }
    }
    trace += d.timeout();
    return trace + std::to_string(static_cast<int>(d.state())) + d.error();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    const std::string whole = run(in, {});
    const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
    if (run(in.substr(0, cut), in.substr(cut)) != whole)
        std::abort();
    return 0;
}
