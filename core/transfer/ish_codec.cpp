// The ISH line codecs: bits are taken from the line's bytes as one stream,
// least significant bit of byte 0 first, and written as digits of the
// encoding's alphabets.
#include "core/transfer/ish_codec.h"

#include "core/text/crc16.h"

#include <array>
#include <initializer_list>
#include <utility>

namespace kavo {
namespace {

// Converts between a row of T bytes and one line of printable text in three encodings.
// ish_encode_line and ish_decode_line pick the codec; each codec moves bits through a BitReader or
// BitWriter and turns groups of them into digits of a constexpr alphabet. Decoding checks length
// first, then digits, then the line CRC, and the codecs rely on that length check when they index
// the text. The table's rows are in the order of the IshCode values.
constexpr std::array<IshGeometry, 3> geometries = {{
    {63, 60, 61, 78, 16, 13},
    {69, 66, 67, 79, 8, 8},
    {73, 70, 71, 78, 16, 15},
}};

// An alphabet: digit to character and character to digit (-1: none).
template <std::size_t N>
struct Alphabet {
    std::array<uint8_t, N> chars{};
    std::array<int16_t, 256> digit{};
};

// Digits are numbered in the order the ranges are listed, so reordering them changes the encoding.
// The ranges must hold N characters in total; more would index past chars, which constant
// evaluation rejects.
template <std::size_t N>
constexpr Alphabet<N> make_alphabet(std::initializer_list<std::pair<int, int>> ranges)
{
    Alphabet<N> a{};
    for (auto& d : a.digit)
        d = -1;
    std::size_t n = 0;
    for (auto [from, to] : ranges)
        for (int c = from; c <= to; ++c) {
            a.chars[n] = static_cast<uint8_t>(c);
            a.digit[static_cast<std::size_t>(c)] = static_cast<int16_t>(n);
            ++n;
        }
    return a;
}

constexpr Alphabet<91> jis7_alpha = make_alphabet<91>({{0x21, 0x22}, {0x24, 0x2D}, {0x2F, 0x5F}, {0x61, 0x7E}});
constexpr Alphabet<128> jis8_alpha = make_alphabet<128>({{0x23, 0x23}, {0x25, 0x27}, {0x29, 0x29}, {0x2B, 0x2C},
    {0x3F, 0x3F}, {0x2F, 0x2F}, {0x32, 0x32}, {0x34, 0x3E}, {0x41, 0x49}, {0x4B, 0x4C}, {0x4E, 0x4F},
    {0x52, 0x52}, {0x54, 0x5E}, {0x61, 0x6E}, {0x70, 0x76}, {0x78, 0x7A}, {0x7C, 0x7C}, {0xA1, 0xAC},
    {0xAE, 0xB2}, {0xB4, 0xBE}, {0xC0, 0xCC}, {0xCE, 0xD2}, {0xD4, 0xDE}});
constexpr Alphabet<182> sjis_a = make_alphabet<182>({{0x40, 0x5F}, {0x61, 0x7E}, {0x27, 0x2F}, {0x89, 0x97},
    {0x30, 0x30}, {0x99, 0x9F}, {0xA1, 0xE9}, {0x31, 0x3F}});
constexpr Alphabet<182> sjis_b = make_alphabet<182>({{0x40, 0x5F}, {0x61, 0x7E}, {0x80, 0x9F}, {0xA1, 0xF8}});

// First bytes of a double-byte character, as far as the S-JIS tables use them.
constexpr bool is_lead(uint8_t c)
{
    return (c >= 0x80 && c <= 0x9F) || (c >= 0xE0 && c <= 0xE9);
}

class BitReader {
public:
    explicit BitReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    // Bits past the end read as 0. JIS-7 needs this, as 4 * 6 + 37 * 13 = 505 bits cover 504, and
    // so does JIS-8, where 79 * 7 = 553 cover 552.
    unsigned take(int n)
    {
        unsigned v = 0;
        for (int i = 0; i < n; ++i, ++pos_)
            if (pos_ / 8 < bytes_.size() && ((bytes_[pos_ / 8] >> (pos_ % 8)) & 1))
                v |= 1u << i;
        return v;
    }

private:
    std::span<const uint8_t> bytes_;
    std::size_t pos_ = 0;
};

class BitWriter {
public:
    explicit BitWriter(std::span<uint8_t> bytes) : bytes_(bytes)
    {
        // put only sets bits, so the target has to start at zero.
        for (auto& b : bytes_)
            b = 0;
    }
    // Bits past the end are dropped, the counterpart of the zero bits that take supplies.
    void put(unsigned v, int n)
    {
        for (int i = 0; i < n; ++i, ++pos_)
            if (pos_ / 8 < bytes_.size() && ((v >> i) & 1))
                bytes_[pos_ / 8] = static_cast<uint8_t>(bytes_[pos_ / 8] | (1u << (pos_ % 8)));
    }

private:
    std::span<uint8_t> bytes_;
    std::size_t pos_ = 0;
};

std::string encode_jis7(std::span<const uint8_t> bytes)
{
    BitReader in(bytes);
    std::string out;
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>(jis7_alpha.chars[in.take(6)]);
    for (int i = 0; i < 37; ++i) {
        // Two base-91 digits reach 8281 values, enough for the 8192 of 13 bits. The value 1000 is
        // 10 * 91 + 90 and is written as ",~".
        unsigned v = in.take(13);
        out += static_cast<char>(jis7_alpha.chars[v / 91]);
        out += static_cast<char>(jis7_alpha.chars[v % 91]);
    }
    return out;
}

bool decode_jis7(std::string_view text, std::span<uint8_t> out)
{
    BitWriter w(out);
    auto digit = [&](std::size_t i) { return jis7_alpha.digit[static_cast<uint8_t>(text[i])]; };
    for (std::size_t i = 0; i < 4; ++i) {
        int d = digit(i);
        // Only 64 of the 91 digits can stand for 6 bits; a higher one cannot come from the
        // encoder.
        if (d < 0 || d >= 64)
            return false;
        w.put(static_cast<unsigned>(d), 6);
    }
    for (std::size_t i = 4; i < 78; i += 2) {
        int hi = digit(i), lo = digit(i + 1);
        if (hi < 0 || lo < 0 || hi * 91 + lo >= 8192)
            return false;
        w.put(static_cast<unsigned>(hi * 91 + lo), 13);
    }
    return true;
}

std::string encode_jis8(std::span<const uint8_t> bytes)
{
    BitReader in(bytes);
    std::string out;
    for (int i = 0; i < 79; ++i)
        out += static_cast<char>(jis8_alpha.chars[in.take(7)]);
    return out;
}

bool decode_jis8(std::string_view text, std::span<uint8_t> out)
{
    BitWriter w(out);
    for (char c : text) {
        int d = jis8_alpha.digit[static_cast<uint8_t>(c)];
        if (d < 0)
            return false;
        w.put(static_cast<unsigned>(d), 7);
    }
    return true;
}

// S-JIS digits: table A, except right after a table-A lead byte (table B),
// so that the two make one double-byte character.
std::string encode_sjis(std::span<const uint8_t> bytes)
{
    BitReader in(bytes);
    std::string out;
    // The first character comes from the JIS-8 alphabet, which has no lead bytes, so the digit
    // after it starts in table A.
    out += static_cast<char>(jis8_alpha.chars[in.take(7)]);
    bool after_lead = false;
    auto digit = [&](unsigned d, bool last) {
        uint8_t c = after_lead ? sjis_b.chars[d] : sjis_a.chars[d];
        bool lead = !after_lead && is_lead(c);
        // A lead byte at the end of the line would have no second byte. Adding 0x40 moves 0x89 to
        // 0xC9, for example; seven bits reach no further than 0xC2 in table A, so the moved values
        // stay distinct.
        if (last && lead)
            c = static_cast<uint8_t>(c + 0x40);
        after_lead = lead;
        out += static_cast<char>(c);
    };
    for (int i = 0; i < 38; ++i) {
        // 182 * 182 is 33124, which covers the 32768 values of 15 bits. With 7 bits at each end, 7
        // + 38 * 15 + 7 = 584 bits make exactly 73 bytes.
        unsigned v = in.take(15);
        digit(v / 182, false);
        digit(v % 182, false);
    }
    digit(in.take(7), true);
    return out;
}

bool decode_sjis(std::string_view text, std::span<uint8_t> out)
{
    BitWriter w(out);
    int first = jis8_alpha.digit[static_cast<uint8_t>(text[0])];
    if (first < 0)
        return false;
    w.put(static_cast<unsigned>(first), 7);
    bool after_lead = false;
    // One entry for each character after the first: 38 pairs and the final digit. The caller's
    // length check keeps the index in range.
    std::array<int, 77> digits{};
    for (std::size_t i = 1; i < text.size(); ++i) {
        auto c = static_cast<uint8_t>(text[i]);
        bool last = i + 1 == text.size();
        // Undoes the encoder's shift of a final lead byte before the table lookup.
        if (last && !after_lead && c >= 0xC9 && c <= 0xDF)
            c = static_cast<uint8_t>(c - 0x40);
        int d = after_lead ? sjis_b.digit[c] : sjis_a.digit[c];
        if (d < 0)
            return false;
        // A byte in second position never counts as a lead, even when its value lies in that
        // range, so the tables alternate correctly.
        after_lead = !after_lead && is_lead(c);
        digits[i - 1] = d;
    }
    for (std::size_t i = 0; i < 76; i += 2) {
        int v = digits[i] * 182 + digits[i + 1];
        if (v >= 32768)
            return false;
        w.put(static_cast<unsigned>(v), 15);
    }
    if (digits[76] >= 128)
        return false;
    w.put(static_cast<unsigned>(digits[76]), 7);
    return true;
}

// No alphabet contains CR, LF or a blank, so this cannot remove a digit.
std::string_view trim_end(std::string_view s)
{
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' '))
        s.remove_suffix(1);
    return s;
}

} // namespace

