// Shift-JIS character rules: which double-byte codes are defined characters,
// the arithmetic between Shift-JIS and JIS X 0208 codes, folding of text for
// searches (letter case and full/half width) and string routines that never
// split a double-byte character.
#pragma once

#include "core/text/fixed_str.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kavo {

// True for a byte that may follow a lead byte (0x40-0x7E, 0x80-0xFC).
constexpr bool sjis_trail(unsigned char c)
{
    return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC);
}

// The replacement that line input puts in place of an undefined pair.
constexpr uint16_t sjis_undefined_mark = 0x81AC;

// Nonzero when the pair is one of the 6879 characters of JIS X 0208.
bool sjis_defined(unsigned char lead, unsigned char trail);

// True when the pair is a character of the Windows code page 932: JIS X 0208
// with the NEC and IBM extensions (circled digits, bracketed company marks,
// variant kanji) and the user-defined characters (leads 0xF0-0xF9).
bool cp932_defined(unsigned char lead, unsigned char trail);

// Whether typed input keeps the pair as it is; otherwise it becomes
// sjis_undefined_mark. With the site's checkcode only JIS X 0208 stays,
// without it every character of code page 932: a pair that no character
// set defines never reaches anyone else as typed.
bool sjis_input_defined(unsigned char lead, unsigned char trail, bool checkcode);

// Shift-JIS code (lead * 256 + trail) to JIS X 0208 code (row * 256 + cell)
// and back; plain arithmetic, each byte taken modulo 256.
uint16_t sjis_to_jis_char(uint16_t sjis);
uint16_t jis_to_sjis_char(uint16_t jis);

// True when every byte is printable ASCII (0x20-0x7E).
bool str_is_ascii(std::string_view s);

// Folded form of one double-byte code for comparisons: a one-byte result is
// below 0x100, a two-byte result holds its first byte in the high half.
// Codes without a folded form come back unchanged.
uint16_t zen_to_han(uint16_t code);

// Folds text for comparison: ASCII capitals to small letters, full-width
// letters, digits, symbols and kana to their one-byte forms. Never longer
// than the input. The buffer forms work in place on the NUL-terminated text
// in buf and return buf.data().
std::string str_fold(std::string_view s);
char* str_fold_buffer(std::span<char> buf);
template <std::size_t N>
char* str_fold(char (&buf)[N])
{
    return str_fold_buffer(buf);
}
template <std::size_t N>
char* str_fold(std::array<char, N>& buf)
{
    return str_fold_buffer(buf);
}

// Position of the first occurrence of needle in text that starts on a
// character boundary; npos when there is none or needle is empty.
std::size_t sjis_strstr(std::string_view text, std::string_view needle);

// Copies at most dst.size() - 1 bytes of src into dst without splitting a
// double-byte character, and terminates dst. Returns the bytes copied.
std::size_t sjis_strncpy(std::span<char> dst, std::string_view src);

// Bytes of s that fit in the given display width: an ordinary byte and each
// byte of a double-byte character take a column, TAB moves to the next
// multiple of 8; a character is never cut in two.
std::size_t sjis_width_fit(std::string_view s, int columns);

// s without its control bytes (below 0x20, and DEL), for a text one caller
// types and others are shown unasked: double-byte characters are kept whole
// (a trail byte is never taken for anything else).
std::string sjis_drop_controls(std::string_view s);

// Cuts s to the given display width (see sjis_width_fit). The span form
// works on the NUL-terminated text in buf.
void str_cut_width(std::string& s, int columns);
void str_cut_width(std::span<char> buf, int columns);

} // namespace kavo
