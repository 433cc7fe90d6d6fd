// The web view of mnotes boards.
#include "messages/mnotes_web.h"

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
#include "core/files/paths.h"
#include "core/term/message_text.h"
#include "core/term/term_output.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "core/text/text_util.h"
#include "core/web/form_fields.h"
#include "core/web/http_server.h"
#include "core/web/web_page.h"
#include "messages/area_view.h"
#include "messages/board_area.h"
#include "messages/board_article.h"
#include "messages/mnotes_file.h"
#include "messages/mnotes_index.h"
#include "messages/mnotes_reader.h"
#include "messages/mnotes_writer.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <string>

namespace kavo {

namespace {

// The longest position text that is parsed. In the modes that show a single item, anything longer
// marks the request bad and is left unparsed.
constexpr std::size_t position_max = 79;

// Only name is folded to upper case, and only for the letters a to z, so want must be given in
// capitals: "message" matches "MESSAGE", but a lower-case want would match nothing. The sizes are
// compared first because std::equal reads want for the whole length of name.
bool tag_is(std::string_view name, std::string_view want)
{
    return name.size() == want.size() &&
           std::equal(name.begin(), name.end(), want.begin(), [](char a, char b) {
               return (a >= 'a' && a <= 'z' ? static_cast<char>(a - 32) : a) == b;
           });
}

// One request as the view sees it.
struct View {
    // mn_www fills a new View for every tag it is asked for, so a position is worked out again
    // each time and nothing here carries over from one tag to the next. Changes that must last go
    // into the board, its marks or cur_task.
    WWWCONN* conn = nullptr;
    BDATA* board = nullptr;
    char mode = 0;
    // A view into the argument and not a copy, so the text it points into must outlive the View.
    std::string_view pos;  // the position text after "<mode>,"
    bool has_pos = false;
    int32_t n = 0;         // note
    int32_t m = 0;         // response (0 the note)
    // The record of note n. In the modes that show an item, n and note have to change together,
    // because response counts, rights and links are taken from both.
    INDEX note{};
    bool bad = false;      // the position names nothing that can be shown
    bool index_instead = false; // mode n with nothing new left: the last index page
    // The range of note numbers open to this request, both ends included. An area without notes
    // shows up as a last below 1, which take_note refuses.
    int32_t first = 0, last = 0;
    int lines = 24, width = 80;
};

uint32_t mark_of(const View& v) { return bd_mark(v.board); }
// A last write at exactly the mark still counts as new; resolve_next_new and message_all_new draw
// the line at the same place.
bool is_new(const View& v) { return mark_of(v) <= v.board->last_write; }
bool sigop(const View& v) { return area_is_sigop(v.board) != 0; }

// This leaves an anchor open on the page. Code that writes the link text itself, such as show_item
// and message_index, must put out the closing tag too.
void link(const View& v, std::string_view verb) { www_link(v.conn, v.board, verb); }
// Note 12 with response 3 and the verb "read,r" gives "read,r,12.3", the form parse_position and
// exact_position take apart again. The note itself is written as response 0.
void link_nm(const View& v, std::string_view verb, int32_t n, int32_t m)
{
    link(v, str_format("%s,%ld.%ld", verb, static_cast<long>(n), static_cast<long>(m)));
}
void link_n(const View& v, std::string_view verb, int32_t n)
{
    link(v, str_format("%s,%ld", verb, static_cast<long>(n)));
}
void form_nm(const View& v, std::string_view verb, int32_t n, int32_t m)
{
    www_form(v.conn, v.board, str_format("%s,%ld.%ld", verb, static_cast<long>(n), static_cast<long>(m)));
}

// Note n's record, read once for the whole page (listing pages only: a post
// must see what it changed).
int read_record(const View& v, int32_t n, INDEX& rec)
{
    return www_read_record(v.conn, v.board, n, rec);
}

// ---- positions ----

// Note n, or the first note from n up the caller may see.
bool take_note(View& v, int32_t n)
{
    // A number outside the range means the last note and is not an error: with notes 1 to 40, both
    // 0 and 99 lead to 40.
    if (n < v.first || n > v.last)
        n = v.last;
    INDEX r;
    // The test for n below 1 catches an empty area, where last itself is no valid number. Nothing
    // in v has been changed when this fails.
    if (n < 1 || idx_skip_deleted(v.board, n, r, 1) != 0)
        return false;
    // The number comes from the record found, not from n, since deleted notes may have been
    // skipped on the way up.
    v.n = r.number;
    v.note = r;
    return true;
}

// Needs v.note to be set already, as its response count is the limit. With 4 responses, "$" and
// "9" both give 4, a negative number gives 4 as well, and "2" gives 2.
void take_response(View& v, std::string_view text)
{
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
    // The number is capped at INT32_MAX before the cast so that a huge one cannot wrap round to
    // some other note; take_note then turns it into the last note. Without a dot, substr takes the
    // whole text as the note number.
    if (!take_note(v, static_cast<int32_t>(std::min<long>(str_to_num(std::string(v.pos.substr(0, dot))), INT32_MAX))))
        return false;
    // The response is read only after the note is settled, so in "5.2" with note 5 deleted, the 2
    // is measured against the responses of the note found in its place.
    v.m = 0;
    if (dot != std::string_view::npos)
        take_response(v, v.pos.substr(dot + 1));
    return true;
}

// "N.M" read as it stands (edit, post and delete): N must be readable.
bool exact_position(View& v, int32_t hi)
{
    const std::size_t dot = v.pos.find('.');
    if (dot == std::string_view::npos)
        return false;
    const long n = str_to_num(std::string(v.pos.substr(0, dot)));
    const long m = str_to_num(std::string(v.pos.substr(dot + 1)));
    INDEX r;
    // Unlike take_note, this neither falls back to the last note nor moves on past a deleted one.
    // An edit or a post must hit the very note it names or fail.
    if (n < 1 || n > hi || idx_read(v.board, static_cast<int32_t>(n), r) != 0)
        return false;
    v.n = static_cast<int32_t>(n);
    // A negative response is kept as -1 and not raised to 0, which would turn it into the note
    // itself. The upper limit is the most a note can hold, not what this one holds, so callers
    // compare it with the real count.
    v.m = static_cast<int32_t>(std::clamp<long>(m, -1, MN_MAX_RES));
    v.note = r;
    return true;
}

// The posted "goto" answer: "note/response", or one part.
bool resolve_goto(View& v, bool on_index)
{
    // What an answer means depends on the page. "12/3" is note 12, response 3; "=/2" is response 2
    // of the first note; "12/=" is note 12 itself. A lone "5" is note 5 on an index page but
    // response 5 of the current note on an item page.
    std::array<char, 80> go{};
    if (v.conn == nullptr || www_getparam(v.conn->bodyfile, "goto", go.data(), static_cast<int>(go.size())) != 0)
        return false;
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
    // The comma expression resets the response only once a note has been found, and makes the
    // result true.
    if (on_index)
        return note_part(text) && ((v.m = 0), true);
    // From an item page the current note stays as parse_position left it in resolve_item, so only
    // the response changes; "=" leads to the note itself.
    v.m = 0;
    if (text != "=")
        take_response(v, text);
    return true;
}

// Moves the view to the next unread item: first the later responses of the current note, then the
// notes after it. When neither has one, it sets index_instead and leaves the choice of page to
// dispatch.
void resolve_next_new(View& v)
{
    const uint32_t mark = mark_of(v);
    if (v.board->last_write >= mark && v.m < mn_res_count(v.note)) {
        const int32_t k = mn_first_new(v.board, v.n, mn_res_count(v.note), mark);
        if (k >= 1 && k <= mn_res_count(v.note)) {
            // The first new response may lie at or before the one just read, and going back to it
            // would loop. At response 3 of 6, a first new response of 2 leads to 4, while a first
            // new response of 5 leads to 5. From the note itself, k is taken as it is.
            v.m = (v.m > 0 && k <= v.m) ? v.m + 1 : k;
            return;
        }
    }
    INDEX r;
    const int32_t next = mnindex_next_unread(v.board, r, v.n + 1, mark, 1);
    // A result outside the range means that no unread note is left.
    if (next >= v.first && next <= v.last) {
        v.n = next;
        v.note = r;
        v.m = 0;
        return;
    }
    v.index_instead = true;
}

// ---- item output ----

void textarea_open(const View& v)
{
    term_rawputs(str_format("<TEXTAREA NAME=\"text\" ROWS=%d COLS=%d>", v.lines, v.width));
}

// Quietly writes nothing when the user has the signature switched off, there is no user area, or
// the file cannot be opened. Callers put it inside an open text area, so an error message here
// would end up in the user's text.
void show_signature()
{
    TASK& t = *cur_task;
    const BDATA* users = user_area();
    if (!t.user.autosignature || users == nullptr)
        return;
    // The serial is padded to at least four digits: user 7 has sign0007.txt and user 12345 has
    // sign12345.txt.
    const std::string path(
        make_path(field_view(users->directory), str_format("sign%04d.txt", static_cast<int>(t.user.serial))));
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The signature is cut to the editor's size limit. A negative limit is taken as 0, since it
    // would otherwise become a huge unsigned size and cut nothing.
    text.resize(std::min(text.size(), static_cast<std::size_t>(std::max(sys_def.edit_size, 0))));
    html_puts(text);
}

// Text as HTML with links (mode 1), quoted (-1), or escaped as it is (0),
// written to the page at once.
void show_text(std::string_view text, int mode)
{
    std::string html;
    // A quarter more than the text leaves room for escapes and links, so that most growth needs no
    // new allocation.
    html.reserve(text.size() + text.size() / 4);
    std::string line;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t nl = text.find('\n', pos);
        // The newline belongs to its line, so every slice holds at least one character and
        // line.back() below is valid. A last line without a newline is given one.
        const std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
        line.assign(text.substr(pos, end - pos));
        if (line.back() != '\n')
            line.push_back('\n');
        if (mode == 0)
            html_escape_append(html, line);
        else
            html_linkify_append(html, line, mode);
        pos = end;
    }
    term_rawputs(html);
}

// The item's text as the caller may see it. False when it cannot be read.
bool item_text(const View& v, int32_t m, RES* res, std::string& text)
{
    text.clear();
    // A shown length of 0 is a success with empty text, and nothing is read from the file. For the
    // note itself res is left untouched.
    if (m == 0)
        return mn_shown_length(v.board, v.note) == 0 || idx_read_text(v.board, v.note, text) == 0;
    RES r;
    if (mn_get_res(v.board, v.n, m, r) != 0)
        return false;
    // The record is handed over before the text is read, so res may be filled even when the result
    // is false.
    if (res != nullptr)
        *res = r;
    return mn_shown_length(v.board, r) == 0 || mn_read_res_text(v.board, r, text) == 0;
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
    // The text is read before the header is written, so an item that cannot be read leaves no
    // header without a body. Only the link above may already be on the page.
    if (!item_text(v, m, &r, text))
        return false;
    const int rc = m == 0 ? mn_show_note(v.board, v.note, nullptr) : mn_show_res(v.board, v.note, r, nullptr);
    if (rc != 0)
        return false;
    show_text(text, 1);
    return true;
}

void message_item(const View& v)
{
    if (!area_can_read(v.board)) {
        www_put_msg("denied");
        return;
    }
    // A plain reply needs nothing from the item, so the empty form comes before the test for a bad
    // position.
    if (v.mode == 'w') {
        textarea_open(v);
        show_signature();
        term_rawputs("</TEXTAREA>");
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
        // The text is read only to learn whether the item can be read and to fill r. The inner
        // block frees it before the quoted copy is built.
        std::string text;
        if (!item_text(v, v.m, &r, text)) {
            www_put_msg("failed");
            return;
        }
    }
    textarea_open(v);
    // A null response tells the quoting code to use the note itself, which is why r is passed only
    // for m above 0.
    const std::string q = mn_quote_text(v.board, v.note, v.m > 0 ? &r : nullptr);
    html_puts(q);
    show_signature();
    term_rawputs("</TEXTAREA>");
}

// ---- rights ----

// Why the caller may not delete (or edit) item m: a message key, or "".
std::string_view delete_refusal(const View& v, const INDEX& note, int32_t m, const RES* res)
{
    INDEX n = note;
    const bool op = sigop(v);
    // For the note itself, ownership or sigop rights are needed, and no one may remove a note that
    // has responses, not even a sigop.
    if (m == 0) {
        if (is_guest() || (!op && !mn_note_is_own(n)))
            return "bd_notyours";
        return n.res_count() > 0 ? "cantdel" : "";
    }
    if (is_guest() || !area_can_write(v.board))
        return "mn_notyours";
    if (op)
        return "";
    // Other callers may touch only their own response, and only the last one. A negative note
    // status refuses them outright, and a positive one leaves the right to the owner of the note.
    // With 5 responses, response 4 is refused even to its writer.
    if (n.note_status() < 0 || (n.note_status() > 0 && !mn_note_is_own(n)) || m != n.res_count() || res == nullptr ||
        !mn_is_own(*res))
        return "mn_notyours";
    return "";
}

// Decides only whether the page offers a delete form. The binding check is made again in
// mn_www_delete under the lock.
bool may_delete_now(const View& v)
{
    if (is_guest() || !area_can_write(v.board))
        return false;
    if (sigop(v))
        return true;
    if (v.m == 0)
        return mn_res_count(v.note) == 0 && mn_note_is_own(v.note);
    RES r;
    // The count is compared first, so the response is read from the file only when it is the last
    // one.
    return v.m == mn_res_count(v.note) && mn_get_res(v.board, v.n, v.m, r) == 0 && delete_refusal(v, v.note, v.m, &r).empty();
}

bool may_write(const View& v)
{
    return mn_respond_refusal(v.board, v.note, true) == 0;
}

// ---- posts ----

// The posted text into the editor's work file and out as stored text.
bool posted_text(const View& v, std::string& text)
{
    editwork::table(*cur_task); // the line table the form's lines are entered in
    // With no buffer given, the posted lines go into the editor's line table set up just above,
    // which is why edit_count can be checked next.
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

// Rights, title and text are checked in this order, and each failure ends the post before anything
// is stored.
void post_note(const View& v)
{
    if (!area_can_note(v.board)) {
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
    // Only the exact value "on" sets the status, in either case, because setting bit 0x20 folds
    // the letters: "On" gives 1 and "one" gives 0. A box left unchecked sends no field, and the
    // status stays 0.
    if (www_getparam(v.conn->bodyfile, "awo", awo.data(), static_cast<int>(awo.size())) == 0)
        status = (awo[0] | 0x20) == 'o' && (awo[1] | 0x20) == 'n' && awo[2] == '\0' ? 1 : 0;
    std::string text;
    if (!posted_text(v, text))
        return;
    INDEX rec;
    field_set(rec.title, field_view(title));
    rec.note_status() = status;
    // The event is logged before the store, so the log also holds posts that then failed.
    cmdlog_event(CMD_MAKE_NOTE, field_view(v.board->name), field_view(title));
    www_put_msg(bd_store_text(v.board, rec, text) == 0 ? "writesuccess" : "failed");
}

void post_response(const View& v)
{
    INDEX note = v.note;
    if (!may_write(v)) {
        www_put_msg("denied");
        return;
    }
    // A full note is turned away before the posted text is read into the editor's table.
    if (note.res_count() >= MN_MAX_RES) {
        www_put_msg("mn_closed");
        return;
    }
    std::string text;
    if (!posted_text(v, text))
        return;
    cmdlog_event(CMD_WRITE_PAGE, field_view(v.board->name), field_view(note.title));
    www_put_msg(mn_store_res_text(v.board, note, text) == 0 ? "writesuccess" : "failed");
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
    const uint32_t was = static_cast<uint32_t>(std::strtoul(stamp.data(), nullptr, 10));
    RES r;
    const bool is_res = v.m > 0;
    if (is_res && mn_get_res(v.board, v.n, v.m, r) != 0) {
        www_put_msg("failed");
        return;
    }
    const std::string_view refusal = delete_refusal(v, v.note, v.m, is_res ? &r : nullptr);
    // These limits bind a sigop too, for whom delete_refusal returns early: an edited response
    // must be the last one and must have no origin host. With no refusal text at hand, "cantdel"
    // is shown.
    if (!refusal.empty() || (is_res && (v.m != mn_res_count(v.note) || r.origin_host != 0))) {
        www_put_msg(refusal.empty() ? "cantdel" : refusal);
        return;
    }
    // If the form was made for an item with time 1000 and the item now at this position has time
    // 1005, the post is refused and does not overwrite a different text.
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
        rc = mn_replace_last(v.board, note, r, text);
    } else {
        std::array<char, 64> title{};
        // A missing or empty title keeps the old one, since note started as a copy of the stored
        // record.
        if (www_getparam(v.conn->bodyfile, "title", title.data(), static_cast<int>(title.size())) == 0 && title[0] != '\0')
            field_set(note.title, field_view(title));
        rc = mn_replace_note(v.board, v.note, note, text);
    }
    www_put_msg(rc == 0 ? "writesuccess" : "failed");
}

// ---- the tags of each mode ----

int mode_new_note(const View& v, std::string_view tag)
{
    if (tag_is(tag, "?ISINDEX"))
        return 1;
    if (tag_is(tag, "?EDIT"))
        return 0;
    if (tag_is(tag, "?ISWRITE"))
        return area_can_note(v.board) ? 1 : 0;
    if (tag_is(tag, "A_RETURN")) {
        link(v, "read,i,$");
    } else if (tag_is(tag, "F_TITLE")) {
        view_title_input(v.width, {}, false);
    } else if (tag_is(tag, "F_AWO")) {
        term_rawputs("<INPUT TYPE=\"CHECKBOX\" NAME=\"AWO\">");
    } else if (tag_is(tag, "MESSAGE")) {
        if (!area_can_note(v.board)) {
            www_put_msg("denied");
            return 0;
        }
        textarea_open(v);
        show_signature();
        term_rawputs("</TEXTAREA>");
    } else if (tag_is(tag, "FORM_WRITE")) {
        www_form(v.conn, v.board, "post,c");
    } else {
        return WWW_UNKNOWN;
    }
    return 0;
}

int mode_note_post(const View& v, std::string_view tag)
{
    if (tag_is(tag, "?ISINDEX"))
        return 1;
    if (tag_is(tag, "A_RETURN")) {
        // With next at 13 the link leads to note 12. With next at 1 it stays at 1, because 0 is no
        // note number.
        link_nm(v, "read,r", v.board->next - 1 >= 1 ? v.board->next - 1 : v.board->next, 0);
    } else if (tag_is(tag, "MESSAGE")) {
        post_note(v);
    } else {
        return WWW_UNKNOWN;
    }
    return 0;
}

// A result of 0 means there is no such note, which is free for this use because note numbers start
// at 1.
int32_t prev_visible(const View& v, int32_t from)
{
    INDEX r;
    return idx_skip_deleted(v.board, from, r, -1) == 0 && r.number >= v.first ? r.number : 0;
}

int32_t next_visible(const View& v, int32_t from)
{
    INDEX r;
    return idx_skip_deleted(v.board, from, r, 1) == 0 && r.number <= v.last ? r.number : 0;
}

int mode_item(const View& v, std::string_view tag)
{
    if (tag_is(tag, "?ISINDEX") || tag_is(tag, "?EDIT"))
        return 0;
    if (tag_is(tag, "?DELETE"))
        return !v.bad && may_delete_now(v) ? 1 : 0;
    if (tag_is(tag, "?ISWRITE"))
        return !v.bad && may_write(v) ? 1 : 0;
    if (tag_is(tag, "?ISNEW"))
        return is_new(v) ? 1 : 0;
    if (tag_is(tag, "MESSAGE")) {
        message_item(v);
    } else if (tag_is(tag, "FORM_GOTO")) {
        www_form(v.conn, v.board, str_format("read,g,%ld", static_cast<long>(v.n)));
    } else if (tag_is(tag, "A_WRITE")) {
        link_nm(v, "write,w", v.n, v.m);
    } else if (tag_is(tag, "A_EDIT")) {
        link_nm(v, "write,e", v.n, v.m);
    } else if (tag_is(tag, "FORM_DELETE")) {
        form_nm(v, "post,d", v.n, v.m);
    } else if (tag_is(tag, "A_FOLLOW")) {
        link_nm(v, "write,f", v.n, v.m);
    } else if (tag_is(tag, "FORM_WRITE")) {
        form_nm(v, "post,p", v.n, v.m);
    } else if (tag_is(tag, "A_PREVIOUS")) {
        // From 12.3 this goes to 12.2. From 12.0 it goes to the previous visible note itself, not
        // to its last response, and from the first note to the index.
        if (v.m > 0) {
            link_nm(v, "read,r", v.n, v.m - 1);
        } else if (v.n > v.first) {
            const int32_t p = prev_visible(v, v.n - 1);
            if (p == 0)
                www_put_msg("failed");
            else
                link_nm(v, "read,r", p, 0);
        } else {
            link_n(v, "read,i", v.n);
        }
    } else if (tag_is(tag, "A_NEXT")) {
        // Responses come before the next note: with 2 responses, 12.1 leads to 12.2 and 12.2 to
        // note 13. After the last item the link goes to the last index page.
        if (v.m < mn_res_count(v.note)) {
            link_nm(v, "read,r", v.n, v.m + 1);
        } else if (v.n < v.last) {
            const int32_t nx = next_visible(v, v.n + 1);
            if (nx == 0)
                www_put_msg("failed");
            else
                link_nm(v, "read,r", nx, 0);
        } else {
            link(v, "read,i,$");
        }
    } else if (tag_is(tag, "A_RETURN")) {
        link_nm(v, "read,r", v.n, v.m);
    } else if (tag_is(tag, "A_INDEX")) {
        link_n(v, "read,i", v.n);
    } else if (tag_is(tag, "A_NEXTNEW")) {
        link_nm(v, "read,n", v.n, v.m);
    } else if (tag_is(tag, "A_ALLNEW")) {
        link_n(v, "read,a", v.n);
    } else if (tag_is(tag, "A_ALL")) {
        link_nm(v, "read,s", v.n, v.m);
    } else {
        return WWW_UNKNOWN;
    }
    return 0;
}

int mode_edit(const View& v, std::string_view tag)
{
    if (tag_is(tag, "?EDIT"))
        return 1;
    if (tag_is(tag, "?ISINDEX"))
        return v.m == 0 ? 1 : 0;
    if (tag_is(tag, "?ISWRITE"))
        return v.bad ? 0 : 1;
    if (tag_is(tag, "F_TITLE")) {
        view_title_input(v.width, field_view(v.note.title), true);
    } else if (tag_is(tag, "F_AWO")) {
        term_rawputs("<INPUT TYPE=\"CHECKBOX\" NAME=\"AWO\">");
    } else if (tag_is(tag, "FORM_WRITE")) {
        if (v.bad)
            return 0;
        RES r;
        // The item's time travels in the form, and post_edit compares it with the stored one. It
        // has to come from the same record the text is shown from, the note's or the response's.
        const uint32_t stamp = v.m == 0 ? v.note.time : (mn_get_res(v.board, v.n, v.m, r) == 0 ? r.time : 0);
        form_nm(v, "post,u", v.n, v.m);
        term_rawputs(str_format("<INPUT TYPE=\"HIDDEN\" NAME=\"stamp\" VALUE=\"%lu\">", static_cast<unsigned long>(stamp)));
    } else if (tag_is(tag, "A_RETURN")) {
        link_nm(v, "read,r", v.n, v.m);
    } else if (tag_is(tag, "MESSAGE")) {
        if (!area_can_read(v.board)) {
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
        // The same limits as in post_edit, so that the form is not filled with a text whose post
        // would be refused.
        if (!refusal.empty() || (v.m > 0 && (v.m != mn_res_count(v.note) || r.origin_host != 0))) {
            www_put_msg("cantdel");
            return 0;
        }
        textarea_open(v);
        // Mode 0 escapes the text without adding links or quote marks, so the form sends back what
        // was stored.
        show_text(text, 0);
        term_rawputs("</TEXTAREA><BR>");
    } else {
        return WWW_UNKNOWN;
    }
    return 0;
}

int mode_item_post(const View& v, std::string_view tag)
{
    if (tag_is(tag, "A_RETURN")) {
        // The item may have gone since the position was written. If response 3 of note 12 was
        // deleted and 2 are left, the link leads to 12.2; a response of -1 becomes the note
        // itself.
        link_nm(v, "read,r", v.n, std::max(std::min(v.m, mn_res_count(v.note)), 0));
    } else if (tag_is(tag, "A_INDEX")) {
        link_n(v, "read,i", v.n);
    } else if (tag_is(tag, "MESSAGE")) {
        if (v.bad) {
            www_put_msg("failed");
            return 0;
        }
        INDEX note = v.note;
        if (v.mode == 'p')
            post_response(v);
        else if (v.mode == 'u')
            post_edit(v);
        else
            mn_www_delete(v.board, note, v.m);
    } else {
        return WWW_UNKNOWN;
    }
    return 0;
}

// Index page start: "$" the last page, else a note number.
bool index_start(View& v)
{
    if (!v.has_pos)
        return false;
    if (!v.pos.empty() && v.pos.front() == '$') {
        // With last at 100 and 24 lines the page starts at 77 and holds 77 to 100. A short board
        // starts at its first note.
        v.n = std::max(v.last - v.lines + 1, v.first);
        return true;
    }
    const long n = str_to_num(std::string(v.pos));
    v.n = (n < v.first || n > v.last) ? v.last : static_cast<int32_t>(n);
    return true;
}

void message_index(const View& v)
{
    if (!area_can_read(v.board)) {
        www_put_msg("denied");
        return;
    }
    const uint32_t mark = mark_of(v);
    int shown = 0;
    int32_t n = v.n;
    // Deleted notes do not count as lines, so a page may run over more numbers than it has lines.
    // With 24 lines and two deleted notes in its way, it covers 26 numbers.
    for (; n >= 1 && n <= v.last && shown < v.lines; ++n) {
        INDEX r;
        if (read_record(v, n, r) != 0)
            return;
        if (r.deleted != 0)
            continue;
        link_nm(v, "read,r", n, 0);
        mnindex_line(v.board, r, mark);
        term_rawputs("</A>");
        ++shown;
    }
    // The loop leaves n one past the last note it looked at, so the end mark also appears when the
    // page is filled exactly by the last note.
    if (n > v.last)
        term_rawputs("** End **\n");
}

int mode_index(const View& v, std::string_view tag)
{
    if (tag_is(tag, "?ISINDEX"))
        return 1;
    if (tag_is(tag, "?ISWRITE"))
        return area_can_note(v.board) ? 1 : 0;
    if (tag_is(tag, "?ISNEW")) {
        if (v.index_instead) {
            // This question has a side effect: when mode n found nothing more to read, asking it
            // moves the caller's mark up to web_area_time. A page that does not ask leaves the
            // mark where it was.
            bd_set_mark(v.board, cur_task->web_area_time);
            return 0;
        }
        return is_new(v) ? 1 : 0;
    }
    if (tag_is(tag, "?EDIT") || tag_is(tag, "?DELETE"))
        return 0;
    if (tag_is(tag, "MESSAGE")) {
        if (v.bad)
            www_put_msg("failed");
        else
            message_index(v);
    } else if (tag_is(tag, "FORM_GOTO")) {
        www_form(v.conn, v.board, "read,g,i");
    } else if (tag_is(tag, "A_WRITE")) {
        link(v, "write,b");
    } else if (tag_is(tag, "A_FOLLOW")) {
        // no reply from an index page
    } else if (tag_is(tag, "A_PREVIOUS")) {
        int32_t n = v.n;
        // Going back counts one line less than a page, so the old top note becomes the bottom one.
        // With 24 lines and no deleted notes, a page starting at 77 leads back to 54, which shows
        // 54 to 77.
        for (int counted = 0; n > v.first && counted < v.lines - 1;) {
            --n;
            INDEX r;
            if (read_record(v, n, r) == 0 && r.deleted == 0)
                ++counted;
        }
        link_n(v, "read,i", n);
    } else if (tag_is(tag, "A_NEXT")) {
        int32_t n = v.n;
        if (n < v.last) {
            // Going on counts a full page, so a page starting at 54 leads to 78. The result is
            // capped at the last note, so there is always a note to start from.
            for (int counted = 0; n <= v.last && counted < v.lines; ++n) {
                INDEX r;
                if (read_record(v, n, r) == 0 && r.deleted == 0)
                    ++counted;
            }
            n = std::min(n, v.last);
        }
        link_n(v, "read,i", n);
    } else if (tag_is(tag, "A_INDEX")) {
        link_n(v, "read,i", v.n);
    } else if (tag_is(tag, "A_NEXTNEW")) {
        // Without a dot in the position, resolve_item searches the board from its first note and
        // ignores the number.
        link_n(v, "read,n", v.first);
    } else if (tag_is(tag, "A_ALLNEW")) {
        link_n(v, "read,a", v.first);
    } else {
        return WWW_UNKNOWN;
    }
    return 0;
}

void message_all_new(const View& v)
{
    if (!area_can_read(v.board)) {
        www_put_msg("denied");
        return;
    }
    const uint32_t mark = mark_of(v);
    if (v.board->last_write < mark) {
        // Output is escaped for as long as this object lives, which covers the board's name in the
        // message and ends with the block.
        HtmlEscapedOutput esc;
        term_printf(www_msg("nonew"), field_view(v.board->name));
        return;
    }
    bool first_one = true;
    // A working copy, because show_item takes the note from the view and v itself must not change.
    View item = v;
    for (int32_t n = v.n;;) {
        INDEX r;
        n = mnindex_next_unread(v.board, r, n, mark, 1);
        // Leaving the range is the normal end of the page, reached when no unread note is left.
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
        const int32_t k = mn_first_new(v.board, n, r.res_count(), mark);
        // The note is shown first even when only its responses are new, then the responses from k
        // on. A k below 1 means there are none, and the loop does not run. An unreadable response
        // ends this note only, and the next note still follows.
        for (int32_t m = k; k >= 1 && m <= r.res_count(); ++m) {
            term_rawputs("<HR>");
            if (!show_item(item, m, true))
                break;
        }
        ++n;
    }
}

void message_whole(const View& v)
{
    if (!area_can_read(v.board)) {
        www_put_msg("denied");
        return;
    }
    if (v.bad) {
        www_put_msg("failed");
        return;
    }
    int32_t m = v.m;
    // "12.0" shows the note and all its responses, while "12.3" starts at response 3 and leaves
    // out what comes before.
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

int mode_pages(const View& v, std::string_view tag)
{
    if (tag_is(tag, "?ISINDEX") || tag_is(tag, "?ISWRITE") || tag_is(tag, "?DELETE") || tag_is(tag, "?EDIT"))
        return 0;
    if (tag_is(tag, "?ISNEW"))
        return is_new(v) ? 1 : 0;
    if (tag_is(tag, "MESSAGE")) {
        if (v.mode == 'a')
            message_all_new(v);
        else
            message_whole(v);
    } else if (tag_is(tag, "FORM_GOTO")) {
        www_form(v.conn, v.board, "read,g,i");
    } else if (tag_is(tag, "A_WRITE")) {
        link(v, "write,b");
    } else if (tag_is(tag, "A_FOLLOW")) {
        // nothing to answer on this page
    } else if (tag_is(tag, "A_PREVIOUS") || tag_is(tag, "A_NEXT")) {
        link(v, "read,i,$");
    } else if (tag_is(tag, "A_INDEX")) {
        if (v.mode == 'a')
            link_n(v, "read,i", v.n);
        else
            link(v, "read,i,$");
    } else if (tag_is(tag, "A_NEXTNEW")) {
        link_n(v, "read,n", v.first);
    } else if (tag_is(tag, "A_ALLNEW")) {
        link_n(v, "read,a", v.first);
    } else if (tag_is(tag, "A_ALL")) {
        link_nm(v, "read,s", v.n, v.mode == 'a' ? 0 : v.m);
    } else {
        return WWW_UNKNOWN;
    }
    return 0;
}

// Sets up the view for modes r, n, f, w and g. False: mode i instead.
void resolve_item(View& v)
{
    switch (v.mode) {
    case 'n':
        if (v.pos.find('.') == std::string_view::npos) {
            // Starting one below the first note makes the search in resolve_next_new, which begins
            // at n + 1, include the first note.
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
        const bool on_index = !v.pos.empty() && (v.pos.front() == 'i' || v.pos.front() == 'I');
        // On an item page the form's position names the note being read. It must be resolved
        // first, because a lone number in the answer means a response of that note.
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
    // Mode n may come without a position, as it then searches the whole board, and modes b and c
    // concern a note that does not exist yet. The other modes need to be told what to show.
    if (!v.has_pos && v.mode != 'b' && v.mode != 'c' && v.mode != 'n' && v.mode != '\0')
        v.bad = true;
    switch (v.mode) {
    case 'b': return mode_new_note(v, tag);
    case 'c': return mode_note_post(v, tag);
    case 'i':
        if (!index_start(v))
            v.bad = true;
        return mode_index(v, tag);
    case 'r': case 'n': case 'f': case 'w': case 'g':
        if (v.pos.size() > position_max) {
            v.bad = true;
        } else {
            resolve_item(v);
        }
        // This has to be tested before mode_item is reached, since no item was found to show. The
        // start is worked out as index_start does for "$".
        if (v.index_instead) {
            v.n = std::max(v.last - v.lines + 1, v.first);
            return mode_index(v, tag);
        }
        return mode_item(v, tag);
    case 'e':
        // exact_position does not compare the response with the note's real count, so it is done
        // here before the edit form is built.
        v.bad = !exact_position(v, v.last) || v.m < 0 || v.m > mn_res_count(v.note);
        return mode_edit(v, tag);
    case 'p': case 'd': case 'u':
        v.bad = !exact_position(v, v.board->end);
        return mode_item_post(v, tag);
    case 'a':
        v.n = static_cast<int32_t>(str_to_num(std::string(v.pos)));
        // Here a number out of range means the first note and not the last, so that the page of
        // everything new leaves nothing out.
        if (v.n < v.first || v.n > v.last)
            v.n = v.first;
        return mode_pages(v, tag);
    case 's':
        if (v.pos.find('.') == std::string_view::npos || !parse_position(v, true))
            v.bad = true;
        return mode_pages(v, tag);
    default:
        return WWW_UNKNOWN;
    }
}

} // namespace

int mn_www_delete(BDATA* b, INDEX& note, int32_t m)
{
    // delete_refusal uses only the board from the view, so the other fields can keep their
    // defaults.
    View v;
    v.board = b;
    const bool op = area_is_sigop(b) != 0;
    // An early refusal from the caller's own copy of the record, before the lock is taken.
    if (m == 0 && (is_guest() || (!op && !mn_note_is_own(note)))) {
        www_put_msg("bd_notyours");
        return 1;
    }
    // Held until the function returns. The record is read again under it, because the caller's
    // copy may be old: a note that had no responses then may have one now, and is refused with
    // "cantdel".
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
    // The caller's record is replaced only after a successful delete; on a failure it stays as it
    // was.
    note = cur;
    www_put_msg("delete");
    return 0;
}

int mn_www(WWWCONN* conn, BDATA* board, const char* tag, const char* arg)
{
    if (tag == nullptr || board == nullptr || cur_task == nullptr)
        return WWW_UNKNOWN;
    const std::string_view name(tag);
    // Answered before arg is looked at, so it works for a request without one.
    if (tag_is(name, "?ISMNOTES"))
        return 1;
    if (arg == nullptr)
        return www_bbs_command(conn, board, tag, arg);
    std::string_view a = www_verb(arg);
    View v;
    v.conn = conn;
    v.board = board;
    // From "r,12.3" this takes mode r and position "12.3". A lone "b" has a mode but no position,
    // and an empty text gives mode 0, which dispatch treats as unknown.
    v.mode = a.empty() ? '\0' : a.front();
    v.has_pos = a.size() >= 2 && a[1] == ',';
    v.pos = v.has_pos ? a.substr(2) : std::string_view();
    const USER& u = cur_task->user;
    // The floors keep an index page from having no lines and a text area from having no usable
    // width when the user's settings are zero or negative.
    v.lines = std::max<int>(u.lines, 1);
    v.width = std::max<int>(u.width, 10);
    v.first = area_first(board);
    v.last = area_last(board);
    if (v.pos.size() > position_max)
        v.bad = true;
    const int r = dispatch(v, name);
    if (r != WWW_UNKNOWN)
        return r;
    return www_bbs_command(conn, board, tag, arg);
}

} // namespace kavo
