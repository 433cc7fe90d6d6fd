// Fuzz target: the transfer receivers on arbitrary peer bytes. The first
// byte picks the receiver (X-modem, Y-modem, Y-modem-G, ISH); the rest is
// what the peer sends, with the clock running out now and then.
#include "core/transfer/ish.h"
#include "core/transfer/xymodem.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void xymodem(std::string_view in, bool ymodem, bool g)
{
    kavo::XyReceiveSetup setup;
    setup.ymodem = ymodem;
    setup.g = g;
    setup.read_end = true;
    kavo::XyReceiver rx(setup, 0);
    uint64_t now = setup.t.first_sleep;
    rx.tick(now);
    int64_t declared = -1, written = 0;
    for (std::size_t i = 0; i < in.size() && rx.state() == kavo::XyState::running; ++i) {
        // A run of 0xFF bytes stands for silence until the next deadline.
        if (static_cast<uint8_t>(in[i]) == 0xFF && i + 1 < in.size() && static_cast<uint8_t>(in[i + 1]) == 0xFF) {
            now = rx.deadline();
            rx.tick(now);
            ++i;
        } else {
            rx.byte(static_cast<uint8_t>(in[i]), ++now);
        }
        for (const auto& e : rx.take_events()) {
            if (e.kind == kavo::XyEvent::Kind::header) {
                if (e.size < 0 || e.size > 0x7FFFFFFF || e.name.empty() || e.name.find('/') != std::string::npos ||
                    e.name[0] == '.' || e.name[0] == '-')
                    std::abort();
                declared = e.size;
            }
            if (e.kind == kavo::XyEvent::Kind::data)
                written += static_cast<int64_t>(e.bytes.size());
        }
        if (declared >= 0 && written > declared)
            std::abort(); // never more than the header announced
        rx.take_wire();
        rx.take_console();
    }
}

void ish(std::string_view in)
{
    kavo::IshDecoder dec;
    uint64_t written = 0;
    for (std::size_t at = 0; at < in.size(); at += 97) {
        dec.feed(in.substr(at, 97));
        written += dec.take_data().size();
        dec.take_text();
    }
    dec.end_of_input();
    written += dec.take_data().size();
    if (dec.state() != kavo::IshDecoder::State::seeking && written > dec.header().size)
        std::abort();
    if (dec.state() == kavo::IshDecoder::State::done && written != dec.header().size)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
    case 0: xymodem(in, false, false); break;
    case 1: xymodem(in, true, false); break;
    case 2: xymodem(in, true, true); break;
    default: ish(in); break;
    }
    return 0;
}
