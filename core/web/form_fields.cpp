// Form fields of web posts: urlencoded decoding and the value rules.
#include "core/web/form_fields.h"

#include "core/base/config.h"
#include "core/base/task.h"
#include "core/files/file_access.h"
#include "core/text/ascii.h"
#include "core/text/fixed_str.h"
#include "core/text/sjis.h"
#include "core/text/text_util.h"
#include "platform/file_io.h"


namespace kavo {

namespace {

// Turns the urlencoded body of a post into single field values. Each lookup starts a decoder at
// the first byte; find_field moves it past the wanted name and its '=', and take_value continues
// from that position, so the two must run in this order on the same decoder. Decoded 0 means a
// field separator and -1 the end, and both helpers rely on that distinction. www_getparam joins
// this to the session: it loads the body file, then fills a buffer or has write_lines store the
// editor work file and its offsets.
constexpr std::size_t body_read_max = 16 * 1024 * 1024;

// The decoding rule over any byte source whose get() gives -1 at the end.
template <class Get>
int url_decode_next(Get get)
{
    // Only a raw '&' is turned into the separator: "%26" gives 2 * 16 + 6 = 38, an ordinary
    // character of the name or value.
    int c = get();
    if (c < 0)
        return -1;
    if (c == '&')
        return 0;
    if (c == '+')
        return ' ';
    if (c != '%')
        return c;
    // The byte after '%' is used up even when it is a second '%': "%%41" gives '%', '4', '1'.
    int h1 = get();
    if (h1 < 0 || h1 == '%')
        return '%';
    int h2 = get();
    int v1 = hex_value(static_cast<char>(h1)), v2 = h2 < 0 ? -1 : hex_value(static_cast<char>(h2));
    if (v1 < 0 || v2 < 0)
        return -1;
    return v1 * 16 + v2;
}

// Moves the decoder past the name of the wanted field and its '='. False
// when the data has no such field.
bool find_field(UrlDecoder& d, std::string_view name)
{
    for (;;) {
        std::size_t i = 0;
        bool match = true;
        for (;;) {
            int c = d.next();
            if (c < 0)
                return false;
            if (c == 0)
                break; // next field
            // A field that failed to match is still read on, value included, until its separator.
            // For "ID" in "IDX=1&id=7", the 'X' ends the match, the rest up to '&' is skipped, and
            // "id=" then succeeds with '7' as the next character.
            if (!match)
                continue;
            if (i == name.size()) {
                if (c == '=')
                    return true;
                match = false;
            } else if (ascii_lower(static_cast<char>(c)) != ascii_lower(name[i])) {
                match = false;
            } else {
                ++i;
            }
        }
    }
}

// Takes the value's characters by the rules; each stored byte or pair goes
// to put(bytes) and LF (line mode) to newline(). Stops at the separator, the
// end of the data, or when newline() returns false.
template <class Put, class NewLine>
void take_value(UrlDecoder& d, bool checkcode, bool line_mode, Put put, NewLine newline)
{
    for (;;) {
        int c = d.next();
        if (c <= 0)
            return;
        auto b = static_cast<unsigned char>(c);
        // A lead byte is stored only together with its trail, so a pair is never split. At a
        // separator or the end the lone lead is dropped; before a byte that cannot be a trail,
        // both bytes are dropped.
        if (sjis_lead(b)) {
            int c2 = d.next();
            if (c2 <= 0)
                return;
            auto t = static_cast<unsigned char>(c2);
            if (!sjis_trail(t))
                continue;
            if (!sjis_input_defined(b, t, checkcode)) {
                b = static_cast<unsigned char>(sjis_undefined_mark >> 8);
                t = static_cast<unsigned char>(sjis_undefined_mark & 0xFF);
            }
            const char pair[2] = {static_cast<char>(b), static_cast<char>(t)};
            put(std::string_view(pair, 2));
        } else if (b == '\t' || (b >= 0x20 && b != 0x7F)) {
            const char one = static_cast<char>(b);
            put(std::string_view(&one, 1));
        } else if (b == '\n' && line_mode) {
            // In line mode LF reaches the caller instead of the value. The CR of a CR LF fails
            // every branch here and disappears, so lines end with LF alone.
            if (!newline())
                return;
        }
    }
}

// Keeps one byte for the NUL: size 10 gives 9, size 1024 gives 510, and size 0 gives 0 instead of
// wrapping around.
std::size_t value_limit(std::size_t size)
{
    std::size_t limit = size > 0 ? size - 1 : 0;
    return limit < form_value_max ? limit : form_value_max;
}

bool read_body(std::string_view path, std::string& data)
{
    std::FILE* fp = fopen_read(path);
    if (!fp)
        return false;
    char buf[4096];
    std::size_t n = 0;
    // Reading stops once body_read_max bytes are held; a longer body is cut there and still counts
    // as read.
    while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0 && data.size() < body_read_max)
        data.append(buf, n);
    // The error flag must be taken before the stream is closed.
    bool ok = !std::ferror(fp);
    close_file(fp);
    return ok;
}

int write_lines(const std::vector<std::string>& lines)
{
    TASK& t = *cur_task;
    int fd = open_retry(field_view(t.edtfile), O_RDWR | O_CREAT | O_TRUNC);
    if (fd < 0)
        return 1;
    // edit_offsets[n] is where line n ends and the next one starts: "ab\n" and "c\n" give 0, 3, 5
    // with edit_count 2.
    int32_t offset = 0;
    if (t.edit_offsets)
        t.edit_offsets[0] = 0;
    int count = 0;
    int rc = 0;
    for (const auto& line : lines) {
        if (write_checked(fd, line) != 0) {
            rc = 1;
            break;
        }
        offset += static_cast<int32_t>(line.size());
        ++count;
        if (t.edit_offsets && count <= sys_def.edit_lines)
            t.edit_offsets[count] = offset;
    }
    // Set after a failed write too, so the count covers just the lines written whole before it.
    t.edit_count = count;
    close_fd(fd);
    return rc;
}

} // namespace

