// The web view of plain boards.
#include "messages/board_web.h"

#include "areas/tree/access.h"
#include "areas/users/user_file.h"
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
#include "core/files/paths.h"
#include "core/term/message_text.h"
#include "core/term/questions.h"
#include "core/term/term_output.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "core/web/form_fields.h"
#include "core/web/http_server.h"
#include "core/web/web_page.h"
#include "messages/area_view.h"
#include "messages/board_area.h"
#include "messages/board_article.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <string>

namespace kavo {

namespace {

using View = AreaView;

// Works on ASCII letters alone, whose capitals lie 32 below ('a' 97 gives 'A' 65). Every other
// character, '?' and '_' included, passes unchanged.
char upper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

// Folds name but not want, so want must be given in capitals: the tag "message" matches "MESSAGE",
// while a small letter in want would match nothing.
bool tag_is(std::string_view name, std::string_view want)
{
    if (name.size() != want.size())
        return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (upper(name[i]) != want[i])
            return false;
    return true;
}

// A link that leads nowhere (an anchor without a target), so that the
// template's closing tag still has its opening one.
void link_none()
{
    term_rawputs("<A>");
}

// A write at exactly the caller's mark counts as new here, whereas message_index flags an article
// only when its time is past the mark.
bool is_new(const View& v)
{
    return v.area->last_write >= bd_mark(v.area);
}

// Modes r, n, f and g: the article shown, or the index page instead.
void resolve_article(View& v, std::string_view param)
{
    v.n = view_number(param);
    if (v.mode == 'g') {
        // The form decides; the URL's number (0 on an index page) does not.
        if (!view_resolve_goto(v))
            v.bad = true;
        // A goto that leaves mode g without a positive number gets an index page. A failed one
        // also has bad set, which makes message_article answer "failed".
        if (v.mode == 'g' && v.n <= 0)
            view_index_from_end(v);
        return;
    }
    // Must come before the clamp below, which would otherwise turn a number 0 on a board starting
    // at 1 into the last article.
    if ((!param.empty() && param.front() == 'i') || v.n == 0) {
        view_index_from_end(v);
        return;
    }
    // On a board holding 5 to 40, "$", 3 and 99 all give 40.
    if ((!param.empty() && param.front() == '$') || v.n < v.first || v.n > v.last)
        v.n = v.last;
    if (v.n <= 0) { // an empty board: its index page
        view_index_from_end(v);
        return;
    }
    // The step comes after the clamp, so from article 40 of 5 to 40 it gives 41, past the end. The
    // caller has then read everything: the mark moves to the task's web_area_time and an index
    // page is shown.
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
    // A text that cannot be read returns 1 before anything is written.
    if (idx_read_text(b, rec, text) != 0)
        return 1;
    std::string html;
    // A quarter more than the text leaves room for markup; the string still grows if that is too
    // little.
    html.reserve(text.size() + text.size() / 4);
    std::string line;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        // end lies past the newline, so line keeps it. A last line without one ends at the text's
        // size, which also ends the loop.
        std::size_t end = nl == std::string::npos ? text.size() : nl + 1;
        line.assign(text, pos, end - pos);
        // Turns CR LF into a bare newline: "ab\r\n" has size 4, and the character at 2 goes. A CR
        // with no newline after it stays.
        if (line.size() >= 2 && line[line.size() - 2] == '\r')
            line.erase(line.size() - 2, 1);
        // Gives a last line that lacks its newline one, so html_linkify_append gets whole lines
        // only.
        if (line.empty() || line.back() != '\n')
            line.push_back('\n');
        html_linkify_append(html, line, mode);
        pos = end;
    }
    term_rawputs(html);
    return 0;
}

// The escaping lasts as long as esc lives, that is to the end of this function. The HTML that
// show_text writes afterwards must go out raw.
void show_header(BDATA* b, const INDEX& rec)
{
    HtmlEscapedOutput esc;
    bd_show_header(b, rec, 0);
}

// The caller's signature into a form field.
void show_signature()
{
    TASK& t = *cur_task;
    // Each early return here leaves the form field without a signature and reports nothing, so the
    // form still works.
    if (!t.user.autosignature)
        return;
    const BDATA* users = user_area();
    if (users == nullptr)
        return;
    // The serial is padded to four digits: 7 reads sign0007.txt in the user area's directory.
    const std::string path(
        make_path(field_view(users->directory), str_format("sign%04d.txt", static_cast<int>(t.user.serial))));
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The max keeps a negative edit_size from becoming a huge unsigned limit; it counts as 0 and
    // empties the text.
    if (text.size() > static_cast<std::size_t>(std::max(sys_def.edit_size, 0)))
        text.resize(static_cast<std::size_t>(std::max(sys_def.edit_size, 0)));
    html_puts(text);
}

// The caller must write the closing tag after the field's content. The field name "text" is the
// one message_post asks for, so the two must change together.
void textarea_open(const View& v)
{
    term_rawputs(str_format("<TEXTAREA NAME=\"text\" ROWS=%d COLS=%d>", v.lines, v.width));
}

// ---- MESSAGE of each mode ----

void message_index(const View& v)
{
    // Access is tested here, before any record is read, and not in the tag tables, so each MESSAGE
    // function needs a test of its own.
    if (!area_can_read(v.area)) {
        www_put_msg("denied");
        return;
    }
    int shown = 0;
    int32_t n = v.n;
    // Only articles shown count towards the page. With 20 lines and two deleted records on the
    // way, the walk covers 22 numbers.
    for (; n <= v.last && shown < v.lines; ++n) {
        INDEX rec;
        // A record that cannot be read ends the page at once, without the end line.
        if (view_record(v, n, rec) != 0)
            return;
        if (rec.deleted != 0)
            continue;
        view_link(v, "read,r", n);
        {
            // The inner block ends the escaping before the closing tag is written, which would
            // otherwise appear as text.
            HtmlEscapedOutput esc;
            term_puts(bd_list_text(rec, rec.time > bd_mark(v.area), v.width));
        }
        term_rawputs("</A>");
        ++shown;
    }
    // A page that filled up early leaves n at or below last. Only a walk through the last number
    // gets here with n past it, such as 41 on a board ending at 40.
    if (n > v.last)
        term_rawputs("** End **\n");
}

// Serves both the article page and, in mode f, the prefilled text field of a follow-up.
void message_article(const View& v)
{
    if (!area_can_read(v.area)) {
        www_put_msg("denied");
        return;
    }
    INDEX rec;
    // The order matters: bad is tested before the record is read, and rec.deleted only after a
    // successful read. A deleted article is shown to the area's sigop alone.
    if (v.bad || view_record(v, v.n, rec) != 0 || (rec.deleted != 0 && !area_is_sigop(v.area))) {
        www_put_msg("failed");
        return;
    }
    if (v.mode == 'f') {
        textarea_open(v);
        // An article with an origin host is dated by orig_time, a local one by its record time.
        const uint32_t when = rec.origin_host != 0 ? rec.orig_time() : rec.time;
        {
            HtmlEscapedOutput esc;
            const std::string date(time_format(when, 5));
            term_printf(www_msg("follow_header"), date, bd_author_address(rec), field_view(rec.author_handle),
                        field_view(v.area->name));
        }
        // The result is not used: when the text cannot be read, the form still holds the header
        // line and the signature.
        show_text(v.area, rec, -1);
        show_signature();
        term_rawputs("</TEXTAREA>");
        return;
    }
    show_header(v.area, rec);
    show_text(v.area, rec, 1);
}

// Walks from v.n to the last article with no page limit. The starting number comes from the link,
// and the caller's mark is read but not moved here.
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
    // Puts the rule between articles only; a skipped deleted record does not clear the flag, so no
    // rule precedes the first article shown.
    bool first_one = true;
    for (int32_t n = v.n; n <= v.last; ++n) {
        INDEX rec;
        if (view_record(v, n, rec) != 0)
            return;
        if (rec.deleted != 0 && !area_is_sigop(v.area))
            continue;
        if (!first_one)
            term_rawputs("<HR>");
        first_one = false;
        view_link(v, "read,r", n);
        term_rawputs("GOTO</A>\n");
        show_header(v.area, rec);
        show_text(v.area, rec, 1);
    }
}

