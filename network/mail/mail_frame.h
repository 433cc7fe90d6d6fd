// The mail frame: the 48-byte WHEADER record that carries a mail between the
// spools, followed by the path text, the mail's INDEX record and its text.
// The codec and the frame reader work on bytes only; the reader checks every
// length against what the file holds and forces the strings to end in NUL.
#pragma once

#include "core/files/index_file.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kavo {

struct WHEADER {
    uint8_t kind = 0;         // 1 mail; 2 mail whose delivery is confirmed to its sender
    int32_t to_host = 0;      // network host ID of the destination
    char to_user[18] = {};    // destination user
    uint16_t trail_length = 0; // bytes of the path text after the header, NUL included
    int32_t from_host = 0;    // network host ID of the host that queued the mail
    int32_t data_length = 0;  // 128 plus the text length
    // Kept by this host only (first bytes of the zero area): when it first
    // failed to relay the frame; 0 in every frame that travels.
    uint32_t held_since = 0;
    uint16_t crc = 0;         // CRC-16 of bytes 0..45, high byte first (0 in a spool)
};

inline constexpr std::size_t wheader_size = 48;
// Longest path text a frame may carry (TASK.mail_path with its NUL).
inline constexpr std::size_t mail_path_max = 1024;

namespace wheader_off {
inline constexpr std::size_t zero = 0, kind = 1, to_host = 2, to_user = 6, trail_length = 24, from_host = 26,
                             data_length = 30, pad = 34, held_since = pad, crc = 46;
}
static_assert(wheader_off::to_user + sizeof(WHEADER::to_user) == wheader_off::trail_length);
static_assert(wheader_off::data_length + 4 == wheader_off::pad);
static_assert(wheader_off::pad + 12 == wheader_off::crc);
static_assert(wheader_off::crc + 2 == wheader_size);

using WheaderBytes = std::array<uint8_t, wheader_size>;

// The codec: the only code that turns a header into its bytes and back.
WheaderBytes wheader_encode(const WHEADER& h);
WHEADER wheader_decode(std::span<const uint8_t, wheader_size> in);
// The header's CRC over bytes 0..45 of its encoding.
uint16_t wheader_crc(const WHEADER& h);

// One frame as read from a raw transfer file.
struct MailFrame {
    WHEADER header;
    std::string path; // path text without its NUL
    INDEX rec;
    std::string text; // INDEX.text_length bytes
    std::size_t start = 0; // offset of the frame in the file
    std::size_t end = 0;   // offset just past its text
};

// The bytes of one raw frame (header with trail_length set from path).
std::string mail_frame_encode(WHEADER h, std::string_view path, const INDEX& rec, std::string_view text);

enum class FrameRead { ok, end, damaged };

// Reads the frame at pos of a file image, raw or coded (header, path text
// and record each a record of the network codec, the text raw). end:
// nothing is left at pos; damaged: a part is short, badly coded or a length
// is out of range (why says which).
FrameRead mail_frame_read(std::string_view file, std::size_t pos, MailFrame& out, std::string& why,
                          bool coded = false);

// The coded header, path text (with its NUL) and record of a frame for a
// network spool; the text follows them raw. trail_length, data_length and
// the CRC are set from path and text_length. Empty when a part cannot be
// coded.
std::string mail_frame_encode_coded(WHEADER& h, std::string_view path, const INDEX& rec);

// Forces a NUL at the last byte of each string field of a record read from
// a file or a peer.
void index_terminate_strings(INDEX& rec);

} // namespace kavo
