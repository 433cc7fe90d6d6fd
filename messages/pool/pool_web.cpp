// The web view of pools.
#include "messages/pool/pool_web.h"

#include "areas/tree/access.h"
#include "areas/web/web_requests.h"
#include "areas/web/www_tags.h"
#include "core/base/config.h"
#include "core/base/task.h"
#include "core/defs/definitions.h"
#include "core/files/index_file.h"
#include "core/term/message_text.h"
#include "core/term/questions.h"
#include "core/term/term_output.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "core/web/form_fields.h"
#include "core/web/http_server.h"
#include "core/web/web_page.h"
#include "messages/frame/area_view.h"
#include "messages/frame/area_web_frame.h"
#include "messages/pool/pool_area.h"

#include <algorithm>
#include <array>
#include <string>

namespace kavo {

namespace {

using View = AreaView;

bool tag_is(std::string_view name, std::string_view want)
{
    return name == want;
}

bool is_new(const View& v)
{
    return pl_mark(v.area) < v.last;
}

// Modes r, n and g: the file shown, or the index page instead.
void resolve_file(View& v, std::string_view param)
{
    if (v.mode == 'g') {
        view_goto_page(v);
        return;
    }
    v.n = view_number(param);
    if ((!param.empty() && param.front() == 'i') || v.n == 0 || v.last == 0) {
        view_index_from_end(v);
        return;
    }
    if ((!param.empty() && param.front() == '$') || v.n < v.first || v.n > v.last)
        v.n = v.last;
    if (v.mode == 'n' && ++v.n > v.last) {
        pl_raise_mark(v.area, v.last);
        view_index_from_end(v);
    }
}

// ---- what the shared pages take from pools ----

void index_text(const View& v, const INDEX& rec)
{
    HtmlEscapedOutput esc;
    term_puts(pl_list_text(rec, rec.number > pl_mark(v.area), v.width));
}

bool visible(const View& v, const INDEX& rec)
{
    return pl_visible(v.area, rec);
}

// The entry of file rec as pl_show writes it, escaped; the description's
// URLs as links.
void show_entry(const View& v, const INDEX& rec)
{
    {
        HtmlEscapedOutput esc;
        term_puts(pl_header_text(v.area, rec));
    }
    std::string text;
    if (idx_read_text(v.area, rec, text) != 0)
        return;
    view_put_text(text, 1, false);
}

// ---- the tags of the file page ----

// The file the page is about, when the caller may see it.
bool read_file(const View& v, INDEX& rec)
{
    return !v.bad && v.n >= 1 && view_record(v, v.n, rec) == 0 && pl_visible(v.area, rec);
}

int file_message(const View& v, std::string_view)
{
    if (!area_can_read(v.area)) {
        www_put_msg("denied");
        return 0;
    }
    INDEX rec;
    if (!read_file(v, rec)) {
        www_put_msg("failed");
        return 0;
    }
    show_entry(v, rec);
    pl_raise_mark(v.area, rec.number);
    return 0;
}

// A file name as one path segment: everything but letters, digits and
// "-._~" percent-encoded (a '/', '?' or '%' in it must not end the segment).
std::string encode_name(std::string_view name)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            std::string_view("-._~").find(ch) != std::string_view::npos) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

int download_link(const View& v, std::string_view)
{
    INDEX rec;
    if (!read_file(v, rec))
        return 0;
    // The name in the path is for the browser only: percent-encoded.
    term_rawputs(str_format("<A HREF=\"/%s%s/%s?cmd=download,%ld%s\">", net_def.net_wwwbin, www_area_url(v.area),
                            encode_name(pl_file_name(rec)), static_cast<long>(v.n),
                            v.conn != nullptr ? v.conn->session_string : std::string()));
    return 0;
}

int file_title(const View& v, std::string_view)
{
    INDEX rec;
    std::array<char, 64> re{};
    if (read_file(v, rec))
        re_subject(re, pl_file_name(rec), false);
    view_title_input(v.width, field_view(re), true);
    return 0;
}

// The site's pages offer the download link where one file is shown.
constexpr std::array file_tags{ViewTag{"?ISFILE", view_yes}, ViewTag{"MESSAGE", file_message},
                               ViewTag{"A_DOWNLOAD", download_link}, ViewTag{"F_TITLE", file_title}};

// ---- the tags of the index and all-new pages ----

int index_previous(const View& v, std::string_view)
{
    view_link(v, "read,i", std::max(v.n - (v.n == v.last ? 2 * v.lines : v.lines), v.first));
    return 0;
}

int index_next(const View& v, std::string_view)
{
    int32_t n = v.n;
    if (v.n < v.last) {
        n = v.n + v.lines;
        if (n + v.lines - 1 > v.last)
            n = std::max(v.last - v.lines + 2, v.first);
    }
    view_link(v, "read,i", n);
    return 0;
}

// The first file new to the caller (the newest when none is), and the
// number the page of new files starts from.
int32_t next_new(const View& v)
{
    return std::min(pl_mark(v.area) + 1, v.last);
}

int32_t mark(const View& v)
{
    return pl_mark(v.area);
}

constexpr std::array index_tags{ViewTag{"?ISFILE", view_none}, ViewTag{"A_PREVIOUS", index_previous},
                                ViewTag{"A_NEXT", index_next}};
constexpr std::array all_new_tags{ViewTag{"?ISFILE", view_none}, ViewTag{"A_NEXT", view_link_to, "read,i,$d"}};

// ---- the write form and the post ----

// A text posted to a pool has no file body to go with it: it is refused.
int post_message(const View& v, std::string_view)
{
    www_put_msg(area_can_write(v.area) ? "failed" : "denied");
    return 0;
}

constexpr std::array write_tags{ViewTag{"?ISFILE", view_none}};
constexpr std::array post_tags{ViewTag{"?ISFILE", view_none}, ViewTag{"MESSAGE", post_message}};

constexpr std::array<std::string_view, 1> quiet_tags{"?ISFILE"};

constexpr WebKind pool_kind{.tag_is = tag_is, .is_new = is_new, .record_link = view_record_link, .index_text = index_text,
                            .visible = visible, .show = show_entry, .next_new = next_new, .all_new_from = mark,
                            .modes = "wprngia", .quiet = quiet_tags,
                            .pages = {"rng", resolve_file, file_tags, index_tags, all_new_tags, write_tags, post_tags}};

std::string download_path(const BDATA* area, const INDEX& rec)
{
    if (area == nullptr || area->kind != AREA_POOL || !pl_visible(area, rec))
        return {};
    return pl_path(area, rec.number);
}

} // namespace

int pl_www(WWWCONN* conn, BDATA* pool, const char* tag, const char* arg)
{
    return view_slot(conn, pool, tag, arg, pool_kind);
}

void pl_web_install()
{
    www_download_path = download_path;
}

} // namespace kavo
