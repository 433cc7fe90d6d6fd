// Message texts by number (plain, help with a sysop part, prompt variants)
// and the site's text files: shown by base name with the extension that fits
// the line, typed to the caller or the console, or turned into HTML with
// links for the web views.
#pragma once

#include "core/defs/message_numbers.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kavo {

// The message of msg_typeoff.

// Prints message n as it is (never as a format). 0, or 1 when the caller
// stopped the output.
int put_msg(int n);

// Prints help message n as a format with message n + 1 (the sysop's part)
// as its argument when sysop is set, else with an empty text; paging is on
// while it prints.
void put_help(int n, bool sysop);

// Copies message n + (a ? 1 : 0) + (b ? 2 : 0) into TASK.workbuf.
void msg_variant(int n, bool a, bool b);

// Prints message typeoff: the answer of an area that does not support a
// command.
void msg_typeoff();

// Does nothing (an area slot with nothing to do).
void area_noop();

// Shows the text file of base name base (a path without extension): on a
// web line base.HTM first, then base.TXT, base itself, or an old base.MSG,
// base.INF or base.HLP (renamed to base.TXT on first use). Names are
// matched case-insensitively in their directory. 0 shown, 1 stopped by the
// caller, -1 missing (created empty when create is set).
int show_msgfile(std::string_view base, bool create);

// Shows the file at path to the caller. 0 shown (or created empty when
// create is set and it was missing), 1 stopped, -1 missing or not creatable
// (error 6 reported for the latter).
int type_file(std::string_view path, bool create);

// Shows up to count bytes of the descriptor from its current position, line
// by line (CR LF read as LF): mode 0 as text, 1 as HTML with links, -1 as
// quoted HTML. 0 at the end, 1 stopped.
int fd_type(int fd, int64_t count, int mode);

// Writes one text line as HTML: caller text escaped, http:// and ftp:// URLs
// linked in mode 1, mail addresses linked, mode -1 quoted with "&gt;".
int html_linkify(std::string_view line, int mode);
// The same appended to out, so that a whole text goes to the line at once.
void html_linkify_append(std::string& out, std::string_view line, int mode);

// 1 when s has at least count bytes and each of the first count is a letter,
// a digit or one of ":/._~-#=$?"; else 0.
int is_url_chars(std::string_view s, std::size_t count);

// Shows a text file on the local console (no ^Z, no CR). Always 0; with
// create, a missing file is created empty (error 6 when that fails).
int con_type_file(std::string_view path, bool create);

// Writes s to the current line HTML-escaped ('&', '<', '>' and '"' as
// entities), straight to the line. Double-byte characters pass whole.
void html_escape_puts(std::string_view s);
// The same appended to out.
void html_escape_append(std::string& out, std::string_view s);

} // namespace kavo
