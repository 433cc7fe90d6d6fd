// Message texts by number, the site's text files shown to the caller or the
// console, and text lines turned into HTML with links for the web views.
#include "core/term/message_text.h"

#include "core/base/console_output.h"
#include "core/base/task.h"
#include "core/defs/definitions.h"
#include "core/files/error.h"
#include "core/files/file_access.h"
#include "core/files/paths.h"
#include "core/term/term_output.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "platform/dir_list.h"
#include "platform/file_io.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

namespace kavo {

namespace {

constexpr std::size_t text_line_max = 511; // bytes of one shown line, its LF included

// ---- message texts -------------------------------------------------------

// Keeps the page counter at 1 for a help text and sets it to 0 afterwards.
class PagingOn {
public:
    PagingOn() : t_(cur_task)
    {
        if (t_)
            t_->page_count = 1;
    }
    ~PagingOn()
    {
        if (t_)
            t_->page_count = 0;
    }
    PagingOn(const PagingOn&) = delete;
    PagingOn& operator=(const PagingOn&) = delete;

private:
    TASK* t_;
};

// ---- reading a descriptor line by line -----------------------------------

bool is_trail(unsigned char c)
{
    return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC);
}


// Reads lines from a descriptor, never past `count` bytes from where it
// starts. A line ends after its LF (a CR just before the LF is dropped), at
// the end of the input, or when it would grow beyond text_line_max - 1 bytes
// (then cut at a character boundary and given an LF).
class LineReader {
public:
    LineReader(int fd, int64_t count) : fd_(fd), left_(count < 0 ? 0 : count) {}

    bool next(std::string& line)
    {
        line.clear();
        bool in_pair = false; // the last byte taken was a lead byte
        for (;;) {
            if (pos_ == buf_.size() && !fill())
                return !line.empty();
            const auto c = static_cast<unsigned char>(buf_[pos_]);
            if (in_pair && is_trail(c)) {
                line.push_back(static_cast<char>(c));
                ++pos_;
                in_pair = false;
                continue;
            }
            in_pair = false;
            if (c == '\n') {
                ++pos_;
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                line.push_back('\n');
                return true;
            }
            const std::size_t need = sjis_lead(c) ? 2 : 1;
            if (line.size() + need > text_line_max - 2) {
                line.push_back('\n'); // a long line goes on in the next one
                return true;
            }
            line.push_back(static_cast<char>(c));
            ++pos_;
            in_pair = sjis_lead(c);
        }
    }

private:
    bool fill()
    {
        if (left_ <= 0 || eof_)
            return false;
        const auto want = static_cast<std::size_t>(std::min<int64_t>(left_, static_cast<int64_t>(chunk_.size())));
        const std::size_t got = fd_read_some(fd_, chunk_.data(), want);
        if (got == 0) {
            eof_ = true;
            return false;
        }
        left_ -= static_cast<int64_t>(got);
        buf_.assign(chunk_.data(), got);
        pos_ = 0;
        return true;
    }

