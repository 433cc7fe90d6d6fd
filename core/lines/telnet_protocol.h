// Telnet protocol engine of the telnet lines: the option negotiation sent when
// a connection opens, the escaping of output bytes, and the receive state
// machine that turns the bytes from the peer into events. Pure: no socket,
// no thread, no line record.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kavo {

// IAC DONT TERMINAL-TYPE, IAC DONT NAWS, IAC DONT ECHO, IAC WILL ECHO,
// IAC DO SUPPRESS-GO-AHEAD, IAC WILL SUPPRESS-GO-AHEAD, IAC DONT STATUS.
inline constexpr std::array<uint8_t, 21> telnet_negotiation = {
    0xFF, 0xFE, 0x18, 0xFF, 0xFE, 0x1F, 0xFF, 0xFE, 0x01, 0xFF, 0xFB,
    0x01, 0xFF, 0xFD, 0x03, 0xFF, 0xFB, 0x03, 0xFF, 0xFE, 0x05};

// The answer to IAC AYT, sent at once.
inline constexpr std::string_view telnet_ayt_reply = "\r\n[YES]\r\n";

// IAC BRK, sent by the break operation.
inline constexpr std::array<uint8_t, 2> telnet_break = {0xFF, 0xF3};

struct TelnetEvent {
    enum Kind : uint8_t {
        Data, // a byte for the input ring (0x03 also means break)
        Ayt,  // the peer asked "are you there": send telnet_ayt_reply
        Xoff, // hold output (only while XON/XOFF flow is on)
        Xon,  // release output
    };
    Kind kind;
    uint8_t byte = 0;

    bool operator==(const TelnetEvent&) const = default;
};

class TelnetReceiver {
public:
    static constexpr int max_subnegotiation = 128;

    // XON/XOFF output flow: when on, 0x13 and 0x11 from the peer hold and
    // release the output instead of reaching the input.
    void set_flow(bool on) { flow_ = on; }
    // Binary transfers: every byte after a CR reaches the input as it came
    // (CR NUL and CR LF are not taken for Enter).
    void set_binary(bool on) { binary_ = on; }

    // Feeds received bytes; appends the resulting events. The state carries
    // over between calls, so feeding a buffer whole or a byte at a time gives
    // the same events.
    void feed(std::span<const uint8_t> bytes, std::vector<TelnetEvent>& out);

private:
    void command(uint8_t c, std::vector<TelnetEvent>& out);
    void data(uint8_t c, std::vector<TelnetEvent>& out);

    bool flow_ = false;
    bool binary_ = false;
    bool iac_ = false;
    bool option_pending_ = false;
    bool in_sb_ = false;
    int sb_count_ = 0;
    bool after_cr_ = false;
};

// Number of bytes a session byte takes on the wire (0xFF is doubled).
constexpr int telnet_wire_size(uint8_t c)
{
    return c == 0xFF ? 2 : 1;
}

} // namespace kavo
