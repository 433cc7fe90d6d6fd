// The web view of pools.
#include "messages/pool_web.h"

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
#include "messages/area_view.h"
#include "messages/pool_area.h"

#include <algorithm>
#include <array>
#include <string>

namespace kavo {

namespace {

using View = AreaView;

bool is_new(const View& v)
{
    // With mark and last both 20 nothing is new; a file 21 makes it true.
    return pl_mark(v.area) < v.last;
}

// Modes r, n and g: the file shown, or the index page instead.
void resolve_file(View& v, std::string_view param)
{
    if (v.mode == 'g') {
        // The mode is tested again below because resolving the input may have changed it; a goto
        // that names no file shows the index.
        if (!view_resolve_goto(v))
            v.bad = true;
        if (v.mode == 'g' && v.n <= 0)
            view_index_from_end(v);
        return;
    }
    v.n = view_number(param);
    // A leading 'i', a number of 0 or an empty pool leads to the index. This is settled before the
    // range check, which would otherwise turn 0 into the last file.
    if ((!param.empty() && param.front() == 'i') || v.n == 0 || v.last == 0) {
        view_index_from_end(v);
        return;
    }
    // Out of range on either side means the last file: with files 5 to 40, both 3 and 99 give 40.
    if ((!param.empty() && param.front() == '$') || v.n < v.first || v.n > v.last)
        v.n = v.last;
    // In mode n the parameter is the file just read, so 12 shows 13. From the last file, 40, the
    // step gives 41: the reader has seen the end, the mark goes to 40 and the index comes up.
    if (v.mode == 'n' && ++v.n > v.last) {
        pl_raise_mark(v.area, v.last);
        view_index_from_end(v);
    }
}

// The entry of file rec as pl_show writes it, escaped; the description's
// URLs as links.
void show_entry(const View& v, const INDEX& rec)
{
    {
        // The block ends the escaping before the description is sent, as that already holds its
        // own link markup.
        HtmlEscapedOutput esc;
        term_puts(pl_header_text(v.area, rec));
    }
    std::string text;
    if (idx_read_text(v.area, rec, text) != 0)
        return;
    std::string html;
    // A quarter more than the text leaves room for links and escapes without many reallocations.
    html.reserve(text.size() + text.size() / 4);
    std::string line;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t nl = text.find('\n', pos);
        const std::size_t end = nl == std::string::npos ? text.size() : nl + 1;
        line.assign(text, pos, end - pos);
        // The last line of a text may lack its newline; adding it means html_linkify_append gets
        // complete lines.
        if (line.empty() || line.back() != '\n')
            line.push_back('\n');
        html_linkify_append(html, line, 1);
        pos = end;
    }
    term_rawputs(html);
}

// The file the page is about, when the caller may see it.
bool read_file(const View& v, INDEX& rec)
{
    // The order matters: the number is checked before the record is read, and pl_visible needs the
    // record. rec may be filled even when the result is false, so callers use it only on true.
    return !v.bad && v.n >= 1 && view_record(v, v.n, rec) == 0 && pl_visible(v.area, rec);
}

void message_file(const View& v)
{
    if (!area_can_read(v.area)) {
        www_put_msg("denied");
        return;
    }
    INDEX rec;
    if (!read_file(v, rec)) {
        www_put_msg("failed");
        return;
    }
    show_entry(v, rec);
    // The mark moves only after the entry was sent; a denied or failed page leaves it.
    pl_raise_mark(v.area, rec.number);
}

void message_index(const View& v)
{
    if (!area_can_read(v.area)) {
        www_put_msg("denied");
        return;
    }
    int shown = 0;
    int32_t n = v.n;
    // Deleted files are skipped without being counted, so a page can span more numbers than it has
    // lines: with 20 lines from file 1 and three deleted among them, it runs to 23.
    for (; n >= 1 && n <= v.last && shown < v.lines; ++n) {
        INDEX rec;
        if (view_record(v, n, rec) != 0)
            return;
        if (rec.deleted != 0)
            continue;
        view_link(v, "read,r", n);
        {
            // Escaping covers the list text alone. The link's opening and closing tags lie outside
            // the block, so they stay markup.
            HtmlEscapedOutput esc;
            term_puts(pl_list_text(rec, rec.number > pl_mark(v.area), v.width));
        }
        term_rawputs("</A>");
        ++shown;
    }
    // Appears when the loop ran past the last file, not when the page was merely full.
    if (n > v.last)
        term_rawputs("** End **\n");
}

// Puts the files from v.n to the last on one page, leaving out those the caller may not see. A
// record that cannot be read ends the page there. The mark is read for the test of new files but
// not raised here.
void message_all_new(const View& v)
{
    if (!area_can_read(v.area)) {
        www_put_msg("denied");
        return;
    }
    if (!is_new(v)) {
        HtmlEscapedOutput esc;
        term_printf(www_msg("nonew"), field_view(v.area->name));
        return;
    }
    bool first_one = true;
    for (int32_t n = v.n; n >= 1 && n <= v.last; ++n) {
        INDEX rec;
        if (view_record(v, n, rec) != 0)
            return;
        if (!pl_visible(v.area, rec))
            continue;
        // The rule goes before an entry instead of after it, because it is not known yet whether
        // another visible file follows.
        if (!first_one)
            term_rawputs("<HR>");
        first_one = false;
        view_link(v, "read,r", n);
        term_rawputs("GOTO</A>\n");
        show_entry(v, rec);
    }
}

// A file name as one path segment: everything but letters, digits and
// "-._~" percent-encoded (a '/', '?' or '%' in it must not end the segment).
std::string encode_name(std::string_view name)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : name) {
        // The bytes of a two-byte character can be negative as char; unsigned, they give valid
        // indexes into hex. A space, 0x20, becomes %20 and 0x83 becomes %83.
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

void download_link(const View& v)
{
    INDEX rec;
    // The same check as for the page itself, so no link is written for a file the caller may not
    // see.
    if (!read_file(v, rec))
        return;
    // The name in the path is for the browser only: percent-encoded.
    term_rawputs(str_format("<A HREF=\"/%s%s/%s?cmd=download,%ld%s\">", net_def.net_wwwbin, www_area_url(v.area),
                            encode_name(pl_file_name(rec)), static_cast<long>(v.n),
                            v.conn != nullptr ? v.conn->session_string : std::string()));
}

// Answers the tags of a page about one file. Tags starting with '?' are conditions and return 1 or
// 0; the others write their output and return 0. WWW_UNKNOWN makes pl_www pass the tag to the
// default handler, as in the other mode functions.
int mode_file(const View& v, std::string_view tag)
{
    if (tag == "?ISFILE")
        return 1;
    if (tag == "?ISINDEX" || tag == "?EDIT")
        return 0;
    if (tag == "?ISWRITE")
        return area_can_write(v.area) ? 1 : 0;
    if (tag == "?ISNEW")
        return is_new(v) ? 1 : 0;
    if (tag == "MESSAGE") {
        message_file(v);
    } else if (tag == "A_DOWNLOAD") {
        download_link(v);
    } else if (tag == "FORM_GOTO") {
        view_form(v, "read,g", v.n);
    } else if (tag == "A_WRITE") {
        view_link(v, "write,w", v.n);
    } else if (tag == "FORM_WRITE") {
        view_form(v, "post,p", v.n);
    } else if (tag == "F_TITLE") {
        INDEX rec;
        std::array<char, 64> re{};
        // If the file cannot be read, re stays empty and the input field is written without a
        // title.
        if (read_file(v, rec))
            re_subject(re, pl_file_name(rec), false);
        view_title_input(v.width, field_view(re), true);
    } else if (tag == "A_PREVIOUS") {
        // From the first file there is nothing earlier, so the link leads to the index; A_NEXT
        // does the same at the last file.
        view_link(v, v.n > v.first ? "read,r" : "read,i", v.n > v.first ? v.n - 1 : v.n);
    } else if (tag == "A_NEXT") {
        if (v.n < v.last)
            view_link(v, "read,r", v.n + 1);
        else
            view_link_end_index(v);
    } else if (tag == "A_RETURN") {
        view_link(v, "read,r", v.n);
    } else if (tag == "A_INDEX") {
        view_link(v, "read,i", v.n);
    } else if (tag == "A_NEXTNEW") {
        view_link(v, "read,n", v.n);
    } else if (tag == "A_ALLNEW") {
        view_link(v, "read,a", v.n);
    } else {
        return WWW_UNKNOWN;
    }
    return 0;
}

int32_t next_new(const View& v)
{
    // Mark 20 of 40 gives 21; with everything read, mark 40, the result stays at 40 instead of
    // naming a file that does not exist.
    return std::min(pl_mark(v.area) + 1, v.last);
}

int mode_index(const View& v, std::string_view tag)
{
    if (tag == "?ISINDEX")
        return 1;
    if (tag == "?ISFILE")
        return 0;
    if (tag == "?ISWRITE")
        return area_can_write(v.area) ? 1 : 0;
    if (tag == "?ISNEW")
        return is_new(v) ? 1 : 0;
    if (tag == "MESSAGE") {
        message_index(v);
    } else if (tag == "FORM_GOTO") {
        view_form(v, "read,g", 0);
    } else if (tag == "A_WRITE") {
        view_link(v, "write,w", 0);
    } else if (tag == "A_PREVIOUS") {
        // With 20 lines and 100 files, an index at 60 goes back to 40. An index at the last
        // number, 100, goes back two pages to 60. The result never falls below the first file.
        view_link(v, "read,i", std::max(v.n - (v.n == v.last ? 2 * v.lines : v.lines), v.first));
    } else if (tag == "A_NEXT") {
        int32_t n = v.n;
        if (v.n < v.last) {
            n = v.n + v.lines;
            // Keeps the last page full. With 20 lines and 100 files, 60 leads to 80, but 70 would
            // lead to 90 and a half-empty page, so it becomes 100 - 20 + 2 = 82: 19 files and the
            // end line.
            if (n + v.lines - 1 > v.last)
                n = std::max(v.last - v.lines + 2, v.first);
        }
        view_link(v, "read,i", n);
    } else if (tag == "A_INDEX") {
        view_link(v, "read,i", v.n);
    } else if (tag == "A_NEXTNEW") {
        // Names the new file itself with mode r; mode n would step one further.
        view_link(v, "read,r", next_new(v));
    } else if (tag == "A_ALLNEW") {
        view_link(v, "read,a", pl_mark(v.area));
    } else {
        return WWW_UNKNOWN;
    }
    return 0;
}

// This mode does not answer ?ISFILE, because pl_www has already returned 0 for it.
int mode_all_new(const View& v, std::string_view tag)
{
    if (tag == "?ISINDEX")
        return 0;
    if (tag == "?ISWRITE")
        return area_can_write(v.area) ? 1 : 0;
    if (tag == "?ISNEW")
        return is_new(v) ? 1 : 0;
    if (tag == "MESSAGE") {
        message_all_new(v);
    } else if (tag == "FORM_GOTO") {
        view_form(v, "read,g", 0);
    } else if (tag == "A_WRITE") {
        view_link(v, "write,w", 0);
    } else if (tag == "A_PREVIOUS" || tag == "A_INDEX") {
        view_link_end_index(v);
    } else if (tag == "A_NEXT") {
        www_link(v.conn, v.area, "read,i,$d");
    } else if (tag == "A_NEXTNEW") {
        view_link(v, "read,n", v.first);
    } else if (tag == "A_ALLNEW") {
        view_link(v, "read,a", pl_mark(v.area));
    } else {
        return WWW_UNKNOWN;
    }
    return 0;
}

int mode_write(const View& v, std::string_view tag)
{
    if (tag == "A_RETURN") {
        // The number is the file the form was opened from; the index pages pass 0, which leads
        // back to the index.
        if (v.n >= 1)
            view_link(v, "read,r", v.n);
        else
            view_link_end_index(v);
    } else if (tag == "?EDIT") {
        return 0;
    } else if (tag == "?ISWRITE") {
        return area_can_write(v.area) ? 1 : 0;
    } else if (tag == "F_TITLE") {
        view_title_input(v.width, {}, false);
    } else if (tag == "MESSAGE") {
        // The text field is withheld from those without the right to write, whatever the page
        // around it shows.
        if (!area_can_write(v.area)) {
            www_put_msg("denied");
            return 0;
        }
        term_rawputs(str_format("<TEXTAREA NAME=\"text\" ROWS=%d COLS=%d>", v.lines, v.width));
        term_rawputs("</TEXTAREA>");
    } else if (tag == "FORM_WRITE") {
        view_form(v, "post,p", v.n);
    } else {
        return WWW_UNKNOWN;
    }
    return 0;
}

// A text posted to a pool has no file body to go with it: it is refused.
int mode_post(const View& v, std::string_view tag)
{
    if (tag == "?ISINDEX")
        return 1;
    if (tag == "A_RETURN") {
        view_link(v, "read,r", v.n);
        return 0;
    }
    if (tag == "MESSAGE") {
        www_put_msg(area_can_write(v.area) ? "failed" : "denied");
        return 0;
    }
    return WWW_UNKNOWN;
}

bool mode_needs_parameter(char mode)
{
    return mode != '\0' && std::string_view("wprngia").find(mode) != std::string_view::npos;
}

std::string download_path(const BDATA* area, const INDEX& rec)
{
    // The download verb can be asked for any area, so kind and visibility are tested here again
    // and do not depend on a link having been shown. An empty path means there is no file to give.
    if (area == nullptr || area->kind != AREA_POOL || !pl_visible(area, rec))
        return {};
    return pl_path(area, rec.number);
}

} // namespace