// Asks for write access only; read access is not tested for this form.
void message_write_form(const View& v)
{
    if (!area_can_write(v.area)) {
        www_put_msg("denied");
        return;
    }
    textarea_open(v);
    show_signature();
    term_rawputs("</TEXTAREA>");
}

// The post of a new article or a follow-up.
void message_post(const View& v)
{
    if (!area_can_write(v.area)) {
        www_put_msg("denied");
        return;
    }
    std::array<char, 64> title{};
    // conn is tested first because bodyfile is read through it.
    if (v.conn == nullptr ||
        www_getparam(v.conn->bodyfile, "title", title.data(), static_cast<int>(title.size())) != 0) {
        www_put_msg("failed");
        return;
    }
    // The form's lines go through the editor's work file, so the stored
    // text gets the same shape as a terminal post (its empty first line).
    editwork::table(*cur_task);
    // With no buffer given, the field's lines go to the work file set up just above, so that call
    // must come first. The limit passed is at least 2, even when edit_size is smaller.
    if (www_getparam(v.conn->bodyfile, "text", nullptr, std::max(sys_def.edit_size, 2)) != 0) {
        www_put_msg("failed");
        return;
    }
    std::string text;
    // With no lines in the editor the text stays empty, and the blank test below turns it away.
    if (cur_task->edit_count > 0)
        copy_editor_text(text, 1);
    // Cuts what is stored to edit_size characters; a negative setting counts as 0.
    if (text.size() > static_cast<std::size_t>(std::max(sys_def.edit_size, 0)))
        text.resize(static_cast<std::size_t>(std::max(sys_def.edit_size, 0)));
    // Newlines, spaces and tabs alone make a blank text. An empty one never enters the loop and
    // stays blank, so it is not stored either.
    bool blank = true;
    for (char c : text)
        if (c != '\n' && c != ' ' && c != '\t')
            blank = false;
    if (blank) {
        www_put_msg("editor_nomsg");
        return;
    }
    INDEX rec;
    field_set(rec.title, title.data());
    // Logged before the store, so an attempt that then fails is in the log as well.
    cmdlog_event(CMD_WRITE_MESSAGE, field_view(v.area->name), title.data());
    const int rc = bd_store_text(v.area, rec, text);
    www_put_msg(rc == store_done ? "writesuccess" : rc == store_write_failed ? "diskfull" : "failed");
}

