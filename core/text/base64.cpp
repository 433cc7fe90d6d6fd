// Base64 encoding and the lenient decoder used for mail.
#include "core/text/base64.h"

#include <array>
#include <cstdint>

namespace kavo {

namespace {
// Converts between bytes and base64 text. The encoder indexes alphabet directly, while the decoder
// uses its inverse, built at compile time. Both base64_decode overloads run the same decode loop
// and differ in the callback that stores a byte and may end the loop. Malformed input is not
// reported; it just yields fewer or different bytes.
constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> build_values()
{
    std::array<int8_t, 256> v{};
    // Unused entries need -1 because 0 is the value of 'A'.
    v.fill(-1);
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        v[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
    return v;
}

constexpr std::array<int8_t, 256> values = build_values();

// Runs the decoder over src and hands every decoded byte to put, which
// returns false when no more bytes are wanted.
template <class Put>
void decode(std::string_view src, Put&& put)
{
    uint32_t acc = 0;
    int have = 0;
    for (std::size_t i = 0; i < src.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(src[i]);
        int8_t v = values[c];
        if (v >= 0) {
            // Each character adds 6 bits, so four make 24: "TWFu" gives 19, 22, 5 and 46, which is
            // 0x4D616E or "Man".
            acc = (acc << 6) | static_cast<uint32_t>(v);
            if (++have == 4) {
                if (!put(static_cast<char>(acc >> 16)) || !put(static_cast<char>((acc >> 8) & 0xFF))
                    || !put(static_cast<char>(acc & 0xFF)))
                    return;
                acc = 0;
                have = 0;
            }
        } else if (c == '=') {
            // Two characters hold 12 bits, of which the low 4 are dropped: "TQ==" gives 1232, and
            // 1232 >> 4 is 77, 'M'. Three hold 18 bits, and the low 2 are dropped.
            if (have == 2) {
                if (!put(static_cast<char>(acc >> 4)))
                    return;
                ++i; // the second '='
            } else if (have == 3) {
                if (!put(static_cast<char>(acc >> 10)) || !put(static_cast<char>((acc >> 2) & 0xFF)))
                    return;
            }
            // Clearing the group lets more base64 follow the padding. A single character before
            // '=' is lost without output.
            acc = 0;
            have = 0;
        } else if (c == '?') {
            ++i; // and the character after it
            if (i + 1 < src.size() && src[i + 1] == ' ')
                ++i;
        }
    }
}
} // namespace

std::string base64_encode(std::string_view bytes)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The casts to unsigned char keep bytes from 0x80 up from being sign-extended over their
        // neighbours' bits.
        uint32_t g = (static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16)
                     | (static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8)
                     | static_cast<unsigned char>(bytes[i + 2]);
        out.push_back(alphabet[g >> 18]);
        out.push_back(alphabet[(g >> 12) & 63]);
        out.push_back(alphabet[(g >> 6) & 63]);
        out.push_back(alphabet[g & 63]);
    }
    std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // The missing bytes count as zero bits, so a lone 'M' becomes "TQ==".
        uint32_t g = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (rest == 2)
            g |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        out.push_back(alphabet[g >> 18]);
        out.push_back(alphabet[(g >> 12) & 63]);
        out.push_back(rest == 2 ? alphabet[(g >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

std::string base64_decode(std::string_view src)
{
    std::string out;
    out.reserve(src.size() / 4 * 3 + 3);
    decode(src, [&](char c) {
        out.push_back(c);
        return true;
    });
    return out;
}

std::size_t base64_decode(std::span<char> dst, std::string_view src)
{
    std::size_t n = 0;
    decode(src, [&](char c) {
        // A full dst shows up when one more byte arrives, so a result equal to dst.size() does not
        // tell whether anything was cut off.
        if (n >= dst.size())
            return false;
        dst[n++] = c;
        return true;
    });
    return n;
}

} // namespace kavo
