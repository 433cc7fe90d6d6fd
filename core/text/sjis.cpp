// Shift-JIS character rules: the defined-character bitmap, code arithmetic,
// folding for searches and routines that keep double-byte characters whole.
#include "core/text/sjis.h"

#include "core/text/cp932_map.h"

#include <array>
#include <cstring>

namespace kavo {

namespace {

// Defined cells of the non-kanji rows of JIS X 0208: {row, first, last}.
// The kanji rows 16-47 (level 1) and 48-84 (level 2) are full except the
// last row of each level.
struct CellRun {
    uint8_t row, first, last;
};

constexpr std::array<CellRun, 17> jis_symbol_runs{{
    {1, 1, 94},                                                                  // symbols
    {2, 1, 14}, {2, 26, 33}, {2, 42, 48}, {2, 60, 74}, {2, 82, 89}, {2, 94, 94}, // symbols
    {3, 16, 25}, {3, 33, 58}, {3, 65, 90},                                       // digits, letters
    {4, 1, 83},                                                                  // hiragana
    {5, 1, 86},                                                                  // katakana
    {6, 1, 24}, {6, 33, 56},                                                     // Greek
    {7, 1, 33}, {7, 49, 81},                                                     // Cyrillic
    {8, 1, 32},                                                                  // box drawing
}};

constexpr uint16_t jis_to_sjis_calc(uint16_t jis)
{
    unsigned row = (jis >> 8) & 0xFF;
    unsigned cell = jis & 0xFF;
    unsigned lead = ((row + 1) >> 1) + (row <= 0x5E ? 0x70 : 0xB0);
    unsigned trail;
    if (row & 1)
        trail = cell + (cell >= 0x60 ? 0x20 : 0x1F);
    else
        trail = cell + 0x7E;
    return static_cast<uint16_t>(((lead & 0xFF) << 8) | (trail & 0xFF));
}

// 47 rows (leads 0x81-0x9F, 0xE0-0xEF) of 192 bits (trails 0x40-0xFF), the
// most significant bit of each byte first.
using DefinedMap = std::array<std::array<uint8_t, 24>, 47>;

constexpr int map_row(unsigned lead)
{
    if (lead >= 0x81 && lead <= 0x9F)
        return static_cast<int>(lead - 0x81);
    if (lead >= 0xE0 && lead <= 0xEF)
        return static_cast<int>(lead - 0xC1);
    return -1;
}

constexpr void mark_cells(DefinedMap& map, unsigned row, unsigned first, unsigned last)
{
    for (unsigned cell = first; cell <= last; ++cell) {
        uint16_t s = jis_to_sjis_calc(static_cast<uint16_t>(((row + 0x20) << 8) | (cell + 0x20)));
        int r = map_row(s >> 8);
        unsigned bit = (s & 0xFFu) - 0x40u;
        map[static_cast<std::size_t>(r)][bit / 8] |= static_cast<uint8_t>(0x80u >> (bit % 8));
    }
}

constexpr DefinedMap build_defined_map()
{
    DefinedMap map{};
    for (const CellRun& run : jis_symbol_runs)
        mark_cells(map, run.row, run.first, run.last);
    for (unsigned row = 16; row <= 46; ++row)
        mark_cells(map, row, 1, 94);
    mark_cells(map, 47, 1, 51);
    for (unsigned row = 48; row <= 83; ++row)
        mark_cells(map, row, 1, 94);
    mark_cells(map, 84, 1, 6);
    return map;
}

constexpr DefinedMap defined_map = build_defined_map();

// The bit of a trail byte in a row of a character bitmap (no row: -1).
template <std::size_t Rows>
bool map_has(const std::array<std::array<uint8_t, 24>, Rows>& map, int row, unsigned char trail)
{
    if (row < 0 || trail < 0x40)
        return false;
    const unsigned bit = trail - 0x40u;
    return (map[static_cast<std::size_t>(row)][bit / 8] & (0x80u >> (bit % 8))) != 0;
}

// Full-width symbols 0x8141-0x8197 that fold to one byte (0 = unchanged).
constexpr std::array<uint8_t, 0x57> symbol_fold{{
    /* 8141 */ 0x2C, 0x2E, 0x2C, 0x2E, 0x00, 0x3A, 0x3B, 0x3F, 0x21, 0xDE, 0xDF, 0x27, 0x60, 0x22, 0x5E,
    /* 8150 */ 0x00, 0x5F, 0x00, 0x00, 0x00, 0x00, 0x22, 0x00, 0x00, 0x00, 0x00, 0x2D, 0x2D, 0x2D, 0x2F, 0x5C,
    /* 8160 */ 0x7E, 0x7C, 0x7C, 0x00, 0x00, 0x27, 0x27, 0x22, 0x22, 0x28, 0x29, 0x28, 0x29, 0x5B, 0x5D, 0x7B,
    /* 8170 */ 0x7D, 0x3C, 0x3E, 0x3C, 0x3E, 0xA2, 0xA3, 0xA2, 0xA3, 0x5B, 0x5D, 0x2B, 0x2D, 0x00, 0x2A, 0x00,
    /* 8180 */ 0x2F, 0x3D, 0x00, 0x3C, 0x3E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x5C,
    /* 8190 */ 0x24, 0x00, 0x00, 0x25, 0x23, 0x26, 0x2A, 0x40,
}};

// Half-width form of the katakana 0x8340-0x8396 (0x837F unused and left
// out): the base byte, and 0xDE or 0xDF for a voiced or semi-voiced sound.
constexpr std::array<uint16_t, 86> kana_half{{
    0xA7, 0xB1, 0xA8, 0xB2, 0xA9, 0xB3, 0xAA, 0xB4, 0xAB, 0xB5,                          // ァ-オ
    0xB6, 0xB6DE, 0xB7, 0xB7DE, 0xB8, 0xB8DE, 0xB9, 0xB9DE, 0xBA, 0xBADE,                // カ-ゴ
    0xBB, 0xBBDE, 0xBC, 0xBCDE, 0xBD, 0xBDDE, 0xBE, 0xBEDE, 0xBF, 0xBFDE,                // サ-ゾ
    0xC0, 0xC0DE, 0xC1, 0xC1DE, 0xAF, 0xC2, 0xC2DE, 0xC3, 0xC3DE, 0xC4, 0xC4DE,          // タ-ド
    0xC5, 0xC6, 0xC7, 0xC8, 0xC9,                                                        // ナ-ノ
    0xCA, 0xCADE, 0xCADF, 0xCB, 0xCBDE, 0xCBDF, 0xCC, 0xCCDE, 0xCCDF,                    // ハ-プ
    0xCD, 0xCDDE, 0xCDDF, 0xCE, 0xCEDE, 0xCEDF,                                          // ヘ-ポ
    0xCF, 0xD0, 0xD1, 0xD2, 0xD3,                                                        // マ-モ
    0xAC, 0xD4, 0xAD, 0xD5, 0xAE, 0xD6,                                                  // ャ-ヨ
    0xD7, 0xD8, 0xD9, 0xDA, 0xDB,                                                        // ラ-ロ
    0xDC, 0xDC, 0xB2, 0xB4, 0xA6, 0xDD, 0xB3DE, 0xB6, 0xB9,                              // ヮ-ヶ
}};

// Folds one character of s starting at i into out; returns the bytes used.
template <class Out>
std::size_t fold_one(std::string_view s, std::size_t i, Out&& out)
{
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (!sjis_lead(c)) {
        out(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 0x20 : c));
        return 1;
    }
    if (i + 1 >= s.size()) { // a lead byte that ends the text stays as it is
        out(static_cast<char>(c));
        return 1;
    }
    uint16_t code = static_cast<uint16_t>((c << 8) | static_cast<unsigned char>(s[i + 1]));
    uint16_t f = zen_to_han(code);
    if (f > 0xFF)
        out(static_cast<char>(f >> 8));
    out(static_cast<char>(f & 0xFF));
    return 2;
}

} // namespace

