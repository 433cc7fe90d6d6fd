// Receive state machine of the telnet lines.
#include "core/lines/telnet_protocol.h"

namespace kavo {

namespace {
constexpr uint8_t IAC = 0xFF;
constexpr uint8_t SE = 0xF0;
constexpr uint8_t SB = 0xFA;
constexpr uint8_t AYT = 0xF6;
constexpr uint8_t XOFF = 0x13;
constexpr uint8_t XON = 0x11;
} // namespace

void TelnetReceiver::feed(std::span<const uint8_t> bytes, std::vector<TelnetEvent>& out)
{
    for (uint8_t c : bytes) {
        if (iac_) {
            iac_ = false;
            command(c, out);
        } else if (c == IAC) {
            iac_ = true;
        } else {
            data(c, out);
        }
    }
}

void TelnetReceiver::command(uint8_t c, std::vector<TelnetEvent>& out)
{
    switch (c) {
    case SE:
        in_sb_ = false;
        sb_count_ = 0;
        break;
    case 0xF3: // BRK
    case 0xF4: // IP
    case 0xF5: // AO
        data(0x03, out);
        break;
    case AYT:
        out.push_back({TelnetEvent::Ayt});
        break;
    case 0xF7: // EC
        data(0x08, out);
        break;
    case 0xF8: // EL
        data(0x15, out);
        break;
    case SB:
        in_sb_ = true;
        sb_count_ = 0;
        break;
    case 0xFB: // WILL
    case 0xFC: // WONT
    case 0xFD: // DO
    case 0xFE: // DONT
        option_pending_ = true;
        break;
    case IAC:
        data(IAC, out);
        break;
    default: // NOP, Data Mark, GA and unknown commands
        break;
    }
}

void TelnetReceiver::data(uint8_t c, std::vector<TelnetEvent>& out)
{
    if (in_sb_) {
        // Subnegotiation bytes are collected and dropped; after 128 of them
        // the collection ends and later bytes are data again.
        if (++sb_count_ > max_subnegotiation) {
            in_sb_ = false;
            sb_count_ = 0;
        }
        return;
    }
    if (option_pending_) {
        option_pending_ = false; // options are neither accepted nor answered
        return;
    }
    if (flow_ && (c == XOFF || c == XON)) {
        out.push_back({c == XOFF ? TelnetEvent::Xoff : TelnetEvent::Xon});
        return;
    }
    // CR NUL and CR LF both mean Enter: the byte after the CR is dropped.
    bool drop = after_cr_ && (c == 0x00 || c == 0x0A);
    after_cr_ = (c == 0x0D) && !binary_;
    if (!drop)
        out.push_back({TelnetEvent::Data, c});
}

} // namespace kavo
