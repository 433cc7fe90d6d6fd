// Stored texts to the caller's screen (paged) or to a file.
#include "core/term/text_display.h"

#include "core/base/task.h"
#include "core/term/message_text.h"
#include "core/term/term_output.h"
#include "core/text/ascii.h"
#include "core/text/text_util.h"
#include "platform/file_io.h"

#include <array>
#include <vector>

namespace kavo {

namespace {

// Sends stored texts to a file or to the paged screen; a descriptor below 1 or a null stream
// selects the screen. fd_copy moves raw pieces, show_mail_text works by line and filters the
// header, and the put functions take texts already in memory. A nonzero result of term_puts ends
// the work with -1, and the two descriptor readers also reset page_count on that way out.
int show_stopped()
{
    if (cur_task)
        cur_task->page_count = 0;
    return -1;
}

} // namespace

int fd_copy(int src, int dst, int64_t count)
{
    constexpr std::size_t piece = 4096;
    std::vector<char> local;
    char* buf;
    // The task's work buffer is borrowed, so its former contents are lost, and it must hold at
    // least 4096 bytes.
    if (cur_task) {
        buf = cur_task->workbuf.data();
    } else {
        local.resize(piece);
        buf = local.data();
    }
    while (count > 0) {
        // A count of 10000 is read as 4096, 4096 and 1808 bytes.
        std::size_t want = count < static_cast<int64_t>(piece) ? static_cast<std::size_t>(count) : piece;
        std::size_t got = fd_read_some(src, buf, want);
        if (got > 0) {
            if (dst >= 1) {
                if (write_checked(dst, buf, got) != 0)
                    return 1;
            } else if (term_puts(std::string_view(buf, got)) != 0) {
                return show_stopped();
            }
            count -= static_cast<int64_t>(got);
        }
        // A short read is taken as the end of the source, but the bytes it brought have already
        // been written.
        if (got < want) // the source ended early
            return dst >= 1 ? 1 : show_stopped();
    }
    return 0;
}

int show_mail_text(int fd, std::FILE* out, int64_t count, bool all_headers, bool quote)
{
    std::array<char, 512> line{};
    // With all_headers the header counts as body from the start, so quote then marks its lines
    // with ">" as well.
    bool in_header = !all_headers;
    bool first = true;
    bool continuation = false; // continuation lines of a shown To: or Cc:
    while (count > 0) {
        std::size_t used = fd_gets_limit(fd, line, count, false);
        // Unlike in fd_copy, a source that ends before count is used up is no error here.
        if (used == 0)
            break;
        count -= static_cast<int64_t>(used);
        std::string_view text(line.data());
        // A file gets each line unfiltered; all_headers and quote have no effect on it.
        if (out) {
            if (fputs_checked(text, out) != 0)
                return 1;
            continue;
        }
        if (in_header) {
            bool show = false;
            // The blank line that ends the header is itself shown, with quote too.
            if (text.empty() || text == "\n") {
                in_header = false;
                show = true;
            } else if (!quote) {
                if (first) {
                    show = true;
                    continuation = false;
                } else if (starts_nocase(text, "to:") || starts_nocase(text, "cc:")) {
                    show = continuation = true;
                } else if (text[0] == ' ' || text[0] == '\t') {
                    // A folded line shares the fate of its header: it is shown after "To:" or
                    // "Cc:", but hidden after the first line or a "Subject:".
                    show = continuation;
                } else {
                    continuation = false;
                }
            }
            first = false;
            if (!show)
                continue;
        }
        if (cur_task && cur_task->web_session) {
            html_linkify(text, quote ? -1 : 1);
            continue;
        }
        if ((quote && term_puts(">") != 0) || term_puts(text) != 0)
            return show_stopped();
    }
    return 0;
}

int put_text_crlf(int fd, std::string_view text)
{
    if (fd < 1) {
        term_newpage(1);
        return term_puts(text) != 0 ? -1 : 0;
    }
    std::string crlf;
    crlf.reserve(text.size() + text.size() / 16 + 2);
    for (char c : text) {
        // Each LF gets a CR without a look at the byte before it, so the text must come with bare
        // LF line ends.
        if (c == '\n')
            crlf.push_back('\r');
        crlf.push_back(c);
    }
    return write_checked(fd, crlf);
}

int put_text_file(std::FILE* out, std::string_view text)
{
    if (out == nullptr) {
        term_newpage(1);
        return term_puts(text) != 0 ? -1 : 0;
    }
    return fputs_checked(text, out);
}

} // namespace kavo