bool sjis_defined(unsigned char lead, unsigned char trail)
{
    return map_has(defined_map, map_row(lead), trail);
}

bool cp932_defined(unsigned char lead, unsigned char trail)
{
    int r = -1;
    if (lead >= 0x81 && lead <= 0x9F)
        r = lead - 0x81;
    else if (lead >= 0xE0 && lead <= 0xFC)
        r = lead - 0xE0 + 0x1F;
    return map_has(cp932_map, r, trail);
}

bool sjis_input_defined(unsigned char lead, unsigned char trail, bool checkcode)
{
    return checkcode ? sjis_defined(lead, trail) : cp932_defined(lead, trail);
}

uint16_t sjis_to_jis_char(uint16_t sjis)
{
    unsigned lead = sjis >> 8;
    unsigned trail = sjis & 0xFF;
    unsigned row = lead < 0xE0 ? 2 * lead - 0xE1 : 2 * lead - 0x161;
    unsigned cell;
    if (trail >= 0x9F) {
        ++row;
        cell = trail - 0x7E;
    } else if (trail >= 0x80) {
        cell = trail - 0x20;
    } else {
        cell = trail - 0x1F;
    }
    return static_cast<uint16_t>(((row & 0xFF) << 8) | (cell & 0xFF));
}

uint16_t jis_to_sjis_char(uint16_t jis)
{
    return jis_to_sjis_calc(jis);
}

