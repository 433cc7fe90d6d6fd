// Feeds arbitrary bytes to the telnet receive state machine, whole and split
// at a byte chosen from the input, and checks that both give the same events.
#include "core/lines/telnet_protocol.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    std::span<const uint8_t> in(data, size);
    bool flow = data[0] & 1;
    size_t cut = data[0] % size;

    kavo::TelnetReceiver whole;
    whole.set_flow(flow);
    std::vector<kavo::TelnetEvent> a;
    whole.feed(in, a);

    kavo::TelnetReceiver split;
    split.set_flow(flow);
    std::vector<kavo::TelnetEvent> b;
    split.feed(in.first(cut), b);
    split.feed(in.subspan(cut), b);
    if (a != b)
        std::abort();
    return 0;
}
