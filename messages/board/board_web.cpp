// The web view of plain boards.
#include "messages/board/board_web.h"

#include "areas/tree/access.h"
#include "areas/web/web_requests.h"
#include "areas/web/www_tags.h"
#include "core/base/config.h"
#include "core/base/task.h"
#include "core/base/time_format.h"
#include "core/editor/editor_work.h"
#include "core/editor/line_editor.h"
#include "core/files/cmdlog.h"
#include "core/files/error.h"
#include "core/files/file_access.h"
#include "core/files/index_file.h"
#include "core/term/message_text.h"
#include "core/term/questions.h"
#include "core/term/term_output.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "core/web/form_fields.h"
#include "core/web/http_server.h"
#include "core/web/web_page.h"
#include "messages/board/board_area.h"
#include "messages/board/board_article.h"
#include "messages/frame/area_view.h"
#include "messages/frame/area_web_frame.h"

#include <algorithm>
#include <array>
#include <string>

namespace kavo {

namespace {

using View = AreaView;

// A link that leads nowhere (an anchor without a target), so that the
// template's closing tag still has its opening one.
void link_none()
{
    term_rawputs("<A>");
}

bool is_new(const View& v)
{
    return v.area->last_write >= bd_mark(v.area);
}

// Modes r, n, f and g: the article shown, or the index page instead.
void resolve_article(View& v, std::string_view param)
{
    v.n = view_number(param);
    if (v.mode == 'g') {
        view_goto_page(v);
        return;
    }
    if ((!param.empty() && param.front() == 'i') || v.n == 0) {
        view_index_from_end(v);
        return;
    }
    if ((!param.empty() && param.front() == '$') || v.n < v.first || v.n > v.last)
        v.n = v.last;
    if (v.n <= 0) { // an empty board: its index page
        view_index_from_end(v);
        return;
    }
    if (v.mode == 'n') {
        ++v.n;
        if (v.n > v.last) {
            bd_set_mark(v.area, cur_task->web_area_time);
            view_index_from_end(v);
        }
    }
}

// The article text as HTML (mode 1) or quoted (mode -1), line by line,
// written to the page at once.
int show_text(BDATA* b, const INDEX& rec, int mode)
{
    std::string text;
    if (www_read_text(www_current_conn(), b, rec, text) != 0)
        return 1;
    view_put_text(text, mode, true);
    return 0;
}

void show_header(BDATA* b, const INDEX& rec)
{
    HtmlEscapedOutput esc;
    bd_show_header(b, rec, 0);
}

bool readable(const View& v, const INDEX& rec)
{
    return rec.deleted == 0 || area_is_sigop(v.area);
}

// ---- what the shared pages take from boards ----

void index_text(const View& v, const INDEX& rec)
{
    HtmlEscapedOutput esc;
    term_puts(bd_list_text(rec, rec.time > bd_mark(v.area), v.width));
}

void show_article(const View& v, const INDEX& rec)
{
    show_header(v.area, rec);
    show_text(v.area, rec, 1);
}

// ---- the tags of the article page ----

int article_message(const View& v, std::string_view)
{
    if (!area_can_read(v.area)) {
        www_put_msg("denied");
        return 0;
    }
    INDEX rec;
    if (v.bad || view_record(v, v.n, rec) != 0 || !readable(v, rec)) {
        www_put_msg("failed");
        return 0;
    }
    if (v.mode == 'f') {
        view_text_field_open(v);
        const uint32_t when = rec.origin_host != 0 ? rec.orig_time() : rec.time;
        {
            HtmlEscapedOutput esc;
            const std::string date(time_format(when, 5));
            term_printf(www_msg("follow_header"), date, bd_author_address(rec), field_view(rec.author_handle),
                        field_view(v.area->name));
        }
        show_text(v.area, rec, -1);
        view_signature();
        term_rawputs("</TEXTAREA>");
        return 0;
    }
    show_article(v, rec);
    return 0;
}

int article_title(const View& v, std::string_view)
{
    INDEX rec;
    std::array<char, 64> re{};
    if (!v.bad && view_record(v, v.n, rec) == 0 && readable(v, rec))
        re_subject(re, field_view(rec.title), false);
    view_title_input(v.width, field_view(re), re[0] != '\0');
    return 0;
}

constexpr std::array article_tags{ViewTag{"MESSAGE", article_message}, ViewTag{"A_FOLLOW", view_link_at, "write,f"},
                                  ViewTag{"F_TITLE", article_title}};

// ---- the tags of the index and all-new pages ----

// The first article new to the caller (the first when none is).
int32_t first_new(const View& v)
{
    const int32_t f = bd_first_new(v.area, bd_mark(v.area), v.conn != nullptr ? &v.conn->index_reads : nullptr);
    return f < 0 ? v.first : f;
}

int index_previous(const View& v, std::string_view)
{
    if (v.n > v.first)
        view_link(v, "read,i", std::max(v.n - (v.n == v.last ? 2 * v.lines : v.lines), v.first));
    else
        link_none();
    return 0;
}

int index_next(const View& v, std::string_view)
{
    if (v.n < v.last) {
        int32_t n = v.n + v.lines;
        if (n + v.lines - 2 > v.last)
            n = std::max(v.last - v.lines + 2, v.first);
        view_link(v, "read,i", n);
    } else {
        link_none();
    }
    return 0;
}

// No follow-up from an index page, nothing to answer on the all-new page.
constexpr std::array index_tags{ViewTag{"A_FOLLOW", view_none}, ViewTag{"A_PREVIOUS", index_previous},
                                ViewTag{"A_NEXT", index_next}};
constexpr std::array all_new_tags{ViewTag{"A_FOLLOW", view_none}, ViewTag{"A_NEXT", view_link_to, "read,i,$"}};

// ---- the write form and the post ----

// The post of a new article or a follow-up.
int post_message(const View& v, std::string_view)
{
    if (!area_can_write(v.area)) {
        www_put_msg("denied");
        return 0;
    }
    std::array<char, 64> title{};
    if (v.conn == nullptr ||
        www_getparam(v.conn->bodyfile, "title", title.data(), static_cast<int>(title.size())) != 0) {
        www_put_msg("failed");
        return 0;
    }
    // The form's lines go through the editor's work file, so the stored
    // text gets the same shape as a terminal post (its empty first line).
    editwork::table(*cur_task);
    if (www_getparam(v.conn->bodyfile, "text", nullptr, std::max(sys_def.edit_size, 2)) != 0) {
        www_put_msg("failed");
        return 0;
    }
    std::string text;
    if (cur_task->edit_count > 0)
        copy_editor_text(text, 1);
    if (text.size() > static_cast<std::size_t>(std::max(sys_def.edit_size, 0)))
        text.resize(static_cast<std::size_t>(std::max(sys_def.edit_size, 0)));
    bool blank = true;
    for (char c : text)
        if (c != '\n' && c != ' ' && c != '\t')
            blank = false;
    if (blank) {
        www_put_msg("editor_nomsg");
        return 0;
    }
    INDEX rec;
    field_set(rec.title, title.data());
    cmdlog_event(CMD_WRITE_MESSAGE, field_view(v.area->name), title.data());
    const int rc = bd_store_text(v.area, rec, text);
    www_put_msg(rc == store_done ? "writesuccess" : rc == store_write_failed ? "diskfull" : "failed");
    return 0;
}

constexpr std::array post_tags{ViewTag{"MESSAGE", post_message}};

// The tags of the view that answer nothing when the mode has no parameter.
constexpr std::array<std::string_view, 16> view_tags{
    "MESSAGE", "A_RETURN", "F_TITLE",   "FORM_WRITE", "FORM_GOTO", "A_WRITE", "A_FOLLOW", "A_PREVIOUS",
    "A_NEXT",  "A_INDEX",  "A_NEXTNEW", "A_ALLNEW",   "?EDIT",     "?ISWRITE", "?ISINDEX", "?ISNEW"};

constexpr WebKind board_kind{.tag_is = www_tag_is, .is_new = is_new, .record_link = view_record_link,
                             .index_text = index_text, .visible = readable, .show = show_article,
                             .next_new = first_new, .all_new_from = first_new, .signs = true, .modes = "wprnfgia",
                             .quiet = view_tags,
                             .pages = {"rnfg", resolve_article, article_tags, index_tags, all_new_tags, {}, post_tags}};

} // namespace

int bd_www(WWWCONN* conn, BDATA* board, const char* tag, const char* arg)
{
    if (tag != nullptr && board != nullptr && cur_task != nullptr && www_tag_is(tag, "?ISMNOTES"))
        return 0;
    return view_slot(conn, board, tag, arg, board_kind);
}

void install_web()
{
    www_plain_board_handler = bd_www;
}

} // namespace kavo
