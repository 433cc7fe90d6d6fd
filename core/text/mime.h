// MIME encoded words (RFC 2047) in mail headers: ISO-2022-JP text in Base64
// on the way out; B and Q words decoded to Shift-JIS on the way in. Bodies
// in Base64 or quoted-printable and text of other character sets, in.
#pragma once

#include <string>
#include <string_view>

namespace kavo {

// "=?ISO-2022-JP?B?" + Base64 of jis + "?=". jis is text already converted
// with sjis_to_jis.
std::string mime_b_encode(std::string_view jis);

// A header value as it goes into a mail: plain printable ASCII as it is,
// anything else converted to ISO-2022-JP and B-encoded.
std::string mime_encode_header(std::string_view sjis);

// Decodes the encoded words of a header value (B and Q; white space between
// two adjacent encoded words is dropped) and converts the result to
// Shift-JIS: words of another character set than ISO-2022-JP (UTF-8,
// ISO-8859-x ...) through mime_to_sjis, the rest as ISO-2022-JP.
std::string mime_decode_header(std::string_view src);

// Whether text of this character set is read as ISO-2022-JP: no name,
// US-ASCII, ISO-2022-JP and its variants, or a name the host does not know.
bool mime_charset_is_jis(std::string_view charset);

// Text of a MIME character set in Shift-JIS: ISO-2022-JP (and ASCII)
// decoded as such, any other set the C library knows converted, with "〓"
// for each character Shift-JIS lacks.
std::string mime_to_sjis(std::string_view charset, std::string_view text);

// A body decoded from its Content-Transfer-Encoding ("base64" or
// "quoted-printable", any case); any other encoding leaves it as it is.
// Lines of raw end with LF or CR LF.
std::string mime_decode_body(std::string_view encoding, std::string_view raw);

} // namespace kavo