// ---- the tables of the modes ----

int mode_write(const View& v, std::string_view tag)
{
    // v.n is the article the form was opened from. Links from an index page pass 0, and then the
    // way back is the index at the end.
    if (tag_is(tag, "A_RETURN")) {
        if (v.n >= 1)
            view_link(v, "read,r", v.n);
        else
            view_link_end_index(v);
    } else if (tag_is(tag, "?EDIT")) {
        return 0;
    } else if (tag_is(tag, "?ISWRITE")) {
        return area_can_write(v.area) ? 1 : 0;
    } else if (tag_is(tag, "F_TITLE")) {
        view_title_input(v.width, {}, false);
    } else if (tag_is(tag, "MESSAGE")) {
        message_write_form(v);
    } else if (tag_is(tag, "FORM_WRITE")) {
        // Hands v.n on to the post page, whose A_RETURN needs it to find the way back.
        view_form(v, "post,p", v.n);
    } else {
        // Not an error: bd_www passes a tag left unknown here on to www_bbs_command.
        return WWW_UNKNOWN;
    }
    return 0;
}

// The article is stored while the MESSAGE tag is answered, not when the page is opened. ISINDEX
// answers 1 although no list is shown.
int mode_post(const View& v, std::string_view tag)
{
    if (tag_is(tag, "?ISINDEX"))
        return 1;
    if (tag_is(tag, "A_RETURN")) {
        // After a post begun on an index page v.n is 0, which resolve_article turns into an index
        // page again.
        view_link(v, "read,r", v.n);
        return 0;
    }
    if (tag_is(tag, "MESSAGE")) {
        message_post(v);
        return 0;
    }
    return WWW_UNKNOWN;
}

