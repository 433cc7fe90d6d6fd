// Conversion between Shift-JIS and ISO-2022-JP.
#include "core/text/jis.h"

#include "core/text/sjis.h"

namespace kavo {

namespace {
constexpr std::string_view esc_kanji = "\x1b$B";
constexpr std::string_view esc_ascii = "\x1b(B";

bool jis_byte(unsigned char c)
{
    return c >= 0x21 && c <= 0x7E;
}

// A JIS X 0201 katakana byte (7-bit form); plus 0x80 it is the Shift-JIS
// half-width katakana.
bool kana_byte(unsigned char c)
{
    return c >= 0x21 && c <= 0x5F;
}

enum class Shift { ascii, kanji, kana };
} // namespace

std::string sjis_to_jis(std::string_view sjis)
{
    std::string out;
    // One double-byte run adds six bytes of escapes; text with several runs may make the string
    // grow.
    out.reserve(sjis.size() + 8);
    bool kanji = false;
    for (std::size_t i = 0; i < sjis.size();) {
        unsigned char c = static_cast<unsigned char>(sjis[i]);
        if (sjis_lead(c) && i + 1 < sjis.size() && sjis_trail(static_cast<unsigned char>(sjis[i + 1]))) {
            if (!kanji) {
                out += esc_kanji;
                kanji = true;
            }
            // The two bytes go in as one word, lead byte high (0x82 0xA0 as 0x82A0), and the
            // result is written high byte first.
            uint16_t j = sjis_to_jis_char(static_cast<uint16_t>((c << 8) | static_cast<unsigned char>(sjis[i + 1])));
            out.push_back(static_cast<char>(j >> 8));
            out.push_back(static_cast<char>(j & 0xFF));
            i += 2;
            continue;
        }
        // The switch back must come before the byte itself, or a reader would take it as half of a
        // pair.
        if (kanji) {
            out += esc_ascii;
            kanji = false;
        }
        out.push_back(static_cast<char>(c));
        ++i;
    }
    // Text that ends inside a run is still closed, so whatever a caller appends is read as ASCII.
    if (kanji)
        out += esc_ascii;
    return out;
}

std::string jis_to_sjis(std::string_view jis)
{
    std::string out;
    out.reserve(jis.size());
    // Changed only by a complete escape sequence, so unlike shifted_out it survives a line end.
    Shift mode = Shift::ascii;
    bool shifted_out = false; // SO ... SI: JIS X 0201 katakana, up to the line end
    for (std::size_t i = 0; i < jis.size();) {
        unsigned char c = static_cast<unsigned char>(jis[i]);
        if (c == 0x1B) {
            if (i + 2 < jis.size() && static_cast<unsigned char>(jis[i + 2]) > 0x20 &&
                (jis[i + 1] == '(' || jis[i + 1] == '$')) {
                mode = jis[i + 1] == '$' ? Shift::kanji : jis[i + 2] == 'I' ? Shift::kana : Shift::ascii;
                shifted_out = false;
                i += 3;
                continue;
            }
            // Only the ESC is dropped; the bytes after it are read as ordinary text, so ESC "[1"
            // leaves "[1".
            ++i; // a stray ESC never reaches the text
            continue;
        }
        if (c == 0x0E || c == 0x0F) {
            shifted_out = c == 0x0E;
            ++i;
            continue;
        }
        if (c == '\r' || c == '\n')
            shifted_out = false;
        // Both bytes must be in range. Otherwise one byte is copied and the mode stays, so a line
        // end or space between pairs passes through and the next pair still decodes.
        if (mode == Shift::kanji && jis_byte(c) && i + 1 < jis.size() && jis_byte(static_cast<unsigned char>(jis[i + 1]))) {
            uint16_t s = jis_to_sjis_char(static_cast<uint16_t>((c << 8) | static_cast<unsigned char>(jis[i + 1])));
            out.push_back(static_cast<char>(s >> 8));
            out.push_back(static_cast<char>(s & 0xFF));
            i += 2;
            continue;
        }
        // For example 0x31 becomes 0xB1, while 0x20 and 0x60 lie outside the range and stay as
        // they are.
        if ((mode == Shift::kana || shifted_out) && kana_byte(c))
            c = static_cast<unsigned char>(c + 0x80);
        out.push_back(static_cast<char>(c));
        ++i;
    }
    return out;
}

} // namespace kavo