// Opens the request, reads the mode and number into a View and lets view_page choose the function
// for that mode. Commands outside these modes and tags left unanswered go to www_bbs_command.
int pl_www(WWWCONN* conn, BDATA* pool, const char* tag, const char* arg)
{
    std::string_view a;
    if (int r = 0; !www_slot_open(conn, pool, tag, arg, a, r))
        return r;
    const std::string_view name(tag);
    View v;
    std::string_view param;
    const bool have = view_open(v, conn, pool, a, param);
    if (!mode_needs_parameter(v.mode))
        return www_bbs_command(conn, pool, tag, arg);
    // The site's pages offer the download link where one file is shown.
    if (name == "?ISFILE" && (!have || std::string_view("rng").find(v.mode) == std::string_view::npos))
        return 0;
    // Without a usable view, MESSAGE alone reports the failure; other tags get their default, so
    // the rest of the page still appears.
    if (!have) {
        if (name == "MESSAGE") {
            www_put_msg("failed");
            return 0;
        }
        return www_bbs_command(conn, pool, tag, arg);
    }
    static constexpr ViewPages pages{"rng", resolve_file, mode_file, mode_index, mode_all_new, mode_write, mode_post};
    const int r = view_page(v, param, name, pages);
    if (r != WWW_UNKNOWN)
        return r;
    return www_bbs_command(conn, pool, tag, arg);
}

void pl_web_install()
{
    // Until this hook is set, the download verb cannot get a pool file's path from here;
    // pools_install sets it along with the slots.
    www_download_path = download_path;
}

} // namespace kavo