// Answers for an article page and for the follow-up form, so it holds both the moving links and
// the form's tags.
int mode_article(const View& v, std::string_view tag)
{
    if (tag_is(tag, "?ISINDEX") || tag_is(tag, "?EDIT"))
        return 0;
    if (tag_is(tag, "?ISWRITE"))
        return area_can_write(v.area) ? 1 : 0;
    if (tag_is(tag, "?ISNEW"))
        return is_new(v) ? 1 : 0;
    if (tag_is(tag, "MESSAGE")) {
        message_article(v);
    } else if (tag_is(tag, "FORM_GOTO")) {
        view_form(v, "read,g", v.n);
    } else if (tag_is(tag, "A_WRITE")) {
        view_link(v, "write,w", v.n);
    } else if (tag_is(tag, "A_FOLLOW")) {
        view_link(v, "write,f", v.n);
    } else if (tag_is(tag, "FORM_WRITE")) {
        view_form(v, "post,p", v.n);
    } else if (tag_is(tag, "F_TITLE")) {
        INDEX rec;
        std::array<char, 64> re{};
        // The reply subject is made only from an article this caller may see, by the same test as
        // in message_article. Otherwise re stays empty and the title field starts blank.
        if (!v.bad && view_record(v, v.n, rec) == 0 && (rec.deleted == 0 || area_is_sigop(v.area)))
            re_subject(re, field_view(rec.title), false);
        view_title_input(v.width, field_view(re), re[0] != '\0');
    } else if (tag_is(tag, "A_PREVIOUS")) {
        // At the first article there is nothing before it, so the link leads to an index page;
        // A_NEXT does likewise at the last one.
        if (v.n > v.first)
            view_link(v, "read,r", v.n - 1);
        else
            view_link(v, "read,i", v.n);
    } else if (tag_is(tag, "A_NEXT")) {
        if (v.n < v.last)
            view_link(v, "read,r", v.n + 1);
        else
            view_link_end_index(v);
    } else if (tag_is(tag, "A_RETURN")) {
        view_link(v, "read,r", v.n);
    } else if (tag_is(tag, "A_INDEX")) {
        view_link(v, "read,i", v.n);
    } else if (tag_is(tag, "A_NEXTNEW")) {
        // Passes the current number, since resolve_article adds one in mode n: from 12 the link
        // opens 13.
        view_link(v, "read,n", v.n);
    } else if (tag_is(tag, "A_ALLNEW")) {
        view_link(v, "read,a", v.n);
    } else {
        return WWW_UNKNOWN;
    }
    return 0;
}

// A negative result from bd_first_new falls back to the board's first article, so the links built
// on this get a usable number. The read counter is passed only when there is a connection.
int32_t first_new(const View& v)
{
    const int32_t f = bd_first_new(v.area, bd_mark(v.area), v.conn != nullptr ? &v.conn->index_reads : nullptr);
    return f < 0 ? v.first : f;
}

int mode_index(const View& v, std::string_view tag)
{
    if (tag_is(tag, "?ISINDEX"))
        return 1;
    if (tag_is(tag, "?ISWRITE"))
        return area_can_write(v.area) ? 1 : 0;
    if (tag_is(tag, "?ISNEW"))
        return is_new(v) ? 1 : 0;
    if (tag_is(tag, "MESSAGE")) {
        message_index(v);
    } else if (tag_is(tag, "FORM_GOTO")) {
        view_form(v, "read,g", 0);
    } else if (tag_is(tag, "A_WRITE")) {
        view_link(v, "write,w", 0);
    } else if (tag_is(tag, "A_FOLLOW")) {
        // no follow-up from an index page
    } else if (tag_is(tag, "A_PREVIOUS")) {
        // Goes back one page, or two when standing on the last number, but not below the first.
        // With 20 lines and a last article 100, 60 leads to 40 and 100 leads to 60.
        if (v.n > v.first)
            view_link(v, "read,i", std::max(v.n - (v.n == v.last ? 2 * v.lines : v.lines), v.first));
        else
            link_none();
    } else if (tag_is(tag, "A_NEXT")) {
        if (v.n < v.last) {
            int32_t n = v.n + v.lines;
            // Near the end the page is moved so that the end line still fits. With 20 lines and
            // last 100, 75 gives 95, which becomes 82: 19 articles and the end line. From 60 it
            // stays 80. The max covers boards shorter than a page.
            if (n + v.lines - 2 > v.last)
                n = std::max(v.last - v.lines + 2, v.first);
            view_link(v, "read,i", n);
        } else {
            link_none();
        }
    } else if (tag_is(tag, "A_INDEX")) {
        view_link(v, "read,i", v.n);
    } else if (tag_is(tag, "A_NEXTNEW")) {
        // Uses mode r, not n: with 31 as the first new article, mode n would step past it to 32.
        view_link(v, "read,r", first_new(v));
    } else if (tag_is(tag, "A_ALLNEW")) {
        view_link(v, "read,a", first_new(v));
    } else {
        return WWW_UNKNOWN;
    }
    return 0;
}

