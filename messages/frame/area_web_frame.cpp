// The frame the web views of the message areas share: tag tables, the
// common answers and pages, and the www slot.
#include "messages/frame/area_web_frame.h"

#include "areas/tree/access.h"
#include "areas/users/user_file.h"
#include "areas/web/www_tags.h"
#include "core/base/config.h"
#include "core/base/task.h"
#include "core/files/index_file.h"
#include "core/files/paths.h"
#include "core/term/message_text.h"
#include "core/term/term_output.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "core/web/form_fields.h"
#include "core/web/http_server.h"
#include "core/web/web_page.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>

namespace kavo {

namespace {

// ---- the answers of the record page ----

int previous_link(const AreaView& v, std::string_view)
{
    // The first record has nothing before it, so the link leads to the index page that starts at
    // this record.
    if (v.n > v.first)
        view_link(v, "read,r", v.n - 1);
    else
        view_link(v, "read,i", v.n);
    return 0;
}

int next_link(const AreaView& v, std::string_view)
{
    // After the newest record the way on is the end of the index.
    if (v.n < v.last)
        view_link(v, "read,r", v.n + 1);
    else
        view_link_end_index(v);
    return 0;
}

// The third member is the verb passed to the answer, which lets one function serve several tags.
// In these tables the names with "?" are questions answered 0 or 1; the others write their output
// and return 0. A kind replaces an entry by naming the same tag in its own table, which
// view_answer searches first.
constexpr std::array record_tags{ViewTag{"?ISINDEX", view_none}, ViewTag{"?EDIT", view_none},
                                 ViewTag{"?ISWRITE", view_can_write}, ViewTag{"?ISNEW", view_is_new},
                                 ViewTag{"FORM_GOTO", view_form_at, "read,g"},
                                 ViewTag{"A_WRITE", view_link_at, "write,w"},
                                 ViewTag{"FORM_WRITE", view_form_at, "post,p"}, ViewTag{"A_PREVIOUS", previous_link},
                                 ViewTag{"A_NEXT", next_link}, ViewTag{"A_RETURN", view_link_at, "read,r"},
                                 ViewTag{"A_INDEX", view_link_at, "read,i"},
                                 ViewTag{"A_NEXTNEW", view_link_at, "read,n"},
                                 ViewTag{"A_ALLNEW", view_link_at, "read,a"}};

// ---- the answers of the listing pages ----

int index_message(const AreaView& v, std::string_view)
{
    view_index_lines(v);
    return 0;
}

// Every new record the caller may see from the view's number, each with a
// link to its own page.
int all_new_message(const AreaView& v, std::string_view)
{
    if (!area_can_read(v.area)) {
        www_put_msg("denied");
        return 0;
    }
    if (!v.kind->is_new(v)) {
        // esc has to be alive while term_printf writes the area's name into the page.
        HtmlEscapedOutput esc;
        term_printf(www_msg("nonew"), field_view(v.area->name));
        return 0;
    }
    bool first_one = true;
    // A number of 0 shows nothing, since the loop does not start below 1.
    for (int32_t n = v.n; n >= 1 && n <= v.last; ++n) {
        INDEX rec;
        // A record that does not read ends the page, while one the kind does not let the caller
        // see is just passed over.
        if (view_record(v, n, rec) != 0)
            return 0;
        if (!v.kind->visible(v, rec))
            continue;
        // The rule goes in front of each shown record but the first, so records passed over leave
        // no stray rules.
        if (!first_one)
            term_rawputs("<HR>");
        first_one = false;
        // record_link opens the anchor that the text after it closes; the two must stay together.
        v.kind->record_link(v, n);
        term_rawputs("GOTO</A>\n");
        v.kind->show(v, rec);
    }
    return 0;
}

int next_new_link(const AreaView& v, std::string_view)
{
    // The kind works out the number, since the n of an index page is just where the listing
    // starts.
    view_link(v, "read,r", v.kind->next_new(v));
    return 0;
}

int all_new_link(const AreaView& v, std::string_view)
{
    view_link(v, "read,a", v.kind->all_new_from(v));
    return 0;
}

// view_link_at appends the view's number, so "read,i" at 77 becomes "read,i,77". The verbs that
// end in ",0" are complete and go through the _to functions, which add nothing.
constexpr std::array index_tags{ViewTag{"?ISINDEX", view_yes}, ViewTag{"?ISWRITE", view_can_write},
                                ViewTag{"?ISNEW", view_is_new}, ViewTag{"MESSAGE", index_message},
                                ViewTag{"FORM_GOTO", view_form_to, "read,g,0"},
                                ViewTag{"A_WRITE", view_link_to, "write,w,0"},
                                ViewTag{"A_INDEX", view_link_at, "read,i"}, ViewTag{"A_NEXTNEW", next_new_link},
                                ViewTag{"A_ALLNEW", all_new_link}};

// This page covers many records and has no single current one, so its links lead to the end of the
// index or start from the area's first number.
constexpr std::array all_new_tags{ViewTag{"?ISINDEX", view_none}, ViewTag{"?ISWRITE", view_can_write},
                                  ViewTag{"?ISNEW", view_is_new}, ViewTag{"MESSAGE", all_new_message},
                                  ViewTag{"FORM_GOTO", view_form_to, "read,g,0"},
                                  ViewTag{"A_WRITE", view_link_to, "write,w,0"},
                                  ViewTag{"A_PREVIOUS", view_link_to, "read,i,$"},
                                  ViewTag{"A_INDEX", view_link_to, "read,i,$"},
                                  ViewTag{"A_NEXTNEW", view_link_first, "read,n"}, ViewTag{"A_ALLNEW", all_new_link}};

// ---- the answers of the write form and the post ----

int return_or_end(const AreaView& v, std::string_view)
{
    // view_number gives 0 when the verb named no record; there is then no record to return to, and
    // the link leads to the end of the index.
    if (v.n >= 1)
        view_link(v, "read,r", v.n);
    else
        view_link_end_index(v);
    return 0;
}

int write_message(const AreaView& v, std::string_view)
{
    view_write_field(v, area_can_write(v.area), v.kind->signs);
    return 0;
}

constexpr std::array write_tags{ViewTag{"A_RETURN", return_or_end}, ViewTag{"?EDIT", view_none},
                                ViewTag{"?ISWRITE", view_can_write}, ViewTag{"F_TITLE", view_empty_title},
                                ViewTag{"FORM_WRITE", view_form_at, "post,p"}, ViewTag{"MESSAGE", write_message}};

constexpr std::array post_tags{ViewTag{"?ISINDEX", view_yes}, ViewTag{"A_RETURN", view_link_at, "read,r"}};

// A mode without its parameter: the page says failed once, the quiet tags
// answer nothing.
int without_parameter(const WebKind& kind, std::string_view tag)
{
    if (kind.tag_is(tag, "MESSAGE")) {
        www_put_msg("failed");
        return 0;
    }
    for (std::string_view t : kind.quiet)
        if (kind.tag_is(tag, t))
            return 0;
    // Any other tag stays unknown here, and view_slot passes it on to www_bbs_command.
    return WWW_UNKNOWN;
}

// The page of the view's mode: w the write form, p the post, a record mode
// its record (the index when it resolves to mode i), i the index from the
// page param names, a every new record. WWW_UNKNOWN for any other mode and
// for a tag the page does not answer.
int view_page(AreaView& v, std::string_view param, std::string_view tag)
{
    const ViewPages& pages = v.kind->pages;
    if (v.mode == 'w' || v.mode == 'p') {
        // The number is taken as it stands, without a range check: 0 has a meaning of its own for
        // return_or_end.
        v.n = view_number(param);
        return v.mode == 'w' ? view_answer(v, tag, pages.write, write_tags) : view_answer(v, tag, pages.post, post_tags);
    }
    // The record modes are tested before i and a, so a kind that lists one of those letters in
    // record_modes gets it resolved its own way.
    if (v.mode != '\0' && pages.record_modes.find(v.mode) != std::string_view::npos) {
        // resolve may change the mode, as view_goto_page does when the form asks for the index, so
        // v.mode has to be read again after this call.
        pages.resolve(v, param);
        return v.mode == 'i' ? view_answer(v, tag, pages.index, index_tags)
                             : view_answer(v, tag, pages.record, record_tags);
    }
    if (v.mode == 'i') {
        view_resolve_index(v, param);
        return view_answer(v, tag, pages.index, index_tags);
    }
    if (v.mode == 'a') {
        v.n = view_number(param);
        // A number outside the area starts the page at the first record: with records 5 to 20,
        // "a,3" begins at 5.
        if (v.n < v.first || v.n > v.last)
            v.n = v.first;
        return view_answer(v, tag, pages.all_new, all_new_tags);
    }
    return WWW_UNKNOWN;
}

} // namespace

// Searches the kind's table and then the shared one, and the first match answers. The order is
// what lets a kind override a shared tag; a tag in neither gives WWW_UNKNOWN, so the caller can
// try elsewhere.
int view_answer(const AreaView& v, std::string_view tag, ViewTags own, ViewTags shared)
{
    for (ViewTags tags : {own, shared})
        for (const ViewTag& t : tags)
            if (v.kind->tag_is(tag, t.name))
                return t.answer(v, t.verb);
    return WWW_UNKNOWN;
}

// record_tags is a constant with static storage, so the result does not depend on any view.
ViewTags view_record_tags()
{
    return record_tags;
}

int view_yes(const AreaView&, std::string_view)
{
    return 1;
}

int view_none(const AreaView&, std::string_view)
{
    return 0;
}

int view_can_write(const AreaView& v, std::string_view)
{
    return area_can_write(v.area) ? 1 : 0;
}

int view_is_new(const AreaView& v, std::string_view)
{
    return v.kind->is_new(v) ? 1 : 0;
}

int view_empty_title(const AreaView& v, std::string_view)
{
    view_title_input(v.width, {}, false);
    return 0;
}

// The verb lacks its number, which is added from the view: "read,i" at record 12 links to
// "read,i,12".
int view_link_at(const AreaView& v, std::string_view verb)
{
    view_link(v, verb, v.n);
    return 0;
}

int view_form_at(const AreaView& v, std::string_view verb)
{
    view_form(v, verb, v.n);
    return 0;
}

int view_link_first(const AreaView& v, std::string_view verb)
{
    view_link(v, verb, v.first);
    return 0;
}

// The verb is already complete, parameter included, and is used unchanged.
int view_link_to(const AreaView& v, std::string_view verb)
{
    www_link(v.conn, v.area, verb);
    return 0;
}

int view_form_to(const AreaView& v, std::string_view verb)
{
    www_form(v.conn, v.area, verb);
    return 0;
}

void view_record_link(const AreaView& v, int32_t n)
{
    view_link(v, "read,r", n);
}

// Converts the text line by line into one string and writes it in a single call. Mode 0 just
// escapes; any other mode is handed to html_linkify_append, which sees one line at a time.
void view_put_text(std::string_view text, int mode, bool drop_cr)
{
    std::string html;
    // The extra quarter is room for the added markup, to save reallocations; longer output still
    // fits, as the string grows.
    html.reserve(text.size() + text.size() / 4);
    std::string line;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t nl = text.find('\n', pos);
        // The line keeps its '\n', so pos moves forward by at least one byte and the loop ends.
        const std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
        line.assign(text.substr(pos, end - pos));
        // "abc\r\n" has five bytes with the '\r' at index 3, and becomes "abc\n". The size test
        // keeps the index from going below zero.
        if (drop_cr && line.size() >= 2 && line[line.size() - 2] == '\r')
            line.erase(line.size() - 2, 1);
        // The line holds at least one byte here, so back() is valid. A last line without a newline
        // gets one.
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

void view_text_field_open(const AreaView& v)
{
    term_rawputs(str_format("<TEXTAREA NAME=\"text\" ROWS=%d COLS=%d>", v.lines, v.width));
}

// Writes the caller's signature file into the open text field. It writes nothing when the user has
// it switched off, there is no user area or the file does not open. cur_task must be set.
void view_signature()
{
    TASK& t = *cur_task;
    const BDATA* users = user_area();
    if (!t.user.autosignature || users == nullptr)
        return;
    // The user's serial, padded to four digits, names the file: serial 7 gives sign0007.txt.
    const std::string path(
        make_path(field_view(users->directory), str_format("sign%04d.txt", static_cast<int>(t.user.serial))));
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The size is raised to 0 before the cast, as a negative edit_size would otherwise become a
    // huge unsigned limit. The min keeps resize from padding a short file with NUL bytes.
    text.resize(std::min(text.size(), static_cast<std::size_t>(std::max(sys_def.edit_size, 0))));
    html_puts(text);
}

void view_text_field(const AreaView& v, bool signature)
{
    view_text_field_open(v);
    // The signature has to come between the opening and closing tags, so that it is text the
    // caller can edit.
    if (signature)
        view_signature();
    term_rawputs("</TEXTAREA>");
}

void view_write_field(const AreaView& v, bool may, bool signature)
{
    if (may)
        view_text_field(v, signature);
    else
        www_put_msg("denied");
}

void view_index_lines(const AreaView& v)
{
    if (!area_can_read(v.area)) {
        www_put_msg("denied");
        return;
    }
    int shown = 0;
    int32_t n = v.n;
    // The page is limited by lines shown, not by numbers visited, so deleted records do not
    // shorten it.
    for (; n >= 1 && n <= v.last && shown < v.lines; ++n) {
        INDEX rec;
        // An unreadable record ends the page at once, without the end mark.
        if (view_record(v, n, rec) != 0)
            return;
        if (rec.deleted != 0)
            continue;
        v.kind->record_link(v, n);
        v.kind->index_text(v, rec);
        term_rawputs("</A>");
        ++shown;
    }
    // n passes the newest only when the listing got that far. From 77 with 24 lines, a newest of
    // 100 leaves n at 101 and the mark appears; a newest of 101 leaves more to list and no mark.
    if (n > v.last)
        term_rawputs("** End **\n");
}

int view_slot(WWWCONN* conn, BDATA* area, const char* tag, const char* arg, const WebKind& kind)
{
    std::string_view verb;
    // When www_slot_open returns false the request is already settled, and r is its result.
    if (int r = 0; !www_slot_open(conn, area, tag, arg, verb, r))
        return r;
    const std::string_view name(tag);
    AreaView v;
    v.kind = &kind;
    std::string_view param;
    const bool have = view_open(v, conn, area, verb, param);
    // The mode is known only after view_open. One the kind does not list is left to
    // www_bbs_command, whether or not it has a parameter.
    if (v.mode == '\0' || kind.modes.find(v.mode) == std::string_view::npos)
        return www_bbs_command(conn, area, tag, arg);
    const int r = have ? view_page(v, param, name) : without_parameter(kind, name);
    // 0 and 1 are both answers; only WWW_UNKNOWN lets the general command try the tag.
    if (r != WWW_UNKNOWN)
        return r;
    return www_bbs_command(conn, area, tag, arg);
}

} // namespace kavo
