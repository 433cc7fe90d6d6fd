// Shared text routines: command words, numbers, bounded copies, line reading
// from descriptors and checked writes.
#include "core/text/text_util.h"

#include "core/text/fixed_str.h"
#include "platform/fd_write.h"
#include "platform/file_io.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace kavo {

namespace {

// Cuts, copies and converts text in fixed buffers and strings, and wraps descriptor and stream
// transfers so that a short one is reported as 1. Lines from a descriptor are read as a block, cut
// at the first LF, and the surplus is given back by seeking, so the descriptor must be seekable.
// The copying and escape routines step by whole characters, because a Shift-JIS trail byte can
// equal a backslash or another ASCII delimiter. Bytes are compared unsigned, or those from 0x80 up
// could count as blanks.
unsigned char ub(char c)
{
    return static_cast<unsigned char>(c);
}

// Length of the character at s[i]: 2 for a lead byte followed by a byte.
std::size_t char_len(std::string_view s, std::size_t i)
{
    return (sjis_lead(ub(s[i])) && i + 1 < s.size()) ? 2 : 1;
}

// Returns buf.size() when there is no NUL, which is how cut_line notices an unterminated buffer.
std::size_t bounded_len(std::span<const char> buf)
{
    const void* z = std::memchr(buf.data(), 0, buf.size());
    return z ? static_cast<std::size_t>(static_cast<const char*>(z) - buf.data()) : buf.size();
}

} // namespace

// One line of at most buf.size() - 1 bytes from fd, reading no more than
// limit bytes: a text that ends at the limit ends like the file ends.
std::size_t fd_gets_limit(int fd, std::span<char> buf, int64_t limit, bool drop_lf)
{
    // Three bytes are the least that hold one byte of text, an LF and the NUL.
    if (buf.size() < 3 || limit <= 0) {
        if (!buf.empty())
            buf[0] = '\0';
        return 0;
    }
    const std::size_t room = buf.size() - 1;
    const bool limited = limit < static_cast<int64_t>(room);
    const std::size_t want = limited ? static_cast<std::size_t>(limit) : room;
    const std::size_t got = fd_read_some(fd, buf.data(), want);
    if (got == 0) {
        buf[0] = '\0';
        return 0;
    }
    std::string_view data(buf.data(), got);
    std::size_t used;
    std::size_t line_len;
    std::size_t lf = data.find('\n');
    if (lf != std::string_view::npos) {
        used = line_len = lf + 1;
    } else if (got < room) {
        used = line_len = got; // the file (or the text) ended
    } else {
        // A line longer than the buffer: the part that fits in room - 1
        // bytes, cut between characters, with an LF; the rest comes next.
        used = sjis_fit(data, room - 1);
        // Happens when a double-byte character does not fit in room - 1 bytes; returning 0 would
        // look like the end of the file and the reading would never advance.
        if (used == 0)
            used = room - 1;
        // The byte overwritten here is not lost, since the seek below returns it to the file. With
        // a 10-byte buffer and a long line of single bytes, 9 are read, 8 kept and 1 given back.
        buf[used] = '\n';
        line_len = used + 1;
    }
    if (used < got)
        fd_seek_by(fd, -static_cast<int64_t>(got - used));
    buf[line_len] = '\0';
    cut_line(buf, drop_lf);
    // Counts the bytes taken from fd, not the length of buf: a last line "abc" without LF returns
    // 3 though buf may hold "abc\n".
    return used;
}

// Moves over either one word or one run of blanks, so callers alternate: in "ab  cd" the steps
// land on offsets 2, 4 and 6, then give null. An LF is not passed, which keeps the walk on its
// line.
const char* skip_token(const char* p)
{
    if (p == nullptr || *p == '\0')
        return nullptr;
    if (ub(*p) > 0x20) {
        while (ub(*p) > 0x20)
            ++p;
        return p;
    }
    while (*p != '\0' && *p != '\n' && ub(*p) <= 0x20)
        ++p;
    return p;
}

char* skip_token(char* p)
{
    return const_cast<char*>(skip_token(static_cast<const char*>(p)));
}

// Reads leading digits and ignores what follows, so "12abc" gives 12. No digit, a sign or a value
// above 999999999 gives -1.
long str_to_num(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    if (i >= text.size() || text[i] < '0' || text[i] > '9')
        return -1;
    long v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        v = v * 10 + (text[i] - '0');
        if (v > 999999999)
            return -1;
    }
    return v;
}

long str_to_num(const char* text)
{
    return text ? str_to_num(std::string_view(text)) : -1;
}

// Drops control bytes as well as blanks. Double-byte characters survive, as their trail bytes
// start at 0x40.
void str_remove_blanks(char* s)
{
    if (s == nullptr)
        return;
    char* w = s;
    for (char* r = s; *r != '\0'; ++r)
        if (ub(*r) > 0x20)
            *w++ = *r;
    *w = '\0';
}

void str_remove_blanks(std::string& s)
{
    std::erase_if(s, [](char c) { return ub(c) <= 0x20; });
}

// NUL counts as binary; DEL and bytes from 0x80 up do not, so Shift-JIS text passes.
bool has_binary_chars(std::string_view bytes)
{
    for (char ch : bytes) {
        unsigned char c = ub(ch);
        if (c < 0x20 && c != 0x07 && c != 0x08 && c != '\t' && c != '\n' && c != '\r' && c != 0x1A && c != 0x1B)
            return true;
    }
    return false;
}