// This page has no position of its own to move from, so previous, index and next all lead to the
// index at the end.
int mode_all_new(const View& v, std::string_view tag)
{
    if (tag_is(tag, "?ISINDEX"))
        return 0;
    if (tag_is(tag, "?ISWRITE"))
        return area_can_write(v.area) ? 1 : 0;
    if (tag_is(tag, "?ISNEW"))
        return is_new(v) ? 1 : 0;
    if (tag_is(tag, "MESSAGE")) {
        message_all_new(v);
    } else if (tag_is(tag, "FORM_GOTO")) {
        view_form(v, "read,g", 0);
    } else if (tag_is(tag, "A_WRITE")) {
        view_link(v, "write,w", 0);
    } else if (tag_is(tag, "A_FOLLOW")) {
        // nothing to answer on this page
    } else if (tag_is(tag, "A_PREVIOUS") || tag_is(tag, "A_INDEX") || tag_is(tag, "A_NEXT")) {
        view_link_end_index(v);
    } else if (tag_is(tag, "A_NEXTNEW")) {
        view_link(v, "read,n", v.first);
    } else if (tag_is(tag, "A_ALLNEW")) {
        view_link(v, "read,a", first_new(v));
    } else {
        return WWW_UNKNOWN;
    }
    return 0;
}

// Must name each tag the mode tables answer. One left out would go to www_bbs_command when the
// mode's parameter is missing, instead of staying silent.
bool is_view_tag(std::string_view name)
{
    static constexpr std::array<std::string_view, 16> tags{
        "MESSAGE", "A_RETURN", "F_TITLE",   "FORM_WRITE", "FORM_GOTO", "A_WRITE", "A_FOLLOW", "A_PREVIOUS",
        "A_NEXT",  "A_INDEX",  "A_NEXTNEW", "A_ALLNEW",   "?EDIT",     "?ISWRITE", "?ISINDEX", "?ISNEW"};
    for (std::string_view t : tags)
        if (tag_is(name, t))
            return true;
    return false;
}

// These letters are the modes this view serves; bd_www gives any other mode to www_bbs_command, so
// a new mode needs its letter here.
bool mode_needs_parameter(char mode)
{
    return mode != '\0' && std::string_view("wprnfgia").find(mode) != std::string_view::npos;
}

} // namespace

int bd_www(WWWCONN* conn, BDATA* board, const char* tag, const char* arg)
{
    if (tag == nullptr || board == nullptr || cur_task == nullptr)
        return WWW_UNKNOWN;
    const std::string_view name(tag);
    // Answered before arg is looked at, so a template can ask it on pages without a command too.
    if (tag_is(name, "?ISMNOTES"))
        return 0;
    if (arg == nullptr)
        return www_bbs_command(conn, board, tag, arg);

    View v;
    std::string_view param;
    // v.mode is used even when this returns false, to tell a foreign mode from one of ours that
    // lacks its parameter.
    const bool have = view_open(v, conn, board, www_verb(arg), param);
    if (!mode_needs_parameter(v.mode))
        return www_bbs_command(conn, board, tag, arg);
    if (!have) {
        // A mode without its parameter: the page says failed once, the
        // view's other tags answer nothing.
        if (is_view_tag(name)) {
            if (tag_is(name, "MESSAGE"))
                www_put_msg("failed");
            return 0;
        }
        return www_bbs_command(conn, board, tag, arg);
    }
    static constexpr ViewPages pages{"rnfg", resolve_article, mode_article, mode_index,
                                     mode_all_new, mode_write, mode_post};
    // Any result but WWW_UNKNOWN is final, 0 included, so a table that answers a tag hides the
    // general answer to it.
    const int r = view_page(v, param, name, pages);
    if (r != WWW_UNKNOWN)
        return r;
    return www_bbs_command(conn, board, tag, arg);
}

// Plain board pages reach bd_www through this pointer, so it must be set before they are served.
void install_web()
{
    www_plain_board_handler = bd_www;
}

} // namespace kavo
