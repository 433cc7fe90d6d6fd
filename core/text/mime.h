// MIME encoded words (RFC 2047) in mail headers: ISO-2022-JP text in Base64
// on the way out; B and Q words decoded to Shift-JIS on the way in.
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

// Decodes the encoded words of a header value (B and Q, the character-set
// name is not checked; white space between two adjacent encoded words is
// dropped) and converts the ISO-2022-JP result to Shift-JIS.
std::string mime_decode_header(std::string_view src);

} // namespace kavo
