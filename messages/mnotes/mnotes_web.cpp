// The web view of mnotes boards.
#include "messages/mnotes/mnotes_web.h"

#include "areas/tree/access.h"
#include "areas/users/user_file.h"
#include "areas/web/web_requests.h"
#include "areas/web/www_tags.h"
#include "core/base/config.h"
#include "core/base/task.h"
#include "core/base/time_format.h"
#include "core/defs/definitions.h"
#include "core/editor/editor_work.h"
#include "core/editor/line_editor.h"
#include "core/files/cmdlog.h"
#include "core/files/locks.h"
#include "core/term/message_text.h"
#include "core/term/term_output.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "core/text/text_util.h"
#include "core/web/form_fields.h"
#include "core/web/http_server.h"
#include "core/web/web_page.h"
#include "messages/board/board_area.h"
#include "messages/board/board_article.h"
#include "messages/frame/area_view.h"
#include "messages/frame/area_web_frame.h"
#include "messages/mnotes/mnotes_file.h"
#include "messages/mnotes/mnotes_index.h"
#include "messages/mnotes/mnotes_reader.h"
#include "messages/mnotes/mnotes_writer.h"

#include <algorithm>
#include <array>
#include <string>

namespace kavo {

namespace {

// dispatch compares the position text with this limit for modes r, n, f, w and g before any
// parsing; a longer text is left unparsed and the view is marked bad.
constexpr std::size_t position_max = 79;

// One request as the view sees it: n the note, and besides the page
// request the position of the item.
struct View : AreaView {
    std::string_view pos; // the position text after "<mode>,"
    bool has_pos = false;
    int32_t m = 0;        // response (0 the note)
    INDEX note{};
    bool index_instead = false; // mode n with nothing new left: the last index page
};

// The view of a page's tag answer: every answer of this kind is given one.
const View& view_of(const AreaView& v)
{
    // The cast is unchecked. It holds because mn_www builds a View and hands that to dispatch; a
    // handler below that was given a plain AreaView would read past its end.
    return static_cast<const View&>(v);
}

uint32_t mark_of(const AreaView& v) { return bd_mark(v.area); }
// A last write at the very second of the mark counts as new: mark 100 and last_write 100 give
// true. resolve_next_new and message_all_new draw the line at the same place, so keep the three
// alike.
bool is_new(const AreaView& v) { return mark_of(v) <= v.area->last_write; }
bool sigop(const View& v) { return area_is_sigop(v.area) != 0; }

void link_nm(const AreaView& v, std::string_view verb, int32_t n, int32_t m)
{
    // Verb "read,r" with n 12 and m 3 gives the target "read,r,12.3", which parse_position takes
    // apart again on the next request. The anchor is left open: show_item writes the link's text
    // and the closing tag itself.
    www_link(v.conn, v.area, str_format("%s,%ld.%ld", verb, static_cast<long>(n), static_cast<long>(m)));
}
void form_nm(const View& v, std::string_view verb, int32_t n, int32_t m)
{
    www_form(v.conn, v.area, str_format("%s,%ld.%ld", verb, static_cast<long>(n), static_cast<long>(m)));
}

// ---- positions ----

// Note n, or the first note from n up the caller may see.
bool take_note(View& v, int32_t n)
{
    // A number outside first..last is taken as last, so 0 and a number past the end both open the
    // last note. On an empty board last can be below 1, which the next test catches.
    if (n < v.first || n > v.last)
        n = v.last;
    INDEX r;
    if (n < 1 || idx_skip_deleted(v.area, n, r, 1) != 0)
        return false;
    // The number comes from the record, not from n, because the skip may have landed on a later
    // note; n and note must name the same one. Where no note is found both stay as they were.
    v.n = r.number;
    v.note = r;
    return true;
}

void take_response(View& v, std::string_view text)
{
    // Needs v.note to be set already, since the count comes from it. With 5 responses, "3" gives
    // 3, "0" the note itself, and "$" or "9" give 5.
    const int32_t count = mn_res_count(v.note);
    if (!text.empty() && text.front() == '$') {
        v.m = count;
        return;
    }
    const long m = str_to_num(std::string(text));
    v.m = (m < 0 || m > count) ? count : static_cast<int32_t>(m);
}

// "N.M" (the dot optional where need_dot is false).
bool parse_position(View& v, bool need_dot)
{
    const std::size_t dot = v.pos.find('.');
    if (dot == std::string_view::npos && need_dot)
        return false;
    // The number is capped before it is narrowed, so one above INT32_MAX stays large and take_note
    // turns it into the last note instead of a wrapped value. Without a dot the substr takes the
    // whole text. The note has to be taken before the response, whose range depends on it.
    if (!take_note(v, static_cast<int32_t>(std::min<long>(str_to_num(std::string(v.pos.substr(0, dot))), INT32_MAX))))
        return false;
    v.m = 0;
    if (dot != std::string_view::npos)
        take_response(v, v.pos.substr(dot + 1));
    return true;
}

// "N.M" read as it stands (edit, post and delete): N must be readable.
bool exact_position(View& v, int32_t hi)
{
    // Unlike parse_position, nothing is moved to a neighbouring item here: a number that is out of
    // range or unreadable fails, so an edit or delete cannot end up on another note than the one
    // named.
    const std::size_t dot = v.pos.find('.');
    if (dot == std::string_view::npos)
        return false;
    const long n = str_to_num(std::string(v.pos.substr(0, dot)));
    const long m = str_to_num(std::string(v.pos.substr(dot + 1)));
    INDEX r;
    if (n < 1 || n > hi || idx_read(v.area, static_cast<int32_t>(n), r) != 0)
        return false;
    v.n = static_cast<int32_t>(n);
    // m is bounded to -1..MN_MAX_RES, not to this note's own count. dispatch compares it with that
    // count for mode e, and item_post_return brings it into range for its link.
    v.m = static_cast<int32_t>(std::clamp<long>(m, -1, MN_MAX_RES));
    v.note = r;
    return true;
}

// The posted "goto" answer: "note/response", or one part.
bool resolve_goto(View& v, bool on_index)
{
    std::array<char, 80> go{};
    if (v.conn == nullptr || www_getparam(v.conn->bodyfile, "goto", go.data(), static_cast<int>(go.size())) != 0)
        return false;
    // "5/3" is response 3 of note 5, "=/2" response 2 of the first note, "5/=" note 5 itself. A
    // single "7" means note 7 when posted from an index page, but response 7 of the current note
    // when posted from an item page.
    const std::string text(field_view(go));
    const std::size_t slash = text.find('/');
    const auto note_part = [&](std::string_view p) {
        const int32_t n = p == "=" ? v.first : static_cast<int32_t>(str_to_num(std::string(p)));
        return take_note(v, n);
    };
    if (slash != std::string::npos) {
        if (!note_part(std::string_view(text).substr(0, slash)))
            return false;
        const std::string_view r = std::string_view(text).substr(slash + 1);
        v.m = 0;
        if (r != "=")
            take_response(v, r);
        return true;
    }
    // The comma expression sets m to 0 after the note has been found and then yields true; when
    // the note is not found m is left alone.
    if (on_index)
        return note_part(text) && ((v.m = 0), true);
    // The note here is the one resolve_item took from the form's own position before calling, so
    // the answer needs to name no more than a response.
    v.m = 0;
    if (text != "=")
        take_response(v, text);
    return true;
}

void resolve_next_new(View& v)
{
    const uint32_t mark = mark_of(v);
    // New responses of the current note come before later notes. The search is skipped when the
    // board has had no write since the mark or the view already stands on the last response.
    if (v.area->last_write >= mark && v.m < mn_res_count(v.note)) {
        const int32_t k = mn_first_new(v.area, v.n, mn_res_count(v.note), mark);
        if (k >= 1 && k <= mn_res_count(v.note)) {
            // When the view is before the first new response it jumps there, otherwise it steps by
            // one. With 6 responses and the first new one at 4, m 2 leads to 4, and m 4 leads to
            // 5, not back to 4.
            v.m = (v.m > 0 && k <= v.m) ? v.m + 1 : k;
            return;
        }
    }
    INDEX r;
    const int32_t next = mnindex_next_unread(v.area, r, v.n + 1, mark, 1);
    if (next >= v.first && next <= v.last) {
        v.n = next;
        v.note = r;
        // A later note is opened at its own text even when just its responses are new; the next
        // request in mode n then finds the first new response from m 0.
        v.m = 0;
        return;
    }
    // Neither a response nor a note was left. dispatch sees this flag and answers with the last
    // index page, and index_is_new moves the mark.
    v.index_instead = true;
}

// ---- item output ----

// The item's text as the caller may see it. False when it cannot be read.
bool item_text(const View& v, int32_t m, RES* res, std::string& text)
{
    text.clear();
    // A shown length of 0 counts as success with an empty text, so a hidden item still gets its
    // header. False is kept for text that should be there but cannot be read. For the note itself
    // res is not filled.
    if (m == 0)
        return mn_shown_length(v.area, v.note) == 0 || www_read_text(v.conn, v.area, v.note, text) == 0;
    RES r;
    if (mn_get_res(v.area, v.n, m, r) != 0)
        return false;
    if (res != nullptr)
        *res = r;
    return mn_shown_length(v.area, r) == 0 || mn_read_res_text(v.area, r, text) == 0;
}

// Header and text of item m, "GOTO" link first when asked.
bool show_item(const View& v, int32_t m, bool goto_link)
{
    if (goto_link) {
        link_nm(v, "read,r", v.n, m);
        term_rawputs("GOTO</A>\n");
    }
    RES r;
    std::string text;
    // The text is read before the header is printed, so an unreadable item leaves no header
    // standing alone on the page.
    if (!item_text(v, m, &r, text))
        return false;
    const int rc = m == 0 ? mn_show_note(v.area, v.note, nullptr) : mn_show_res(v.area, v.note, r, nullptr);
    if (rc != 0)
        return false;
    view_put_text(text, 1, false);
    return true;
}

void message_item(const View& v)
{
    if (!area_can_read(v.area)) {
        www_put_msg("denied");
        return;
    }
    // Mode w opens a field for a new response and reads no item, so it is answered before the bad
    // test; the modes after it need a resolved item.
    if (v.mode == 'w') {
        view_text_field(v, true);
        return;
    }
    if (v.bad) {
        www_put_msg("failed");
        return;
    }
    if (v.mode != 'f') {
        if (!show_item(v, v.m, false))
            www_put_msg("failed");
        return;
    }
    RES r;
    std::string quoted;
    {
        // This read fills r and proves that the item can be read; the text itself is dropped at
        // the end of the block, as mn_quote_text is given the records and makes its own.
        std::string text;
        if (!item_text(v, v.m, &r, text)) {
            www_put_msg("failed");
            return;
        }
    }
    // The field is opened after the checks have passed, so a failure message does not land inside
    // the text area.
    view_text_field_open(v);
    const std::string q = mn_quote_text(v.area, v.note, v.m > 0 ? &r : nullptr);
    html_puts(q);
    view_signature();
    term_rawputs("</TEXTAREA>");
}

// ---- rights ----

// Why the caller may not delete (or edit) item m: a message key, or "".
std::string_view delete_refusal(const View& v, const INDEX& note, int32_t m, const RES* res)
{
    INDEX n = note;
    const bool op = sigop(v);
    if (m == 0) {
        // Ownership is tested first, then the responses: a note with responses is refused to a
        // sigop too. post_edit asks the same question, so such a note cannot be edited on the web
        // either.
        if (is_guest() || (!op && !mn_note_is_own(n)))
            return "bd_notyours";
        return n.res_count() > 0 ? "cantdel" : "";
    }
    if (is_guest() || !area_can_write(v.area))
        return "mn_notyours";
    // For a sigop the position of the response does not matter here. Code that replaces a
    // response, such as post_edit, has to test for the last one itself.
    if (op)
        return "";
    // Another caller may remove just the last response, and it must be their own: with 4
    // responses, number 4 and not 3. A note status below 0 refuses outright, and one above 0
    // refuses callers other than the note's author.
    if (n.note_status() < 0 || (n.note_status() > 0 && !mn_note_is_own(n)) || m != n.res_count() || res == nullptr ||
        !mn_is_own(*res))
        return "mn_notyours";
    return "";
}

// Decides whether the item page offers the delete form. The post is judged again by mn_www_delete,
// since the item may have changed by then.
bool may_delete_now(const View& v)
{
    if (is_guest() || !area_can_write(v.area))
        return false;
    if (sigop(v))
        return true;
    if (v.m == 0)
        return mn_res_count(v.note) == 0 && mn_note_is_own(v.note);
    RES r;
    // The order of the tests matters: mn_get_res fills r, and delete_refusal reads it.
    return v.m == mn_res_count(v.note) && mn_get_res(v.area, v.n, v.m, r) == 0 && delete_refusal(v, v.note, v.m, &r).empty();
}

bool may_write(const View& v)
{
    // Used both for the page's "?ISWRITE" and by post_response, so that the form offered and the
    // post accepted follow one rule.
    return mn_respond_refusal(v.area, v.note, true) == 0;
}

// ---- posts ----

// The posted text into the editor's work file and out as stored text.
bool posted_text(const View& v, std::string& text)
{
    // Has to run before the www_getparam below, which is given no buffer: the lines go into the
    // editor's work, and edit_count then tells whether there were any.
    editwork::table(*cur_task); // the line table the form's lines are entered in
    if (v.conn == nullptr || www_getparam(v.conn->bodyfile, "text", nullptr, std::max(sys_def.edit_size, 2)) != 0) {
        www_put_msg("failed");
        return false;
    }
    if (cur_task->edit_count == 0) {
        www_put_msg("editor_nomsg");
        return false;
    }
    copy_editor_text(text, 1);
    return !text.empty();
}

void post_note(const View& v)
{
    // The right is tested again at the post, because a request can arrive without the form having
    // been shown to this caller.
    if (!area_can_note(v.area)) {
        www_put_msg("denied");
        return;
    }
    std::array<char, 64> title{};
    if (v.conn == nullptr || www_getparam(v.conn->bodyfile, "title", title.data(), static_cast<int>(title.size())) != 0) {
        www_put_msg("failed");
        return;
    }
    std::array<char, 10> awo{};
    int8_t status = 0;
    // A ticked box without a VALUE is sent by browsers as "on", and an unticked one is not sent at
    // all, which leaves status 0. Or-ing with 0x20 lowers the letters, so "ON" counts too.
    // delete_refusal later reads a status above 0 as tying responses to the note's author.
    if (www_getparam(v.conn->bodyfile, "awo", awo.data(), static_cast<int>(awo.size())) == 0)
        status = (awo[0] | 0x20) == 'o' && (awo[1] | 0x20) == 'n' && awo[2] == '\0' ? 1 : 0;
    std::string text;
    if (!posted_text(v, text))
        return;
    INDEX rec;
    field_set(rec.title, field_view(title));
    rec.note_status() = status;
    // Logged before the store, so the log also holds attempts whose store failed.
    cmdlog_event(CMD_MAKE_NOTE, field_view(v.area->name), field_view(title));
    www_put_msg(bd_store_text(v.area, rec, text) == 0 ? "writesuccess" : "failed");
}

void post_response(const View& v)
{
    INDEX note = v.note;
    if (!may_write(v)) {
        www_put_msg("denied");
        return;
    }
    // Tested before the text is taken over, so a full note costs no work on the posted lines. The
    // count may reach MN_MAX_RES but a response beyond it is refused.
    if (note.res_count() >= MN_MAX_RES) {
        www_put_msg("mn_closed");
        return;
    }
    std::string text;
    if (!posted_text(v, text))
        return;
    cmdlog_event(CMD_WRITE_PAGE, field_view(v.area->name), field_view(note.title));
    www_put_msg(mn_store_res_text(v.area, note, text) == 0 ? "writesuccess" : "failed");
}

// The post of an edit form: the item is replaced only when it is still the
// one the form was made from (its time in the field "stamp").
void post_edit(const View& v)
{
    std::array<char, 16> stamp{};
    if (v.conn == nullptr || www_getparam(v.conn->bodyfile, "stamp", stamp.data(), static_cast<int>(stamp.size())) != 0) {
        www_put_msg("failed");
        return;
    }
    // edit_form writes the stamp as plain decimal, and a uint32_t has at most 10 digits, so it
    // fits the 16 bytes with its terminator. Text that is no number becomes 0.
    const uint32_t was = static_cast<uint32_t>(std::strtoul(stamp.data(), nullptr, 10));
    RES r;
    const bool is_res = v.m > 0;
    if (is_res && mn_get_res(v.area, v.n, v.m, r) != 0) {
        www_put_msg("failed");
        return;
    }
    const std::string_view refusal = delete_refusal(v, v.note, v.m, is_res ? &r : nullptr);
    // The second half binds a sigop as well: with 5 responses, delete_refusal lets a sigop pass on
    // number 3, but 3 is not the last and the edit is refused. A response with a nonzero
    // origin_host is refused even as the last.
    if (!refusal.empty() || (is_res && (v.m != mn_res_count(v.note) || r.origin_host != 0))) {
        www_put_msg(refusal.empty() ? "cantdel" : refusal);
        return;
    }
    // The position alone does not identify a response. If number 5 is deleted and another is
    // written while the form is open, 5 exists again but carries another time, and the edit must
    // not overwrite it.
    if ((is_res ? r.time : v.note.time) != was) {
        www_put_msg("failed");
        return;
    }
    std::string text;
    if (!posted_text(v, text))
        return;
    INDEX note = v.note;
    int rc;
    if (is_res) {
        rc = mn_replace_last(v.area, note, r, text);
    } else {
        // A missing or empty title keeps the present one. mn_replace_note gets both records,
        // v.note as it was read and note with the new title.
        std::array<char, 64> title{};
        if (www_getparam(v.conn->bodyfile, "title", title.data(), static_cast<int>(title.size())) == 0 && title[0] != '\0')
            field_set(note.title, field_view(title));
        rc = mn_replace_note(v.area, v.note, note, text);
    }
    www_put_msg(rc == 0 ? "writesuccess" : "failed");
}

// ---- what the shared pieces take from mnotes boards ----

void note_link(const AreaView& v, int32_t n)
{
    link_nm(v, "read,r", n, 0);
}

void index_text(const AreaView& v, const INDEX& rec)
{
    mnindex_line(v.area, rec, mark_of(v));
}

// mn_www puts this table into v.kind; through it the shared pages reach the mnotes tests and
// lines.
constexpr WebKind mnotes_kind{.tag_is = www_tag_is, .is_new = is_new, .record_link = note_link, .index_text = index_text};

int can_note(const AreaView& v, std::string_view)
{
    return area_can_note(v.area) ? 1 : 0;
}

int awo_field(const AreaView&, std::string_view)
{
    // No VALUE is given, so a ticked box arrives as "on", the word post_note looks for.
    term_rawputs("<INPUT TYPE=\"CHECKBOX\" NAME=\"AWO\">");
    return 0;
}

// The link or form for verb to the view's item ("verb,N.M").
int item_link(const AreaView& v, std::string_view verb)
{
    link_nm(v, verb, v.n, view_of(v).m);
    return 0;
}

int item_form(const AreaView& v, std::string_view verb)
{
    form_nm(view_of(v), verb, v.n, view_of(v).m);
    return 0;
}

// ---- the new note form and its post ----

int note_form_message(const AreaView& v, std::string_view)
{
    view_write_field(v, area_can_note(v.area), true);
    return 0;
}

// The tags of mode b. A third field is handed to the handler as its second parameter: here
// view_form_to gets "post,c", which leads the finished form to mode c.
constexpr std::array new_note_tags{ViewTag{"?ISINDEX", view_yes}, ViewTag{"?EDIT", view_none},
                                   ViewTag{"?ISWRITE", can_note}, ViewTag{"A_RETURN", view_link_to, "read,i,$"},
                                   ViewTag{"F_TITLE", view_empty_title}, ViewTag{"F_AWO", awo_field},
                                   ViewTag{"MESSAGE", note_form_message},
                                   ViewTag{"FORM_WRITE", view_form_to, "post,c"}};

int new_note_return(const AreaView& v, std::string_view)
{
    // The link goes to the last number given out: with next at 8 it is note 7. With next at 1
    // there is no note below, and 1 itself is used rather than 0.
    link_nm(v, "read,r", v.area->next - 1 >= 1 ? v.area->next - 1 : v.area->next, 0);
    return 0;
}

int note_post_message(const AreaView& v, std::string_view)
{
    // Storing is a side effect of answering the MESSAGE tag, so a page for mode c that lacks this
    // tag stores nothing.
    post_note(view_of(v));
    return 0;
}

constexpr std::array note_post_tags{ViewTag{"?ISINDEX", view_yes}, ViewTag{"A_RETURN", new_note_return},
                                    ViewTag{"MESSAGE", note_post_message}};

// ---- the item page ----

int32_t prev_visible(const View& v, int32_t from)
{
    INDEX r;
    // 0 stands for no such note, which is free because note numbers start at 1. The skip may run
    // below first, so its result is checked against the range too; r is looked at after a
    // successful skip.
    return idx_skip_deleted(v.area, from, r, -1) == 0 && r.number >= v.first ? r.number : 0;
}

int32_t next_visible(const View& v, int32_t from)
{
    INDEX r;
    return idx_skip_deleted(v.area, from, r, 1) == 0 && r.number <= v.last ? r.number : 0;
}

int item_may_delete(const AreaView& v, std::string_view)
{
    return !v.bad && may_delete_now(view_of(v)) ? 1 : 0;
}

int item_may_write(const AreaView& v, std::string_view)
{
    return !v.bad && may_write(view_of(v)) ? 1 : 0;
}

int item_message(const AreaView& v, std::string_view)
{
    message_item(view_of(v));
    return 0;
}

int item_previous(const AreaView& av, std::string_view)
{
    const View& v = view_of(av);
    // Steps back through the responses to the note and then to the note before: 12.2 leads to
    // 12.1, 12.1 to 12.0, and 12.0 to 11.0, not to the last response of 11. From the first note
    // the link goes to the index.
    if (v.m > 0) {
        link_nm(v, "read,r", v.n, v.m - 1);
    } else if (v.n > v.first) {
        const int32_t p = prev_visible(v, v.n - 1);
        if (p == 0)
            www_put_msg("failed");
        else
            link_nm(v, "read,r", p, 0);
    } else {
        view_link(v, "read,i", v.n);
    }
    return 0;
}

int item_next(const AreaView& av, std::string_view)
{
    const View& v = view_of(av);
    // The mirror of item_previous: with 4 responses, 12.3 leads to 12.4 and 12.4 to 13.0, deleted
    // notes passed over. After the last item of the last note comes the end of the index.
    if (v.m < mn_res_count(v.note)) {
        link_nm(v, "read,r", v.n, v.m + 1);
    } else if (v.n < v.last) {
        const int32_t nx = next_visible(v, v.n + 1);
        if (nx == 0)
            www_put_msg("failed");
        else
            link_nm(v, "read,r", nx, 0);
    } else {
        view_link_end_index(v);
    }
    return 0;
}

// The item page: the record page's tags, those with an item's position
// its own.
constexpr std::array item_tags{ViewTag{"?DELETE", item_may_delete}, ViewTag{"?ISWRITE", item_may_write},
                               ViewTag{"MESSAGE", item_message}, ViewTag{"A_WRITE", item_link, "write,w"},
                               ViewTag{"A_EDIT", item_link, "write,e"}, ViewTag{"FORM_DELETE", item_form, "post,d"},
                               ViewTag{"A_FOLLOW", item_link, "write,f"}, ViewTag{"FORM_WRITE", item_form, "post,p"},
                               ViewTag{"A_PREVIOUS", item_previous}, ViewTag{"A_NEXT", item_next},
                               ViewTag{"A_RETURN", item_link, "read,r"}, ViewTag{"A_NEXTNEW", item_link, "read,n"},
                               ViewTag{"A_ALL", item_link, "read,s"}};

// ---- the edit form ----

int edit_is_index(const AreaView& v, std::string_view)
{
    // 1 for a note, 0 for a response; post_edit makes the same split and reads a title for a note
    // alone.
    return view_of(v).m == 0 ? 1 : 0;
}

int edit_may_write(const AreaView& v, std::string_view)
{
    // This tells merely that the position was good. Ownership and rights are tested in
    // edit_message, and again in post_edit when the form comes back.
    return v.bad ? 0 : 1;
}

int edit_title(const AreaView& v, std::string_view)
{
    view_title_input(v.width, field_view(view_of(v).note.title), true);
    return 0;
}

// The form's target and the time of the item it was made from.
int edit_form(const AreaView& av, std::string_view)
{
    const View& v = view_of(av);
    if (v.bad)
        return 0;
    RES r;
    // The stamp lets post_edit see whether the item has changed since. An unreadable response gets
    // 0, which does not match a stored nonzero time.
    const uint32_t stamp = v.m == 0 ? v.note.time : (mn_get_res(v.area, v.n, v.m, r) == 0 ? r.time : 0);
    form_nm(v, "post,u", v.n, v.m);
    term_rawputs(str_format("<INPUT TYPE=\"HIDDEN\" NAME=\"stamp\" VALUE=\"%lu\">", static_cast<unsigned long>(stamp)));
    return 0;
}

int edit_message(const AreaView& av, std::string_view)
{
    const View& v = view_of(av);
    if (!area_can_read(v.area)) {
        www_put_msg("denied");
        return 0;
    }
    RES r;
    std::string text;
    if (v.bad || !item_text(v, v.m, &r, text)) {
        www_put_msg("failed");
        return 0;
    }
    const std::string_view refusal = delete_refusal(v, v.note, v.m, v.m > 0 ? &r : nullptr);
    // The same conditions as in post_edit, so the form is not filled for an item whose post would
    // be refused. Change both together.
    if (!refusal.empty() || (v.m > 0 && (v.m != mn_res_count(v.note) || r.origin_host != 0))) {
        www_put_msg("cantdel");
        return 0;
    }
    view_text_field_open(v);
    view_put_text(text, 0, false);
    term_rawputs("</TEXTAREA><BR>");
    return 0;
}

constexpr std::array edit_tags{ViewTag{"?EDIT", view_yes}, ViewTag{"?ISINDEX", edit_is_index},
                               ViewTag{"?ISWRITE", edit_may_write}, ViewTag{"F_TITLE", edit_title},
                               ViewTag{"F_AWO", awo_field}, ViewTag{"FORM_WRITE", edit_form},
                               ViewTag{"A_RETURN", item_link, "read,r"}, ViewTag{"MESSAGE", edit_message}};

// ---- the posts of the item forms ----

int item_post_return(const AreaView& av, std::string_view)
{
    const View& v = view_of(av);
    // m is brought into 0..the response count: with 3 responses left, a request for 4, such as
    // after deleting the last one, returns to 3, and -1 returns to the note.
    link_nm(v, "read,r", v.n, std::max(std::min(v.m, mn_res_count(v.note)), 0));
    return 0;
}

int item_post_message(const AreaView& av, std::string_view)
{
    const View& v = view_of(av);
    if (v.bad) {
        www_put_msg("failed");
        return 0;
    }
    // mn_www_delete writes the record it worked on back into its argument, while v is const, so it
    // is given a copy.
    INDEX note = v.note;
    if (v.mode == 'p')
        post_response(v);
    else if (v.mode == 'u')
        post_edit(v);
    else
        mn_www_delete(v.area, note, v.m);
    return 0;
}

constexpr std::array item_post_tags{ViewTag{"A_RETURN", item_post_return}, ViewTag{"A_INDEX", view_link_at, "read,i"},
                                    ViewTag{"MESSAGE", item_post_message}};

// ---- the index and the pages of several items ----

// Index page start: "$" the last page, else a note number.
bool index_start(View& v)
{
    if (!v.has_pos)
        return false;
    if (!v.pos.empty() && v.pos.front() == '$') {
        // With last 50 and 20 lines the page starts at 31 and ends at 50. On a short board the
        // start would fall below first, hence the max.
        v.n = std::max(v.last - v.lines + 1, v.first);
        return true;
    }
    const long n = str_to_num(std::string(v.pos));
    // The range is tested on the long, before narrowing. A number outside it starts the page at
    // the last note.
    v.n = (n < v.first || n > v.last) ? v.last : static_cast<int32_t>(n);
    return true;
}

int index_is_new(const AreaView& v, std::string_view)
{
    if (view_of(v).index_instead) {
        // Reached when mode n found nothing more to read: answering "?ISNEW" then moves the mark
        // to web_area_time, and the page reports nothing new. This handler therefore changes state
        // and is no plain test.
        bd_set_mark(v.area, cur_task->web_area_time);
        return 0;
    }
    return is_new(v) ? 1 : 0;
}

int index_message(const AreaView& v, std::string_view)
{
    if (v.bad)
        www_put_msg("failed");
    else
        view_index_lines(v);
    return 0;
}

// The page before: lines - 1 notes back, deleted ones not counted.
int index_previous(const AreaView& v, std::string_view)
{
    int32_t n = v.n;
    // Going back lines - 1 keeps one note in common: from 50 with 20 lines and nothing deleted it
    // reaches 31, and the page 31 to 50 shows note 50 again. Unreadable notes are not counted
    // either.
    for (int counted = 0; n > v.first && counted < v.lines - 1;) {
        --n;
        INDEX r;
        if (view_record(v, n, r) == 0 && r.deleted == 0)
            ++counted;
    }
    view_link(v, "read,i", n);
    return 0;
}

int index_next(const AreaView& v, std::string_view)
{
    int32_t n = v.n;
    if (n < v.last) {
        for (int counted = 0; n <= v.last && counted < v.lines; ++n) {
            INDEX r;
            if (view_record(v, n, r) == 0 && r.deleted == 0)
                ++counted;
        }
        // The loop leaves n one past the last note counted: from 31 with 20 lines it is 51. If the
        // notes end first, say at 45, n is 46 and has to come back to 45.
        n = std::min(n, v.last);
    }
    view_link(v, "read,i", n);
    return 0;
}

// No reply from an index page, nothing to answer on the others.
constexpr std::array listing_tags{ViewTag{"?EDIT", view_none}, ViewTag{"?DELETE", view_none},
                                  ViewTag{"FORM_GOTO", view_form_to, "read,g,i"},
                                  ViewTag{"A_WRITE", view_link_to, "write,b"}, ViewTag{"A_FOLLOW", view_none},
                                  ViewTag{"A_NEXTNEW", view_link_first, "read,n"},
                                  ViewTag{"A_ALLNEW", view_link_first, "read,a"}};

// Answered together with listing_tags, and the two tables hold no tag in common. "?ISNEW" needs
// index_is_new, as this page also stands in for mode n at its end.
constexpr std::array index_tags{ViewTag{"?ISINDEX", view_yes}, ViewTag{"?ISWRITE", can_note},
                                ViewTag{"?ISNEW", index_is_new}, ViewTag{"MESSAGE", index_message},
                                ViewTag{"A_PREVIOUS", index_previous}, ViewTag{"A_NEXT", index_next},
                                ViewTag{"A_INDEX", view_link_at, "read,i"}};

void message_all_new(const View& v)
{
    if (!area_can_read(v.area)) {
        www_put_msg("denied");
        return;
    }
    const uint32_t mark = mark_of(v);
    if (v.area->last_write < mark) {
        // Lives until the return, so that the board's name is printed escaped.
        HtmlEscapedOutput esc;
        term_printf(www_msg("nonew"), field_view(v.area->name));
        return;
    }
    bool first_one = true;
    // show_item takes note and number from the view it is given, so the loop moves a copy along
    // and leaves v as it was.
    View item = v;
    for (int32_t n = v.n;;) {
        INDEX r;
        n = mnindex_next_unread(v.area, r, n, mark, 1);
        // A number outside first..last means that no unread note is left; this is the loop's
        // normal end.
        if (n < v.first || n > v.last)
            return;
        if (!first_one)
            term_rawputs("<HR><HR>");
        first_one = false;
        item.n = n;
        item.note = r;
        if (!show_item(item, 0, true)) {
            www_put_msg("failed");
            return;
        }
        const int32_t k = mn_first_new(v.area, n, r.res_count(), mark);
        // The note is shown first, then its responses from the first new one: with 6 responses and
        // k at 4, that is 4, 5 and 6. A k below 1 means none. An unreadable response ends this
        // note, not the page.
        for (int32_t m = k; k >= 1 && m <= r.res_count(); ++m) {
            term_rawputs("<HR>");
            if (!show_item(item, m, true))
                break;
        }
        // Without this step the search would begin at the same note and find it again, without
        // end.
        ++n;
    }
}

void message_whole(const View& v)
{
    if (!area_can_read(v.area)) {
        www_put_msg("denied");
        return;
    }
    if (v.bad) {
        www_put_msg("failed");
        return;
    }
    int32_t m = v.m;
    // Position 12.0 gives the note and then its responses from 1; 12.3 leaves out the note and
    // starts at response 3.
    if (m == 0) {
        show_item(v, 0, true);
        m = 1;
    }
    for (; m <= mn_res_count(v.note); ++m) {
        term_rawputs("<HR>");
        if (!show_item(v, m, true)) {
            www_put_msg("failed");
            return;
        }
    }
}

int pages_message(const AreaView& v, std::string_view)
{
    if (v.mode == 'a')
        message_all_new(view_of(v));
    else
        message_whole(view_of(v));
    return 0;
}

int pages_index(const AreaView& v, std::string_view)
{
    if (v.mode == 'a')
        view_link(v, "read,i", v.n);
    else
        view_link_end_index(v);
    return 0;
}

int pages_all(const AreaView& v, std::string_view)
{
    // From the page of new items the link opens the note in full, from its own text on; from a
    // whole note it keeps the starting response.
    link_nm(v, "read,s", v.n, v.mode == 'a' ? 0 : view_of(v).m);
    return 0;
}

constexpr std::array pages_tags{ViewTag{"?ISINDEX", view_none}, ViewTag{"?ISWRITE", view_none},
                                ViewTag{"?ISNEW", view_is_new}, ViewTag{"MESSAGE", pages_message},
                                ViewTag{"A_PREVIOUS", view_link_to, "read,i,$"},
                                ViewTag{"A_NEXT", view_link_to, "read,i,$"}, ViewTag{"A_INDEX", pages_index},
                                ViewTag{"A_ALL", pages_all}};

// Sets up the view for modes r, n, f, w and g. False: mode i instead.
void resolve_item(View& v)
{
    // Failure is reported in v.bad, and a mode n search that runs out in v.index_instead; the
    // caller has to look at both.
    switch (v.mode) {
    case 'n':
        if (v.pos.find('.') == std::string_view::npos) {
            // One below first, because resolve_next_new looks for notes from v.n + 1 on, and the
            // first note must be included.
            v.n = v.first - 1;
            v.m = 0;
            v.note = INDEX{};
        } else if (!parse_position(v, true)) {
            v.bad = true;
            return;
        }
        resolve_next_new(v);
        return;
    case 'g': {
        // The goto form of the index posts to "read,g,i", where no current item exists. From an
        // item page the position is parsed first, since a single number in the answer means a
        // response of that note.
        const bool on_index = !v.pos.empty() && (v.pos.front() == 'i' || v.pos.front() == 'I');
        if (!on_index && !parse_position(v, false)) {
            v.bad = true;
            return;
        }
        if (!resolve_goto(v, on_index))
            v.bad = true;
        return;
    }
    default:
        if (!parse_position(v, true))
            v.bad = true;
        return;
    }
}

int dispatch(View& v, std::string_view tag)
{
    // Modes b, c and n can do without a position, and an empty mode is left to the default case;
    // the others are marked bad before their case is reached.
    if (!v.has_pos && v.mode != 'b' && v.mode != 'c' && v.mode != 'n' && v.mode != '\0')
        v.bad = true;
    switch (v.mode) {
    case 'b': return view_answer(v, tag, new_note_tags);
    case 'c': return view_answer(v, tag, note_post_tags);
    case 'i':
        if (!index_start(v))
            v.bad = true;
        return view_answer(v, tag, index_tags, listing_tags);
    case 'r': case 'n': case 'f': case 'w': case 'g':
        if (v.pos.size() > position_max) {
            v.bad = true;
        } else {
            resolve_item(v);
        }
        if (v.index_instead) {
            // The same start as the "$" position of index_start, so the caller lands on the last
            // page.
            v.n = std::max(v.last - v.lines + 1, v.first);
            return view_answer(v, tag, index_tags, listing_tags);
        }
        return view_answer(v, tag, item_tags, view_record_tags());
    case 'e':
        // The edit form needs an item that exists now, so m must lie in 0..the note's response
        // count.
        v.bad = !exact_position(v, v.last) || v.m < 0 || v.m > mn_res_count(v.note);
        return view_answer(v, tag, edit_tags);
    case 'p': case 'd': case 'u':
        // The posts check the note number here, up to the area's end; whether response m can still
        // be read is found out by post_edit and mn_www_delete.
        v.bad = !exact_position(v, v.area->end);
        return view_answer(v, tag, item_post_tags);
    case 'a':
        v.n = static_cast<int32_t>(str_to_num(std::string(v.pos)));
        // Out of range means first here, not last as in take_note, so that a page of new items
        // started without a usable number covers the whole board.
        if (v.n < v.first || v.n > v.last)
            v.n = v.first;
        return view_answer(v, tag, pages_tags, listing_tags);
    case 's':
        if (v.pos.find('.') == std::string_view::npos || !parse_position(v, true))
            v.bad = true;
        return view_answer(v, tag, pages_tags, listing_tags);
    default:
        return WWW_UNKNOWN;
    }
}

} // namespace

int mn_www_delete(BDATA* b, INDEX& note, int32_t m)
{
    View v;
    // No more than the area is set, which is enough for delete_refusal; if that function came to
    // use other fields of the view, they would have to be filled here.
    v.area = b;
    const bool op = area_is_sigop(b) != 0;
    if (m == 0 && (is_guest() || (!op && !mn_note_is_own(note)))) {
        www_put_msg("bd_notyours");
        return 1;
    }
    // Held until the return, so that the record judged below is the one deleted. If a fifth
    // response arrives before the lock, cur counts 5, and an ordinary caller's request to delete
    // number 4 is refused.
    MemLock hold = lock_mem();
    INDEX cur;
    if (idx_read(b, note.number, cur) != 0) {
        field_set(cur_task->web_error, "at mnotes_web: note gone");
        return 1;
    }
    RES r;
    if (m > 0 && mn_get_res(b, cur.number, m, r) != 0) {
        field_set(cur_task->web_error, "at mnotes_web: response gone");
        return 1;
    }
    const std::string_view refusal = delete_refusal(v, cur, m, m > 0 ? &r : nullptr);
    if (!refusal.empty()) {
        www_put_msg(refusal);
        return 1;
    }
    const int rc = m == 0 ? mn_delete_note(b, cur.number, cur) : mn_delete_res(b, cur, r);
    if (rc != 0) {
        www_put_msg("failed");
        return 1;
    }
    // The caller's record is replaced after a successful delete; on each failure above it is left
    // as it came.
    note = cur;
    www_put_msg("delete");
    return 0;
}

int mn_www(WWWCONN* conn, BDATA* board, const char* tag, const char* arg)
{
    // Answered before a slot is opened, as it depends on no mode or position.
    if (tag != nullptr && board != nullptr && cur_task != nullptr && www_tag_is(tag, "?ISMNOTES"))
        return 1;
    std::string_view verb;
    if (int r = 0; !www_slot_open(conn, board, tag, arg, verb, r))
        return r;
    // A view is built for each call, that is for each tag, so a tag answered after a post works on
    // the records as they are then.
    View v;
    v.kind = &mnotes_kind;
    const bool fits = view_open(v, conn, board, verb, v.pos);
    v.has_pos = verb.size() >= 2 && verb[1] == ',';
    // Here a position that view_open did not accept is marked bad; one that is missing is judged
    // in dispatch, which knows the modes that need it.
    v.bad = v.has_pos && !fits;
    const int r = dispatch(v, tag);
    if (r != WWW_UNKNOWN)
        return r;
    // Tags that the mnotes tables do not know, and modes that dispatch does not know, are passed
    // on to the general commands.
    return www_bbs_command(conn, board, tag, arg);
}

} // namespace kavo
