// Fuzz target: the decoder of received Internet mail. The values it takes
// from the header stay within their bounds and hold no control bytes, and
// the decoded text holds no control bytes but TAB and its CR LF line ends.
#include "network/internet/inet_message.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

bool clean(std::string_view s, bool lines)
{
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t' && !(lines && (c == '\r' || c == '\n'))) || u == 0x7F)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    for (bool uucp : {false, true}) {
        const kavo::InetDecoded m = kavo::inet_decode(raw, uucp);
        if (m.subject.size() > 63 || m.from_addr.size() > kavo::inet_addr_max ||
            m.from_name.size() > kavo::inet_name_max || m.envelope.size() > kavo::inet_addr_max ||
            !clean(m.subject, false) || !clean(m.from_addr, false) || !clean(m.from_name, false) ||
            !clean(m.text, true))
            std::abort();
    }
    return 0;
}
