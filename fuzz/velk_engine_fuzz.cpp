// Fuzz target: the keyword machine of a network session driven by a script
// of peer bytes, time-outs and answers to its requests. It must end at most
// once, take no bytes once it is done and never take more than it is given.
#include "network/velk/velk_engine.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const kavo::VelkSetup setup{
        .caller = (data[0] & 0x80) != 0,
        .own_id = 1,
        .own_name = "alpha",
        .password = "pw",
        .upload_protocol = data[0] % 6,
        .peer_id = 2,
        .board_request = (data[0] & 0x40) != 0,
    };
    kavo::VelkEngine e(setup);
    switch (data[0] % 3) {
    case 0: e.start_call(); break;
    case 1: e.start_receive(); break;
    default: e.start_answer_send(); break;
    }
    int finished = 0;
    std::size_t at = 1;
    while (at < size) {
        const uint8_t op = data[at++];
        switch (op % 8) {
        case 0: e.timeout(); break;
        case 1: e.broken(); break;
        case 2: e.spool_ready(op & 0x10); break;
        case 3: e.file_done(op & 0x10); break;
        case 4: e.vlink_opened(op & 0x10); break;
        case 5: e.vlink_filled(static_cast<int>(op >> 6) - 1); break;
        case 6: e.exchange_done(op & 0x10); break;
        default: {
            const std::size_t n = std::min<std::size_t>(op >> 3, size - at);
            const std::size_t took = e.feed(std::string_view(reinterpret_cast<const char*>(data + at), n));
            if (took > n)
                std::abort();
            at += n;
        }
        }
        for (const auto& ev : e.take_events())
            if (ev.kind == kavo::VelkEvent::finished)
                ++finished;
        if (e.done() && e.wants_input())
            std::abort();
    }
    if (finished > 1)
        std::abort();
    return 0;
}
