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
} // namespace

std::string sjis_to_jis(std::string_view sjis)
{
    std::string out;
    out.reserve(sjis.size() + 8);
    bool kanji = false;
    for (std::size_t i = 0; i < sjis.size();) {
        unsigned char c = static_cast<unsigned char>(sjis[i]);
        if (sjis_lead(c) && i + 1 < sjis.size() && sjis_trail(static_cast<unsigned char>(sjis[i + 1]))) {
            if (!kanji) {
                out += esc_kanji;
                kanji = true;
            }
            uint16_t j = sjis_to_jis_char(static_cast<uint16_t>((c << 8) | static_cast<unsigned char>(sjis[i + 1])));
            out.push_back(static_cast<char>(j >> 8));
            out.push_back(static_cast<char>(j & 0xFF));
            i += 2;
            continue;
        }
        if (kanji) {
            out += esc_ascii;
            kanji = false;
        }
        out.push_back(static_cast<char>(c));
        ++i;
    }
    if (kanji)
        out += esc_ascii;
    return out;
}

std::string jis_to_sjis(std::string_view jis)
{
    std::string out;
    out.reserve(jis.size());
    bool kanji = false;
    for (std::size_t i = 0; i < jis.size();) {
        unsigned char c = static_cast<unsigned char>(jis[i]);
        if (c == 0x1B) {
            if (i + 2 < jis.size() && static_cast<unsigned char>(jis[i + 2]) > 0x20) {
                if (jis[i + 1] == '(') {
                    kanji = false;
                    i += 3;
                    continue;
                }
                if (jis[i + 1] == '$') {
                    kanji = true;
                    i += 3;
                    continue;
                }
            }
            ++i; // a stray ESC never reaches the text
            continue;
        }
        if (kanji && jis_byte(c) && i + 1 < jis.size() && jis_byte(static_cast<unsigned char>(jis[i + 1]))) {
            uint16_t s = jis_to_sjis_char(static_cast<uint16_t>((c << 8) | static_cast<unsigned char>(jis[i + 1])));
            out.push_back(static_cast<char>(s >> 8));
            out.push_back(static_cast<char>(s & 0xFF));
            i += 2;
            continue;
        }
        out.push_back(static_cast<char>(c));
        ++i;
    }
    return out;
}

} // namespace kavo
