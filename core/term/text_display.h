// Showing stored texts to the caller or writing them to a file: descriptor
// copies, stored mails with their headers filtered or quoted, and texts with
// CR LF line ends.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>

namespace kavo {

// Copies count bytes from src to dst in pieces of at most 4096 bytes; dst
// below 1 is the caller's screen. 0 all copied; 1 a write failed or the
// source ended early (file); -1 the caller stopped or the source ended early
// (screen; paging is reset).
int fd_copy(int src, int dst, int64_t count);

// Shows count bytes of a stored mail from fd, or writes them to out when out
// is given. On the screen only the first header line and the To: and Cc:
// lines are shown unless all_headers; with quote the header is left out and
// every line starts with ">". 0 done, 1 write error, -1 stopped.
int show_mail_text(int fd, std::FILE* out, int64_t count, bool all_headers, bool quote);

// A stored text to the screen (fd below 1: on a new page) or to a file with
// CR LF line ends. 0 done, 1 write error, -1 stopped.
int put_text_crlf(int fd, std::string_view text);

// The same with a stream (nullptr: the screen), line ends unchanged.
int put_text_file(std::FILE* out, std::string_view text);

} // namespace kavo
