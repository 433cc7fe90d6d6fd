// Small text routines shared by the commands: the bytes that end a command
// word, number parsing, bounded copies that keep double-byte characters
// whole, line reading from descriptors and checked writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

namespace kavo {

// Bytes that end a command word besides those of 0x20 and below.
inline constexpr std::string_view command_word_stops = "\\;/.,=*$&0123456789";

// At a byte above 0x20: the position after that run of such bytes. At a
// blank: the next byte above 0x20, or LF. nullptr for nullptr or at the end.
const char* skip_token(const char* p);
char* skip_token(char* p);

// The decimal number after leading blanks and TABs, ending at any
// non-digit; -1 when there is none or it exceeds 999999999.
long str_to_num(const char* text);
long str_to_num(std::string_view text);

// Removes every byte of 0x20 and below (in place).
void str_remove_blanks(char* s);
void str_remove_blanks(std::string& s);

// True when a control byte other than BEL, BS, TAB, LF, CR, ^Z or ESC occurs.
bool has_binary_chars(std::string_view bytes);

// Plain substring search, except that an empty needle finds nothing (npos).
std::size_t str_find(std::string_view text, std::string_view needle);

// Copies src into dst up to the stop byte, n bytes or the end of src, never
// more than dst.size() - 1 bytes and never half a character; dst terminated.
int str_copy_until(std::span<char> dst, std::string_view src, std::size_t n, char stop);

// The same, but a backslash makes the next byte literal and is dropped.
// Returns the position in src where copying stopped (at the stop byte, at
// the end, or where the room ran out).
std::size_t str_copy_unescape(std::span<char> dst, std::string_view src, std::size_t n, char stop);

// Position of the first c in s not escaped by a backslash; s.size() if none.
std::size_t str_find_unescaped(std::string_view s, char c);

// Remove trailing CR/LF bytes, or blanks/TABs; return how many were removed.
int chop_crlf(char* s);
int chop_crlf(std::string& s);
int chop_blanks(char* s);
int chop_blanks(std::string& s);

// Takes the first line off text: the line without its LF (and a CR before
// it) is the result; text keeps what follows the LF.
std::string_view take_line(std::string_view& text);

// Cuts the NUL-terminated text in buf after its first LF and returns the
// bytes up to and including that LF (the text's length when it has none).
// Trailing CR and LF bytes of the line are removed and, unless drop_lf, one
// LF is put back (when buf has room for it).
std::size_t cut_line(std::span<char> buf, bool drop_lf);

// Reads one line from the descriptor's current position into buf (at most
// buf.size() - 1 bytes; a longer line is cut at a character boundary and
// continued by the next call) and leaves the descriptor just after the
// bytes used, which are the result (0 at the end). The line ends in one LF
// unless drop_lf. No byte is lost or skipped.
std::size_t fd_gets(int fd, std::span<char> buf, bool drop_lf);

// As fd_gets, reading no more than limit bytes: a text that ends at the
// limit ends as the file would.
std::size_t fd_gets_limit(int fd, std::span<char> buf, int64_t limit, bool drop_lf);

// 0 when the whole text or count was written or read, 1 otherwise.
int fputs_checked(std::string_view text, std::FILE* out);
int write_checked(int fd, const void* data, std::size_t count);
int write_checked(int fd, std::string_view text);
int read_checked(int fd, void* data, std::size_t count);

} // namespace kavo
