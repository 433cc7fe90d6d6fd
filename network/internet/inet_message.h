// Internet mail text: the decoder that turns a received RFC 822 message
// (ISO-2022-JP, MIME encoded words, MIME text parts) into the Shift-JIS text of a stored mail
// with its sender, subject and date; the checks that keep outside values
// from adding header lines, SMTP commands or job lines; the RFC 822 date.
// Pure: bytes in, values out.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace kavo {

// The longest line of a received message; a longer one goes on as a new line.
inline constexpr std::size_t inet_line_max = 511;
inline constexpr std::size_t inet_addr_max = 49;
inline constexpr std::size_t inet_name_max = 17;

struct InetDecoded {
    std::string text;        // the decoded message, Shift-JIS, lines ended by CR LF
    std::string from_addr;   // sender address of the From: line (at most 49 bytes)
    std::string from_name;   // sender name of the From: line (at most 17 bytes)
    std::string subject;     // at most 63 bytes, never a split character
    uint32_t time = 0;       // the Date: line as local time; 0 without one
    std::string envelope;    // the envelope sender: the UUCP "From " line or
                             // Return-Path; empty when none or "<>"
};

// Decodes a whole received message: header lines (and text that is
// ISO-2022-JP as it stands) line by line; a text part in Base64 or
// quoted-printable or in another character set (UTF-8, ISO-8859-x ...) is
// decoded into Shift-JIS, the parts of a multipart body each by its own
// header. uucp: the first line is the UUCP envelope line, which is dropped
// from the text.
InetDecoded inet_decode(std::string_view raw, bool uucp);

// The value with CR, LF and every other control byte (but TAB) removed.
std::string header_clean(std::string_view value);

// A plain mailbox that may go into an SMTP command or a UUCP job: printable
// ASCII, no blank, no '<', '>', '(', ')', quote or backslash, not starting
// with '-', at most 49 bytes, one '@' with text on both sides (or, with
// local_ok, no '@' at all).
bool mail_address_plain(std::string_view addr, bool local_ok = false);

// The RFC 822 date of a stored time in local time: "Thu, 17 Dec 2026
// 10:00:00 +0900" (the zone from the absolute offset, never "-03-30").
std::string rfc822_date(uint32_t t);
// The zone part alone, for an offset from UTC in seconds.
std::string rfc822_zone(long gmtoff);

// The date of a Date: header line (the whole line): 0 when it does not
// parse. Read as local time; the zone field is not applied.
uint32_t inet_parse_date(std::string_view line);

} // namespace kavo
