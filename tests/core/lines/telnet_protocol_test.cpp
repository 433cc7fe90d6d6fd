/*
 * Feeds byte sequences through TelnetReceiver and compares the events that come out with expected
 * text. The transcript helper builds a fresh receiver per call, collects events in one vector and
 * turns them into a string, so a whole parse can be compared with a literal. The table test sends
 * its inputs through that helper. The binary-mode test drives a receiver directly because it needs
 * set_binary, and the last test checks the constant negotiation bytes and the wire size without a
 * receiver.
 */
#include "core/lines/telnet_protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kavo;

namespace {

using Bytes = std::vector<uint8_t>;

// Runs bytes through a receiver and renders the events as a transcript:
// data bytes as themselves (hex for controls), other events by name.
std::string transcript(const Bytes& in, bool flow, bool one_at_a_time)
{
    TelnetReceiver rx;
    rx.set_flow(flow);
    std::vector<TelnetEvent> ev;
    if (one_at_a_time) {
        // One-byte feeds make the receiver carry its state across calls: an IAC, a CR or an open
        // subnegotiation must be remembered until the next byte arrives. New events are appended
        // to ev, which is never cleared between calls.
        for (uint8_t c : in)
            rx.feed(std::span<const uint8_t>(&c, 1), ev);
    } else {
        rx.feed(in, ev);
    }
    std::string out;
    char hex[8];
    for (const auto& e : ev) {
        switch (e.kind) {
        case TelnetEvent::Data:
            if (e.byte >= 0x20 && e.byte < 0x7F) {
                out += static_cast<char>(e.byte);
            } else {
                // The longest result, such as <FF>, takes four characters and the terminating NUL,
                // so it fits in hex.
                std::snprintf(hex, sizeof hex, "<%02X>", e.byte);
                out += hex;
            }
            break;
        case TelnetEvent::Ayt:
            out += "{AYT}";
            break;
        case TelnetEvent::Xoff:
            out += "{XOFF}";
            break;
        case TelnetEvent::Xon:
            out += "{XON}";
            break;
        }
    }
    return out;
}

struct Case {
    const char* name;
    Bytes in;
    bool flow;
    const char* want;
};

} // namespace

TEST(TelnetReceiver, GoldenTranscripts)
{
    Bytes long_sb = {0xFF, 0xFA, 0x18};
    for (int i = 0; i < 200; ++i)
        long_sb.push_back('z');
    long_sb.push_back('!');

    // SB's option byte and 127 z's are collected, the 129th byte ends the
    // collection and is dropped: 72 z's remain data.
    const std::string long_sb_want = std::string(72, 'z') + "!";

    const std::vector<Case> cases = {
        {"plain text", {'a', 'b', 'c'}, false, "abc"},
        {"doubled IAC is one 0xFF", {'a', 0xFF, 0xFF, 'b'}, false, "a<FF>b"},
        {"IP, BRK and AO are ^C", {0xFF, 0xF4, 0xFF, 0xF3, 0xFF, 0xF5}, false, "<03><03><03>"},
        {"EC and EL", {0xFF, 0xF7, 0xFF, 0xF8}, false, "<08><15>"},
        {"AYT", {'x', 0xFF, 0xF6, 'y'}, false, "x{AYT}y"},
        {"NOP, DM and GA ignored", {0xFF, 0xF1, 0xFF, 0xF2, 0xFF, 0xF9, 'k'}, false, "k"},
        {"option requests get no answer and eat their option",
         {0xFF, 0xFD, 0x18, 0xFF, 0xFB, 0x1F, 0xFF, 0xFC, 0x01, 0xFF, 0xFE, 0x03, 'o'}, false, "o"},
        {"subnegotiation dropped", {0xFF, 0xFA, 0x18, 0x00, 'V', 'T', 0xFF, 0xF0, 'q'}, false, "q"},
        {"endless subnegotiation ends after 128 bytes", long_sb, false, long_sb_want.c_str()},
        {"CR NUL is Enter", {'a', 0x0D, 0x00, 'b'}, false, "a<0D>b"},
        {"CR LF is Enter", {'a', 0x0D, 0x0A, 'b'}, false, "a<0D>b"},
        {"lone LF stays", {'a', 0x0A, 'b'}, false, "a<0A>b"},
        {"XON/XOFF consumed with flow on", {'a', 0x13, 'b', 0x11}, true, "a{XOFF}b{XON}"},
        {"XON/XOFF are data with flow off", {0x13, 0x11}, false, "<13><11>"},
        {"Shift-JIS bytes pass", {0x82, 0xA0, 0x93, 0xFA}, false, "<82><A0><93><FA>"},
    };
    // Both feeding styles must give the same transcript, so a failure with "(byte by byte)" alone
    // points at state lost between feed calls.
    for (const auto& c : cases) {
        EXPECT_EQ(transcript(c.in, c.flow, false), c.want) << c.name;
        EXPECT_EQ(transcript(c.in, c.flow, true), c.want) << c.name << " (byte by byte)";
    }
}

TEST(TelnetReceiver, BinaryInputKeepsTheByteAfterCr)
{
    TelnetReceiver rx;
    rx.set_binary(true);
    std::vector<TelnetEvent> ev;
    const Bytes in = {0x0D, 0x00, 0x0D, 0x0A, 0xFF, 0xFF, 0x0D};
    rx.feed(in, ev);
    std::string got;
    // The event kind is not looked at, since this input should yield data events alone.
    for (const auto& e : ev)
        got += static_cast<char>(e.byte);
    // The length is given because the text holds a NUL, where a plain C string would end. Seven
    // input bytes become six: the doubled 0xFF collapses to one and the rest pass unchanged.
    EXPECT_EQ(got, std::string("\r\0\r\n\xFF\r", 6));
}

TEST(TelnetReceiver, NegotiationIsTheFixedTwentyOneBytes)
{
    // Seven commands of three bytes, each opening with 0xFF, make the 21 bytes.
    const Bytes want = {0xFF, 0xFE, 0x18, 0xFF, 0xFE, 0x1F, 0xFF, 0xFE, 0x01, 0xFF, 0xFB,
                        0x01, 0xFF, 0xFD, 0x03, 0xFF, 0xFB, 0x03, 0xFF, 0xFE, 0x05};
    EXPECT_EQ(Bytes(telnet_negotiation.begin(), telnet_negotiation.end()), want);
    // A data byte 0xFF must be doubled on the wire, so it counts as two.
    EXPECT_EQ(telnet_wire_size(0xFF), 2);
    EXPECT_EQ(telnet_wire_size('a'), 1);
}
