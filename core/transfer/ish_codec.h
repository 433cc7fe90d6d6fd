// The line codecs of the ISH text encoding: the T bytes of one line (line
// number, data, CRC) become one line of printable characters and back, in
// the JIS-7, JIS-8 and S-JIS encodings; plus the geometry of each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kavo {

enum class IshCode { jis7, jis8, sjis };

struct IshGeometry {
    int T;          // bytes of a line before encoding
    int K;          // data bytes of a line and data lines of a block (T - 3)
    int W;          // bytes of a parity row: number and data (T - 2)
    int chars;      // characters of an encoded line
    uint8_t mode1;  // header byte 10
    uint8_t mode2;  // header byte 11: chooses the decoder
};

constexpr int ish_max_t = 73;

const IshGeometry& ish_geometry(IshCode code);
// The encoding named by header byte 11 (13, 8 or 15).
std::optional<IshCode> ish_code_by_mode(uint8_t mode2);

// Encodes the T bytes of a line (CRC included) into its text, no line end.
std::string ish_encode_line(IshCode code, std::span<const uint8_t> bytes);

// Decodes the text of a line (trailing blanks and CR ignored) into out,
// which must hold T bytes. False when the length is wrong, a character lies
// outside the alphabet or the CRC does not match.
bool ish_decode_line(IshCode code, std::string_view text, std::span<uint8_t> out);

// The JIS-8 line form of older senders (a header whose byte 25 is 0): a line
// starting with "y" holds 80 characters for 70 bytes, the CRC over the first
// 68. out must hold 70 bytes. False as for ish_decode_line.
constexpr std::size_t ish_older_jis8_chars = 80;
constexpr std::size_t ish_older_jis8_t = 70;
bool ish_decode_older_jis8_line(std::string_view text, std::span<uint8_t> out);

} // namespace kavo
