// Base64 with the standard alphabet and '=' padding, as used in MIME
// encoded words and mail bodies.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace kavo {

// Three bytes to four characters; the last group is padded with '='.
std::string base64_encode(std::string_view bytes);

// Decodes src: characters of the alphabet are taken four at a time; other
// characters are skipped, except that '=' ends a group (after two characters
// one byte is written and the next character is skipped, after three two
// bytes), and '?' skips itself, the next character and a blank after that
// (the end of an encoded word and the blank between two words).
std::string base64_decode(std::string_view src);

// The same into a caller's buffer: stops when dst is full. Returns the number
// of bytes written; dst is not terminated.
std::size_t base64_decode(std::span<char> dst, std::string_view src);

} // namespace kavo