std::size_t str_find(std::string_view text, std::string_view needle)
{
    // std::string_view::find would report an empty needle at 0.
    if (needle.empty())
        return std::string_view::npos;
    return text.find(needle);
}

int str_copy_until(std::span<char> dst, std::string_view src, std::size_t n, char stop)
{
    if (dst.empty())
        return 0;
    const std::size_t room = std::min(n, dst.size() - 1);
    std::size_t i = 0;
    while (i < src.size() && src[i] != '\0' && src[i] != stop) {
        // Only the start of a character is compared with stop, and one that would pass room is
        // left out whole: with room 5, "ab" and two double-byte characters copy 4 bytes.
        std::size_t len = char_len(src, i);
        if (i + len > room)
            break;
        i += len;
    }
    std::memcpy(dst.data(), src.data(), i);
    dst[i] = '\0';
    return 0;
}

// Returns the position in src where copying ended, so the caller can go on from there. With stop
// ',' the text "a\,b,c" puts "a,b" in dst and returns 4, the unescaped comma.
std::size_t str_copy_unescape(std::span<char> dst, std::string_view src, std::size_t n, char stop)
{
    const std::size_t room = dst.empty() ? 0 : std::min(n, dst.size() - 1);
    std::size_t w = 0;
    std::size_t i = 0;
    while (i < src.size() && src[i] != '\0' && src[i] != stop) {
        std::size_t from = i;
        if (src[i] == '\\' && i + 1 < src.size() && src[i + 1] != '\0')
            ++from; // the escaped character, taken as it is
        std::size_t len = char_len(src, from);
        // Leaves i on the backslash when the escaped character does not fit, so the pair stays
        // together for the next call.
        if (w + len > room)
            break;
        std::memcpy(dst.data() + w, src.data() + from, len);
        w += len;
        i = from + len;
    }
    if (!dst.empty())
        dst[w] = '\0';
    return i;
}

// Gives s.size(), not npos, when nothing is found, so the result can serve directly as a length.
std::size_t str_find_unescaped(std::string_view s, char c)
{
    for (std::size_t i = 0; i < s.size();) {
        if (s[i] == c)
            return i;
        if (s[i] == '\\' && i + 1 < s.size())
            i += 1 + char_len(s, i + 1);
        else
            i += char_len(s, i);
    }
    return s.size();
}

int chop_crlf(char* s)
{
    if (s == nullptr)
        return 0;
    std::size_t len = std::strlen(s);
    int n = 0;
    while (len > 0 && (s[len - 1] == '\r' || s[len - 1] == '\n')) {
        s[--len] = '\0';
        ++n;
    }
    return n;
}

int chop_crlf(std::string& s)
{
    int n = 0;
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) {
        s.pop_back();
        ++n;
    }
    return n;
}

// Stops at CR or LF, so a line end has to be removed first for the blanks before it to go.
int chop_blanks(char* s)
{
    if (s == nullptr)
        return 0;
    std::size_t len = std::strlen(s);
    int n = 0;
    while (len > 0 && (s[len - 1] == ' ' || s[len - 1] == '\t')) {
        s[--len] = '\0';
        ++n;
    }
    return n;
}

int chop_blanks(std::string& s)
{
    int n = 0;
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.pop_back();
        ++n;
    }
    return n;
}

// An empty line and used-up text both return an empty view, so loops must test text itself. A
// final LF does not produce an extra empty line.
std::string_view take_line(std::string_view& text)
{
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

std::size_t cut_line(std::span<char> buf, bool drop_lf)
{
    if (buf.empty())
        return 0;
    std::size_t len = bounded_len(buf);
    if (len == buf.size()) { // no terminator: the last byte makes room for one
        --len;
        buf[len] = '\0';
    }
    std::string_view text(buf.data(), len);
    std::size_t lf = text.find('\n');
    // Taken before the trimming, so the caller learns how far the line reached: "abc\r\nxyz"
    // returns 5 and leaves "abc\n", or "abc" with drop_lf.
    std::size_t result = lf == std::string_view::npos ? len : lf + 1;
    std::size_t end = result;
    while (end > 0 && (buf[end - 1] == '\r' || buf[end - 1] == '\n'))
        --end;
    // Adds an LF even to a line that had none, provided the NUL still fits behind it.
    if (!drop_lf && end + 1 < buf.size())
        buf[end++] = '\n';
    buf[end] = '\0';
    return result;
}

std::size_t fd_gets(int fd, std::span<char> buf, bool drop_lf)
{
    return fd_gets_limit(fd, buf, INT64_MAX, drop_lf);
}

int fputs_checked(std::string_view text, std::FILE* out)
{
    if (out == nullptr)
        return 1;
    // Success means the stream took the bytes; buffered data can still fail when it is flushed.
    return std::fwrite(text.data(), 1, text.size(), out) == text.size() ? 0 : 1;
}

int write_checked(int fd, const void* data, std::size_t count)
{
    return fd_write_all(fd, std::string_view(static_cast<const char*>(data), count)) ? 0 : 1;
}

int write_checked(int fd, std::string_view text)
{
    return write_checked(fd, text.data(), text.size());
}

int read_checked(int fd, void* data, std::size_t count)
{
    // Reaching the end of the file before count bytes is a failure too.
    return fd_read_some(fd, static_cast<char*>(data), count) == count ? 0 : 1;
}

} // namespace kavo