int UrlDecoder::next()
{
    return url_decode_next([this] { return get(); });
}

int www_urlgetc(std::FILE* fp)
{
    if (!fp)
        return -1;
    return url_decode_next([fp] {
        int c = std::getc(fp);
        return c == EOF ? -1 : c;
    });
}

bool form_field(std::string_view data, std::string_view name, std::size_t size, bool checkcode, std::string& value)
{
    value.clear();
    UrlDecoder d(data);
    if (!find_field(d, name))
        return false;
    std::size_t limit = value_limit(size);
    bool full = false; // what does not fit ends the value: no later byte slips in after it
    take_value(
        d, checkcode, false,
        [&](std::string_view bytes) {
            // Once something did not fit, full stays set. With limit 9 and 8 bytes held, a pair is
            // refused, and so is a single byte after it that would still have fitted.
            full = full || value.size() + bytes.size() > limit;
            if (!full)
                value.append(bytes);
        },
        [] { return true; });
    return true;
}

bool form_field_lines(std::string_view data, std::string_view name, std::size_t size, int line_limit,
                      bool checkcode, std::vector<std::string>& lines)
{
    lines.clear();
    UrlDecoder d(data);
    if (!find_field(d, name))
        return false;
    std::size_t limit = value_limit(size);
    std::size_t most = line_limit > 1 ? static_cast<std::size_t>(line_limit - 1) : 0;
    std::string cur;
    bool full = false; // the rest of a line that does not fit is dropped
    // The line callback stores a line before it compares the count, so a limit of no lines has to
    // leave here. The field still counts as found.
    if (most == 0)
        return true;
    take_value(
        d, checkcode, true,
        [&](std::string_view bytes) {
            full = full || cur.size() + bytes.size() > limit;
            if (!full)
                cur.append(bytes);
        },
        [&] {
            // The limit applies to the text alone; the LF comes on top of it.
            lines.push_back(cur + "\n");
            cur.clear();
            full = false;
            return lines.size() < most;
        });
    // Only text after the last LF is left in cur, so a value ending with LF adds no empty line.
    if (!cur.empty() && lines.size() < most)
        lines.push_back(cur + "\n");
    return true;
}

int www_getparam(std::string_view bodyfile, std::string_view name, char* buf, int size)
{
    std::string data;
    if (!read_body(bodyfile, data))
        return 1;
    std::size_t room = size > 0 ? static_cast<std::size_t>(size) : 0;
    if (buf) {
        std::string value;
        bool found = form_field(data, name, room, sys_def.checkcode != 0, value);
        // A field that was not found leaves value empty, so buf then holds an empty string. The
        // limit of size - 1 keeps the NUL inside the buffer.
        if (room > 0) {
            value.copy(buf, value.size());
            buf[value.size()] = '\0';
        }
        return found ? 0 : 1;
    }
    std::vector<std::string> lines;
    // A missing field returns before write_lines, whose open would truncate the work file.
    if (!form_field_lines(data, name, room, sys_def.edit_lines, sys_def.checkcode != 0, lines))
        return 1;
    return write_lines(lines);
}

} // namespace kavo
