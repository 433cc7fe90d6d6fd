// ISO-2022-JP (7-bit JIS) text, the form in which mail leaves the host, and
// its conversion to and from the host's Shift-JIS.
#pragma once

#include <string>
#include <string_view>

namespace kavo {

// Shift-JIS to ISO-2022-JP: each run of double-byte characters is written
// between ESC "$B" and ESC "(B"; every other byte (ASCII, half-width kana)
// is copied as it is. A lead byte without a valid trail byte is copied as a
// single byte.
std::string sjis_to_jis(std::string_view sjis);

// ISO-2022-JP to Shift-JIS: ESC '(' x selects single bytes, ESC '$' x the
// two-byte set (x any byte above 0x20); escape sequences are dropped, and so
// is a stray ESC. In two-byte mode a pair of bytes 0x21-0x7E becomes one
// Shift-JIS character; any other byte there is copied as a single byte.
// ESC "(I" selects JIS X 0201 katakana, and so does SO up to SI or the line
// end: bytes 0x21-0x5F there become half-width katakana 0xA1-0xDF. Any
// other single-byte set (ESC "(B", ESC "(J" roman) is read as ASCII.
std::string jis_to_sjis(std::string_view jis);

} // namespace kavo