bool str_is_ascii(std::string_view s)
{
    for (char ch : s) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c > 0x7E)
            return false;
    }
    return true;
}

uint16_t zen_to_han(uint16_t code)
{
    if (code >= 0x824F && code <= 0x8258) // full-width digits
        return static_cast<uint16_t>('0' + (code - 0x824F));
    if (code >= 0x8260 && code <= 0x8279) // full-width capitals
        return static_cast<uint16_t>('a' + (code - 0x8260));
    if (code >= 0x8281 && code <= 0x829A) // full-width small letters
        return static_cast<uint16_t>('a' + (code - 0x8281));
    if (code == 0x8140)
        return ' ';
    if (code >= 0x8141 && code <= 0x8197) {
        uint8_t b = symbol_fold[code - 0x8141u];
        return b ? b : code;
    }
    uint16_t kana = code;
    if (code >= 0x829F && code <= 0x82F1) { // hiragana to katakana first
        kana = static_cast<uint16_t>(code + 0xA1);
        if (kana >= 0x837F)
            ++kana;
    }
    if (kana >= 0x8340 && kana <= 0x8396 && kana != 0x837F)
        return kana_half[kana - 0x8340u - (kana > 0x837F ? 1u : 0u)];
    return code;
}

std::string str_fold(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();)
        i += fold_one(s, i, [&](char ch) { out.push_back(ch); });
    return out;
}

char* str_fold_buffer(std::span<char> buf)
{
    if (buf.empty())
        return buf.data();
    char* s = buf.data();
    std::string_view in = field_view(s, buf.size());
    if (in.size() == buf.size()) // no terminator: make room for one
        in = in.substr(0, sjis_fit(in, buf.size() - 1));
    std::size_t w = 0;
    // The folded form of a character is never longer than the character,
    // so writing behind the reading position is safe.
    for (std::size_t i = 0; i < in.size();)
        i += fold_one(in, i, [&](char ch) { s[w++] = ch; });
    s[w] = '\0';
    return s;
}

std::size_t sjis_strstr(std::string_view text, std::string_view needle)
{
    if (needle.empty())
        return std::string_view::npos;
    for (std::size_t i = 0; i < text.size();) {
        if (text.substr(i, needle.size()) == needle)
            return i;
        bool pair = sjis_lead(static_cast<unsigned char>(text[i])) && i + 1 < text.size() && text[i + 1] != '\0';
        i += pair ? 2 : 1;
    }
    return std::string_view::npos;
}

std::size_t sjis_strncpy(std::span<char> dst, std::string_view src)
{
    if (dst.empty())
        return 0;
    std::size_t end = src.find('\0');
    if (end != std::string_view::npos)
        src = src.substr(0, end);
    std::size_t n = sjis_fit(src, dst.size() - 1);
    std::memcpy(dst.data(), src.data(), n);
    dst[n] = '\0';
    return n;
}

std::size_t sjis_width_fit(std::string_view s, int columns)
{
    std::size_t i = 0;
    long col = 0;
    bool in_pair = false; // the previous byte was a lead byte
    while (i < s.size() && col < columns) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (in_pair) {
            in_pair = false;
            ++col;
        } else if (c == '\t') {
            col = (col / 8 + 1) * 8;
        } else {
            in_pair = sjis_lead(c);
            ++col;
        }
        ++i;
    }
    if (in_pair && i < s.size()) // stopped between a lead byte and its trail
        --i;
    return i;
}

void str_cut_width(std::string& s, int columns)
{
    s.resize(sjis_width_fit(s, columns));
}

void str_cut_width(std::span<char> buf, int columns)
{
    if (buf.empty())
        return;
    std::string_view in = field_view(buf.data(), buf.size());
    if (in.size() == buf.size()) // no terminator: make room for one
        in = in.substr(0, sjis_fit(in, buf.size() - 1));
    buf[sjis_width_fit(in, columns)] = '\0';
}

std::string sjis_drop_controls(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (sjis_lead(c) && i + 1 < s.size() && sjis_trail(static_cast<unsigned char>(s[i + 1]))) {
            out += s.substr(i, 2);
            ++i;
        } else if (c >= 0x20 && c != 0x7F) {
            out += s[i];
        }
    }
    return out;
}

} // namespace kavo