    int fd_;
    int64_t left_;
    bool eof_ = false;
    std::array<char, 4096> chunk_{};
    std::string buf_;
    std::size_t pos_ = 0;
};

// ---- HTML ------------------------------------------------------------------

bool is_alnum(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_url_char(unsigned char c)
{
    return is_alnum(c) || std::string_view(":/._~-#=$?").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_mail_char(unsigned char c)
{
    return is_alnum(c) || c == '.' || c == '_' || c == '-' || c == '%';
}

// Length of the character at s[i]: 2 for a lead byte with a valid trail.
std::size_t char_len(std::string_view s, std::size_t i)
{
    if (sjis_lead(static_cast<unsigned char>(s[i])) && i + 1 < s.size() && is_trail(static_cast<unsigned char>(s[i + 1])))
        return 2;
    return 1;
}

// True when the line holds an '@' as a character of its own (not as the
// trail byte of a double-byte character).
bool has_at_sign(std::string_view s)
{
    for (std::size_t i = 0; i < s.size(); i += char_len(s, i))
        if (s[i] == '@')
            return true;
    return false;
}

std::size_t run_length(std::string_view s, std::size_t i, bool (*pred)(unsigned char))
{
    std::size_t n = 0;
    while (i + n < s.size() && pred(static_cast<unsigned char>(s[i + n])))
        ++n;
    return n;
}

void raw(std::string_view s)
{
    term_rawputs(s);
}

// Length of a URL link starting at s[i] (scheme included), or 0.
std::size_t url_at(std::string_view s, std::size_t i)
{
    for (std::string_view scheme : {std::string_view("http://"), std::string_view("ftp://")}) {
        if (s.substr(i, scheme.size()) == scheme) {
            const std::size_t after = i + scheme.size();
            if (is_url_chars(s.substr(after), 4))
                return scheme.size() + run_length(s, after, is_url_char);
        }
    }
    return 0;
}

// Length of a mail address starting at s[i], or 0.
std::size_t mail_at(std::string_view s, std::size_t i)
{
    const std::size_t local = run_length(s, i, is_mail_char);
    if (local == 0 || i + local >= s.size() || s[i + local] != '@')
        return 0;
    const std::size_t domain = run_length(s, i + local + 1, is_mail_char);
    if (domain <= 4)
        return 0;
    return local + 1 + domain;
}

// ---- files -----------------------------------------------------------------

struct SplitPath {
    std::string dir;
    std::string name;
};

SplitPath split_path(std::string_view p)
{
    const std::size_t cut = p.find_last_of("/\\");
    if (cut == std::string_view::npos)
        return {".", std::string(p)};
    return {std::string(p.substr(0, cut == 0 ? 1 : cut)), std::string(p.substr(cut + 1))};
}

std::string join(const SplitPath& sp, std::string_view name)
{
    if (sp.dir == ".")
        return std::string(name);
    std::string out = sp.dir;
    if (out.back() != '/')
        out.push_back('/');
    out.append(name);
    return out;
}

// The path of an existing file named name (any letter case) in sp.dir.
std::optional<std::string> find_named(const SplitPath& sp, std::string_view name)
{
    auto found = find_file_nocase(sp.dir, name);
    if (!found || !is_regular_file(*found))
        return std::nullopt;
    if (sp.dir == "." && found->starts_with("./"))
        found->erase(0, 2);
    return found;
}

// Puts the line's first descriptor slot back when the display ends, closing
// the file shown in it (also when a drop passes through).
class Fd1Slot {
public:
    explicit Fd1Slot(int fd) : t_(cur_task), fd_(fd)
    {
        if (t_) {
            saved_ = t_->fd1;
            t_->fd1 = fd;
        }
    }
    ~Fd1Slot()
    {
        if (!t_) {
            close_fd(fd_);
        } else if (t_->fd1 == fd_) {
            t_->fd1 = saved_;
            close_fd(fd_);
        }
        // Otherwise an error report closed the session's files (ours too).
    }
    Fd1Slot(const Fd1Slot&) = delete;
    Fd1Slot& operator=(const Fd1Slot&) = delete;

private:
    TASK* t_;
    int fd_;
    int saved_ = -1;
};

// Creates path empty when it is missing (an existing file is left whole).
// 0, or -1 after reporting error 6.
int create_empty(std::string_view path)
{
    const std::string p(path);
    const int fd = open_retry(p, O_RDWR | O_CREAT);
    if (fd < 0) {
        error_report(ERR_CREATE_OPEN, p);
        return -1;
    }
    close_fd(fd);
    return 0;
}

} // namespace

// ---- message texts -----------------------------------------------------------

int put_msg(int n)
{
    return term_puts(message_text(n));
}

void put_help(int n, bool sysop)
{
    PagingOn paging;
    term_printf(message_text(n), sysop ? message_text(n + 1) : std::string_view());
}

void msg_variant(int n, bool a, bool b)
{
    if (!cur_task)
        return;
    field_set(cur_task->workbuf, message_text(n + (a ? 1 : 0) + (b ? 2 : 0)));
}

void msg_typeoff()
{
    put_msg(msg_typeoff_no);
}

void area_noop() {}

// ---- HTML --------------------------------------------------------------------

int is_url_chars(std::string_view s, std::size_t count)
{
    if (s.size() < count)
        return 0;
    for (std::size_t i = 0; i < count; ++i)
        if (!is_url_char(static_cast<unsigned char>(s[i])))
            return 0;
    return 1;
}

void html_escape_append(std::string& out, std::string_view s)
{
    // Runs without a character to escape are copied whole.
    std::size_t plain = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        std::string_view escaped;
        switch (s[i]) {
        case '&': escaped = "&amp;"; break;
        case '<': escaped = "&lt;"; break;
        case '>': escaped = "&gt;"; break;
        case '"': escaped = "&quot;"; break;
        default: continue;
        }
        out.append(s.substr(plain, i - plain)).append(escaped);
        plain = i + 1;
    }
    out.append(s.substr(plain));
}

void html_escape_puts(std::string_view s)
{
    std::string out;
    out.reserve(s.size() + 16);
    html_escape_append(out, s);
    raw(out);
}

void html_linkify_append(std::string& out, std::string_view line, int mode)
{
    const bool mail = has_at_sign(line);
    if (mode == -1)
        out += "&gt;";
    // The characters between two links go out as one escaped run (no byte
    // of a double-byte character needs escaping).
    std::size_t plain = 0;
    std::size_t i = 0;
    while (i < line.size()) {
        const auto c = static_cast<unsigned char>(line[i]);
        if (mode == 1 && (c == 'h' || c == 'f')) {
            if (const std::size_t n = url_at(line, i)) {
                // URL characters need no escaping inside the attribute.
                const std::string_view url = line.substr(i, n);
                html_escape_append(out, line.substr(plain, i - plain));
                out.append("<A HREF=\"").append(url).append("\" TARGET=\"_blank\">").append(url).append("</A>");
                i += n;
                plain = i;
                continue;
            }
        }
        if (mail && is_mail_char(c)) {
            if (const std::size_t n = mail_at(line, i)) {
                const std::string_view addr = line.substr(i, n);
                html_escape_append(out, line.substr(plain, i - plain));
                out.append("<A HREF=\"mailto:").append(addr).append("\">").append(addr).append("</A>");
                i += n;
                plain = i;
                continue;
            }
        }
        i += char_len(line, i);
    }
    html_escape_append(out, line.substr(plain));
}

int html_linkify(std::string_view line, int mode)
{
    std::string out;
    out.reserve(line.size() + 16);
    html_linkify_append(out, line, mode);
    raw(out);
    return 0;
}

// ---- text files ------------------------------------------------------------

int fd_type(int fd, int64_t count, int mode)
{
    LineReader reader(fd, count);
    std::string line;
    while (reader.next(line)) {
        if (mode == 0) {
            if (term_puts(line) != 0)
                return 1;
        } else {
            html_linkify(line, mode);
        }
    }
    return 0;
}

int type_file(std::string_view path, bool create)
{
    const std::string p(path);
    const int fd = open_read(p);
    if (fd >= 0) {
        Fd1Slot slot(fd);
        return fd_type(fd, INT64_MAX, 0) != 0 ? 1 : 0;
    }
    if (!create)
        return -1;
    return create_empty(p);
}

int show_msgfile(std::string_view base, bool create)
{
    const SplitPath sp = split_path(base);
    const std::string txt_name = sp.name + ".TXT";

    if (cur_task && cur_task->web_session)
        if (auto htm = find_named(sp, sp.name + ".HTM"))
            return type_file(*htm, false);

    if (auto txt = find_named(sp, txt_name))
        return type_file(*txt, false);

    const std::string txt_path = join(sp, txt_name);
    if (!sp.name.empty()) {
        if (auto plain = find_named(sp, sp.name)) {
            if (sp.name.find('.') != std::string::npos)
                return type_file(*plain, false);
            if (rename_noreplace(*plain, txt_path))
                return type_file(txt_path, false);
            return type_file(*plain, false);
        }
        for (std::string_view old_ext : {".MSG", ".INF", ".HLP"}) {
            if (auto old = find_named(sp, sp.name + std::string(old_ext))) {
                if (rename_noreplace(*old, txt_path))
                    return type_file(txt_path, false);
                return type_file(*old, false);
            }
        }
    }
    const int r = type_file(txt_path, create);
    // A file created empty just now has nothing to show.
    return r == 0 && create ? -1 : r;
}

int con_type_file(std::string_view path, bool create)
{
    const std::string p(path);
    std::FILE* fp = fopen_read(p);
    if (!fp) {
        if (create)
            create_empty(p);
        return 0;
    }
    std::array<char, 4096> buf{};
    std::string out;
    std::size_t got;
    while ((got = std::fread(buf.data(), 1, buf.size(), fp)) > 0) {
        out.clear();
        for (std::size_t i = 0; i < got; ++i)
            if (buf[i] != '\x1a' && buf[i] != '\r')
                out.push_back(buf[i]);
        con_puts(out);
    }
    close_file(fp);
    return 0;
}

} // namespace kavo
