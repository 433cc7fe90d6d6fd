// The local console: raw keyboard mode while the host runs, screen control
// through ANSI sequences, and the character set of the terminal. The host
// speaks Shift-JIS; under a UTF-8 locale the console converts its output to
// UTF-8 and typed UTF-8 back to Shift-JIS (code page 932 tables). Under any
// other locale bytes pass unchanged.
//
// Keys: console_read_key hands out Shift-JIS bytes one at a time. Arrow,
// function and editing keys arrive as escape sequences (ESC [ ... final byte,
// ESC O x); the host has no use for them, so each is read whole and dropped
// and never shows up as a lone ESC. A lone ESC is a key (0x1B) when nothing
// follows it within 100 ms; ESC followed by any other byte (Alt+key) gives
// ESC and then that key. Typed characters that code page 932 lacks arrive
// as '?'. With no terminal on stdin, stdin is read as the keyboard all the
// same, and its end reads as console_eof.
#pragma once

#include <string>
#include <string_view>

namespace kavo {

// Results of console_read_key besides a byte 0-255.
constexpr int console_none = -1; // no key within the time-out
constexpr int console_eof = -2;  // the keyboard input has ended

// True when stdin is a terminal.
bool console_is_tty();

// Puts the terminal in raw mode (no echo, no line editing, keys as typed;
// Ctrl-C still raises SIGINT, Ctrl-\ and Ctrl-Z are plain keys) when stdin
// is a terminal. The first call saves the mode to restore. Restoring is
// registered for the normal exit and for termination by SIGTERM, SIGHUP and
// SIGQUIT. May be called again after console_restore (the shell escape).
void console_raw_on();

// Restores the saved terminal mode and shows the cursor if it was hidden.
// Safe to call from a signal handler or a fatal path, and more than once.
void console_restore();

// Writes Shift-JIS text to the console in the terminal's character set.
// A double-byte character split between two calls is joined.
void console_write(std::string_view sjis);

// Moves the cursor to column x, row y (both from 0).
void console_goto(int x, int y);

// Clears the screen and moves the cursor to the top-left corner.
void console_clear();

// Shows or hides the cursor.
void console_cursor(bool visible);

// Next key byte, waiting up to timeout_ms (-1: no limit): a Shift-JIS byte
// 0-255, console_none or console_eof.
int console_read_key(int timeout_ms);

// True when the console converts to and from UTF-8. Decided from the
// locale's character set (LC_ALL, LC_CTYPE, LANG) unless set.
bool console_utf8();
void console_set_utf8(bool on);

// Uses other descriptors for the keyboard and the screen (default 0 and 1).
// Clears any half-read key and the end-of-input state.
void console_set_fds(int in_fd, int out_fd);

// Conversions used by the console, on whole texts. Bytes that are not a
// character of the source coding become '?'; a double-byte code with no
// character in code page 932 becomes U+30FB (two columns wide, like the
// character it stands for).
std::string console_sjis_to_utf8(std::string_view sjis);
std::string console_utf8_to_sjis(std::string_view utf8);

} // namespace kavo