const IshGeometry& ish_geometry(IshCode code)
{
    return geometries[static_cast<std::size_t>(code)];
}

// The modes 13, 8 and 15 differ, so one byte of the header is enough to name the encoding.
std::optional<IshCode> ish_code_by_mode(uint8_t mode2)
{
    for (IshCode c : {IshCode::jis7, IshCode::jis8, IshCode::sjis})
        if (ish_geometry(c).mode2 == mode2)
            return c;
    return std::nullopt;
}

std::string ish_encode_line(IshCode code, std::span<const uint8_t> bytes)
{
    switch (code) {
    case IshCode::jis7: return encode_jis7(bytes);
    case IshCode::jis8: return encode_jis8(bytes);
    case IshCode::sjis: return encode_sjis(bytes);
    }
    return {};
}

bool ish_decode_line(IshCode code, std::string_view text, std::span<uint8_t> out)
{
    const IshGeometry& g = ish_geometry(code);
    text = trim_end(text);
    if (static_cast<int>(text.size()) != g.chars || static_cast<int>(out.size()) < g.T)
        return false;
    // Only the first T bytes of out are written. After a false result they may hold part of a line
    // and must not be used.
    std::span<uint8_t> line = out.first(static_cast<std::size_t>(g.T));
    bool ok = false;
    switch (code) {
    case IshCode::jis7: ok = decode_jis7(text, line); break;
    case IshCode::jis8: ok = decode_jis8(text, line); break;
    case IshCode::sjis: ok = decode_sjis(text, line); break;
    }
    return ok && crc16_check(std::span<const uint8_t>(line), static_cast<std::size_t>(g.T - 2)) == 0;
}

// Uses the JIS-8 alphabet with a length of its own, so its CRC lies at another offset than in
// ish_decode_line.
bool ish_decode_older_jis8_line(std::string_view text, std::span<uint8_t> out)
{
    text = trim_end(text);
    if (text.size() != ish_older_jis8_chars || out.size() < ish_older_jis8_t)
        return false;
    std::span<uint8_t> line = out.first(ish_older_jis8_t);
    return decode_jis8(text, line) && crc16_check(std::span<const uint8_t>(line), ish_older_jis8_t - 2) == 0;
}

} // namespace kavo
