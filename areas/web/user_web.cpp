// The user area's web view.
#include "areas/web/user_web.h"

#include "areas/tree/access.h"
#include "areas/users/user_file.h"
#include "areas/users/user_settings.h"
#include "areas/web/www_tags.h"
#include "core/base/config.h"
#include "core/base/task.h"
#include "core/defs/definitions.h"
#include "core/defs/message_numbers.h"
#include "core/files/file_access.h"
#include "core/files/locks.h"
#include "core/term/message_text.h"
#include "core/term/term_output.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "core/text/sjis.h"
#include "core/web/form_fields.h"
#include "core/web/http_server.h"
#include "core/web/web_page.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace kavo {

// Answers the tags of the user area's web pages: a list by position, a search, one user's page,
// and the settings form with its post. user_www splits the request argument into a one-letter mode
// and a parameter, packs them into a View, and dispatch hands that and the tag to the mode's
// function. WWW_UNKNOWN from there makes user_www pass the tag on to www_bbs_command; other
// results go straight back to the caller. The lists go through user_order, which maps a sorted
// position to a slot, while user_levels and user_serials are indexed by slot. A settings post ends
// in user_web_apply, which works on a copy of the record, stores it and copies it back. When set,
// user_web_profile prints the single user's page in place of the short id and handle line.
void (*user_web_profile)(int serial) = nullptr;

namespace {

// Reads the digits at the front and ignores what follows, so "12,5" gives 12; without a leading
// digit the result is -1, which callers can tell from a typed 0.
long leading_number(std::string_view s)
{
    long n = 0;
    bool any = false;
    for (char c : s) {
        // The bound is tested before the multiplication, so at most nine digits are taken and n
        // ends at 999999999 or less, which fits a 32-bit long.
        if (c < '0' || c > '9' || n > 99999999)
            break;
        n = n * 10 + (c - '0');
        any = true;
    }
    return any ? n : -1;
}

// What one tag call needs to know about the request; user_www builds it anew for each tag, so
// nothing is carried from one tag to the next.
struct View {
    WWWCONN* conn = nullptr;
    BDATA* area = nullptr;
    char mode = 0;
    std::string param;
    int lines = 24;
};

void link(const View& v, std::string_view verb)
{
    www_link(v.conn, v.area, verb);
}

// One user's line of a list: a link to the user's page.
void user_line(const View& v, int serial)
{
    link(v, str_format("read,r,%d", serial));
    const std::string id(user_id_of(serial));
    html_puts(id);
    // The id is padded to 10 columns so the handles line up. The size test comes first because 10
    // - id.size() is unsigned and would wrap to a huge count for a longer id.
    term_rawputs(std::string(id.size() < 10 ? 10 - id.size() : 0, ' '));
    term_rawputs("(");
    html_puts(user_handle_of(serial));
    term_rawputs(")</A>\n");
}

// Does no range check of its own: callers ask position_live for the same position first.
int slot_serial(int position)
{
    return user_serials[static_cast<std::size_t>(user_order[static_cast<std::size_t>(position)])];
}

// Positions count from 0 here. A negative level marks a slot that lists and neighbour links must
// pass over, and the range test has to come first because it guards the table lookups.
bool position_live(int position)
{
    return position >= 0 && position < user_count &&
           user_levels[static_cast<std::size_t>(user_order[static_cast<std::size_t>(position)])] >= 0;
}

// The links that the modes share, tried after a mode's own tags; its WWW_UNKNOWN is what lets the
// remaining tags reach the default handler.
int common_tag(const View& v, std::string_view tag)
{
    if (www_tag_is(tag, "A_INDEX")) {
        link(v, "read,i,1");
        return 0;
    }
    if (www_tag_is(tag, "A_WRITE")) {
        link(v, "write,w");
        return 0;
    }
    if (www_tag_is(tag, "FORM_FIND")) {
        www_form(v.conn, v.area, "read,g,1");
        return 0;
    }
    return WWW_UNKNOWN;
}

// ---- g: the search form's answer --------------------------------------------

int mode_find(const View& v, std::string_view tag)
{
    if (www_tag_is(tag, "?ISINDEX"))
        return 0;
    // Search results have no pages, so both tags are answered with no output instead of being left
    // to the default handler.
    if (www_tag_is(tag, "A_PREVIOUS") || www_tag_is(tag, "A_NEXT"))
        return 0;
    if (!www_tag_is(tag, "MESSAGE"))
        return common_tag(v, tag);
    if (!area_can_read(v.area)) {
        www_put_msg("denied");
        return 0;
    }
    std::array<char, 80> find{};
    if (v.conn == nullptr || www_getparam(v.conn->bodyfile, "find", find.data(), static_cast<int>(find.size())) != 0)
        return 1;
    // An exact id wins and is the only line shown; handles are searched only when no id matches.
    if (const int exact = user_find_id(field_view(find)); exact != 0) {
        user_line(v, exact);
        return 0;
    }
    // The cursor keeps the search's place between calls, so it must start at 0 and stay outside
    // the loop; serial 0 ends the search.
    int cursor = 0;
    while (const int s = user_search_handle(find, cursor))
        user_line(v, s);
    return 0;
}

// ---- i: the index -------------------------------------------------------------

int index_start(const View& v)
{
    if (!v.param.empty() && v.param.front() == '$')
        return 1;
    const long n = leading_number(v.param);
    if (n < 1 || n > user_count)
        return std::max(user_count - v.lines + 1, 1);
    return static_cast<int>(n);
}

int mode_index(const View& v, std::string_view tag)
{
    const int n = index_start(v);
    if (www_tag_is(tag, "?ISINDEX"))
        return 1;
    if (www_tag_is(tag, "MESSAGE")) {
        if (!area_can_read(v.area)) {
            www_put_msg("denied");
            return 0;
        }
        // p counts from 1 as in the links, hence p - 1 for the tables. Positions that are not live
        // print nothing but still use up a line, so a page may be shorter than v.lines while the
        // page links keep a fixed step.
        for (int p = n; p < n + v.lines; ++p) {
            if (p > user_count) {
                // Seen only when the page reaches past the list: with 100 users and 24 lines, a
                // page from 90 prints it after position 100, while one from 77 stops exactly at
                // 100 without it.
                term_rawputs("** End **\n");
                break;
            }
            if (position_live(p - 1))
                user_line(v, slot_serial(p - 1));
        }
        return 0;
    }
    if (www_tag_is(tag, "A_PREVIOUS")) {
        link(v, str_format("read,i,%d", std::max(n - v.lines, 1)));
        return 0;
    }
    if (www_tag_is(tag, "A_NEXT")) {
        int next = n + v.lines;
        // Near the end the link falls back to the last full page: from 84 with 24 lines, 108 is
        // past 100 users, so it leads to 77.
        if (next > user_count)
            next = std::max(user_count - v.lines + 1, 1);
        link(v, str_format("read,i,%d", next));
        return 0;
    }
    return common_tag(v, tag);
}

// ---- r: one user ----------------------------------------------------------------

int page_serial(const View& v)
{
    const long n = leading_number(v.param);
    // A number that is no known serial, or whose slot is gone, shows the caller's own page instead
    // of failing.
    if (n < 1 || n >= next_serial || user_slot(static_cast<int>(n)) < 0)
        return cur_task->user.serial;
    return static_cast<int>(n);
}

// The nearest live user before (dir -1) or after (+1) serial in the sorted
// order; the same serial when there is none; 0 when serial is in no slot.
int neighbour(int serial, int dir)
{
    const int slot = user_slot(serial);
    if (slot < 0)
        return 0;
    // user_order has no reverse index, so the slot's position is found by a linear search first.
    // The walk from there skips positions that are not live: going back from 5 with 4 not live
    // gives the user at 3.
    for (int p = 0; p < user_count; ++p) {
        if (user_order[static_cast<std::size_t>(p)] != slot)
            continue;
        for (int q = p + dir; q >= 0 && q < user_count; q += dir)
            if (position_live(q))
                return slot_serial(q);
        return serial;
    }
    return 0;
}

void show_user(int serial)
{
    if (user_web_profile != nullptr) {
        user_web_profile(serial);
        return;
    }
    const std::string id(user_id_of(serial));
    html_puts(id);
    term_rawputs(" (");
    html_puts(user_handle_of(serial));
    term_rawputs(")\n");
}

int mode_user(const View& v, std::string_view tag)
{
    const int serial = page_serial(v);
    if (www_tag_is(tag, "?ISINDEX"))
        return 0;
    if (www_tag_is(tag, "MESSAGE")) {
        if (area_can_read(v.area))
            show_user(serial);
        else
            www_put_msg("denied");
        return 0;
    }
    if (www_tag_is(tag, "A_PREVIOUS") || www_tag_is(tag, "A_NEXT")) {
        const int other = neighbour(serial, www_tag_is(tag, "A_NEXT") ? 1 : -1);
        // Only a serial without a slot gives 0. At either end of the list neighbour returns the
        // serial itself, so the link then leads to the same page.
        if (other == 0)
            return 1;
        link(v, str_format("read,r,%d", other));
        return 0;
    }
    return common_tag(v, tag);
}

// ---- w: the settings form -------------------------------------------------------

void text_input(std::string_view name, int size, int max, std::string_view value)
{
    term_rawputs(str_format("<INPUT TYPE=\"TEXT\" NAME=\"%s\" SIZE=\"%d\" MAXLENGTH=\"%d\" VALUE=\"", name, size, max));
    html_puts(value);
    term_rawputs("\">");
}

void number_input(std::string_view name, int size, long value)
{
    // The third size feeds the * of the format, so the value is padded on the left to the field's
    // width: 80 in a field of 3 becomes " 80". The browser posts that blank back, which is why
    // take_number strips leading spaces.
    term_rawputs(str_format("<INPUT TYPE=\"TEXT\" NAME=\"%s\" SIZE=\"%d\" MAXLENGTH=\"%d\" "
                            "STYLE=\"TEXT-ALIGN:RIGHT\" VALUE=\"%*ld\">",
                            name, size, size, size, value));
}

const char* selected(bool on)
{
    return on ? " SELECTED" : "";
}

void country_select(const USER& u)
{
    term_rawputs("<SELECT NAME=\"country\">");
    for (const COUNTRY& c : countries) {
        term_rawputs(str_format("<OPTION%s VALUE=\"", selected(c.code == field_view(u.country))));
        html_puts(c.code);
        term_rawputs("\">");
        html_puts(c.code);
        term_rawputs(" - ");
        // The name is shown up to its first comma; without a comma find returns npos and substr
        // keeps the whole name.
        html_puts(c.name.substr(0, c.name.find(',')));
        term_rawputs("</OPTION>");
    }
    term_rawputs("</SELECT>");
}

// Asked by both form_tag and apply_terminal, so the field is demanded from a post only under the
// condition that shows it. The same holds for may_hide; changing the test on one side alone would
// make posts fail for a missing field.
bool may_forward()
{
    return sys_def.userforward != 0 || is_sysop();
}

bool may_hide()
{
    return sys_def.userhide != 0 || is_sysop();
}

// Prints the caller's current values, one tag per input. The names given to the inputs are the
// ones apply_texts, apply_terminal and apply_personal look up, so the two sides must change
// together.
int form_tag(const View& v, std::string_view tag)
{
    const USER& u = cur_task->user;
    // Limits only the visible size of the inputs to the user's screen width, not how much may be
    // typed: at width 40 the URL box is 40 wide but still takes 127 characters.
    const int w = std::clamp<int>(u.width, 10, 200);
    if (www_tag_is(tag, "A_RETURN")) {
        link(v, "read,i,$");
    } else if (www_tag_is(tag, "FORM_WRITE")) {
        www_form(v.conn, v.area, str_format("post,p,%d", static_cast<int>(u.serial)));
    } else if (www_tag_is(tag, "F_HANDLE")) {
        text_input("handle", 17, 17, field_view(u.handle));
    } else if (www_tag_is(tag, "F_COUNTRY")) {
        country_select(u);
    } else if (www_tag_is(tag, "F_ZIP")) {
        text_input("zip", 19, 19, field_view(u.zip));
    } else if (www_tag_is(tag, "F_STATE")) {
        text_input("state", std::min(w, 19), 19, field_view(u.state));
    } else if (www_tag_is(tag, "F_ADDRESS1")) {
        text_input("address1", std::min(w, 39), 39, field_view(u.address1));
    } else if (www_tag_is(tag, "F_ADDRESS2")) {
        text_input("address2", std::min(w, 39), 39, field_view(u.address2));
    } else if (www_tag_is(tag, "F_TEL")) {
        text_input("tel", std::min(w, 14), 13, field_view(u.tel));
    } else if (www_tag_is(tag, "F_GENDER")) {
        term_rawputs(str_format("<SELECT NAME=\"gender\"><OPTION%s VALUE=\"1\">", selected(u.gender == 1)));
        html_puts(www_msg("male"));
        term_rawputs(str_format("</OPTION><OPTION%s VALUE=\"2\">", selected(u.gender == 2)));
        html_puts(www_msg("female"));
        term_rawputs("</OPTION></SELECT>");
    } else if (www_tag_is(tag, "F_EMAIL")) {
        text_input("email", std::min(w, 50), 49, field_view(u.email));
    } else if (www_tag_is(tag, "F_WIDTH")) {
        number_input("width", 3, u.width);
    } else if (www_tag_is(tag, "F_LINES")) {
        number_input("lines", 3, u.lines);
    } else if (www_tag_is(tag, "F_SHOWSTATUS")) {
        // The form asks whether the status is shown while the record keeps whether it is hidden,
        // so the values are opposite: hidden 1 selects "off", value 0. Without the right, the tag
        // prints nothing and still counts as handled.
        if (may_hide())
            term_rawputs(str_format("<SELECT NAME=\"showstatus\"><OPTION%s VALUE=\"0\">off</OPTION>"
                                    "<OPTION%s VALUE=\"1\">on</OPTION></SELECT>",
                                    selected(u.hidden != 0), selected(u.hidden == 0)));
    } else if (www_tag_is(tag, "F_FORWARD")) {
        if (may_forward())
            text_input("forward", std::min(w, 49), 49, field_view(u.forward));
    } else if (www_tag_is(tag, "F_URL")) {
        text_input("url", std::min(w, 127), 127, field_view(u.url));
    } else if (www_tag_is(tag, "F_BIRTH_YEAR")) {
        number_input("birth_year", 4, u.birth_year);
    } else if (www_tag_is(tag, "F_BIRTH_MONTH")) {
        number_input("birth_month", 2, u.birth_month);
    } else if (www_tag_is(tag, "F_BIRTH_DAY")) {
        number_input("birth_day", 2, u.birth_day);
    } else {
        return common_tag(v, tag);
    }
    return 0;
}

// ---- p: the settings post ----------------------------------------------------------

struct Post {
    std::string_view body;
    bool printed = false;
    bool missing = false;

    // A field cut at its first control byte; false when the body lacks it.
    bool get(std::string_view name, std::span<char> buf)
    {
        // After one absent field every later get fails at once, without looking into the body.
        if (missing)
            return false;
        if (www_getparam(body, name, buf.data(), static_cast<int>(buf.size())) != 0) {
            missing = true;
            return false;
        }
        // The terminating zero is below 0x20 too, so a plain value just has its own end rewritten.
        // The unsigned cast matters for double-byte text, whose high bytes would be negative as
        // signed char and cut the value short.
        const auto end = std::find_if(buf.begin(), buf.end(),
                                      [](char c) { return static_cast<unsigned char>(c) < 0x20; });
        if (end != buf.end())
            *end = '\0';
        return true;
    }
    void say(std::string_view key)
    {
        www_put_msg(key);
        printed = true;
    }
    // A notice: the settings are stored all the same.
    void say_handle_cut(std::string_view handle)
    {
        HtmlEscapedOutput esc;
        term_printf(message_text(msg_handlecut), handle);
    }
};

// N comes from the record field, so the buffer has the field's own size. The field is left as it
// was when the body lacks the name.
template <std::size_t N>
bool take_text(Post& p, std::string_view name, char (&field)[N])
{
    std::array<char, N> buf{};
    if (!p.get(name, buf))
        return false;
    field_set(field, field_view(buf));
    return true;
}

// False means only that the field is absent. Text that is no number comes through as true with out
// at -1, which the range checks of the callers then turn down.
bool take_number(Post& p, std::string_view name, long& out)
{
    std::array<char, 12> buf{};
    if (!p.get(name, buf))
        return false;
    std::string_view s = field_view(buf);
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    out = leading_number(s);
    return true;
}

// Returns 1 when a field is absent or the gender is neither 1 nor 2. An empty handle is only
// reported: the old one stays and the remaining fields are still taken.
int apply_texts(Post& p, USER& u)
{
    std::array<char, 256> handle{}; // room for more than fits, so a cut is seen and told
    if (!p.get("handle", handle))
        return 1;
    if (const std::string h = handle_cut(field_view(handle)); h.empty()) {
        p.say("nohandle");
    } else {
        field_set(u.handle, h);
        if (handle_too_long(field_view(handle)))
            p.say_handle_cut(h);
    }
    std::array<char, 4> country{};
    if (!p.get("country", country))
        return 1;
    // An unknown code leaves the record's country as it is, with no message.
    if (country_find(field_view(country)) != nullptr)
        field_set(u.country, field_view(country));
    if (!take_text(p, "zip", u.zip) || !take_text(p, "state", u.state) || !take_text(p, "address1", u.address1) ||
        !take_text(p, "address2", u.address2) || !take_text(p, "tel", u.tel))
        return 1;
    long gender = 0;
    if (!take_number(p, "gender", gender) || (gender != 1 && gender != 2))
        return 1;
    u.gender = static_cast<uint8_t>(gender);
    return take_text(p, "email", u.email) ? 0 : 1;
}

// Values out of range are reported and the old ones kept, and the remaining fields are still read;
// only an absent field or a bad showstatus returns 1. The width range of 10 to 200 is the one
// form_tag clamps to, and the limit of 99 lines fits the one-byte field.
int apply_terminal(Post& p, USER& u)
{
    long width = 0, lines = 0;
    if (!take_number(p, "width", width))
        return 1;
    if (width >= 10 && width <= 200)
        u.width = static_cast<int16_t>(width);
    else
        p.say("illegalwidth");
    if (!take_number(p, "lines", lines))
        return 1;
    if (lines >= 10 && lines <= 99)
        u.lines = static_cast<uint8_t>(lines);
    else
        p.say("illegallines");
    // The status and forward fields count only where the caller may set
    // them at the terminal too; a form without them is fine.
    long shown = 0;
    if (may_hide()) {
        if (!take_number(p, "showstatus", shown) || (shown != 0 && shown != 1))
            return 1;
        // Turned round again on the way in: a posted 1 means shown, so hidden becomes 0.
        u.hidden = shown ? 0 : 1;
    }
    if (may_forward() && !take_text(p, "forward", u.forward))
        return 1;
    return 0;
}

int apply_personal(Post& p, USER& u)
{
    std::array<char, 128> url{};
    if (!p.get("url", url))
        return 1;
    if (user_url_ok(field_view(url)))
        field_set(u.url, field_view(url));
    else
        p.say("illegal");
    long y = 0, m = 0, d = 0;
    // All three parts are read before any is judged, because they are stored together or not at
    // all.
    if (!take_number(p, "birth_year", y) || !take_number(p, "birth_month", m) || !take_number(p, "birth_day", d))
        return 1;
    // Three parts that are zero, empty or not numeric clear the birthday; an empty input arrives
    // here as -1. With only some parts filled in, the checks below name the first bad one.
    if (y <= 0 && m <= 0 && d <= 0) {
        u.birth_year = 0;
        u.birth_month = 0;
        u.birth_day = 0;
    } else if (y < 1900 || y > 2100) {
        p.say("illegalbirthyear");
    } else if (m < 1 || m > 12) {
        // birthday_ok comes last, so its message is left for days that do not exist: 1990, 2, 30
        // passes the year and month tests and fails there.
        p.say("illegalbirthmonth");
    } else if (!birthday_ok(static_cast<int>(y), static_cast<int>(m), static_cast<int>(d))) {
        p.say("illegalbirthday");
    } else {
        u.birth_year = static_cast<int16_t>(y);
        u.birth_month = static_cast<uint8_t>(m);
        u.birth_day = static_cast<uint8_t>(d);
    }
    return 0;
}

int mode_post(const View& v, std::string_view tag)
{
    if (www_tag_is(tag, "A_RETURN")) {
        link(v, "write,w");
        return 0;
    }
    if (!www_tag_is(tag, "MESSAGE"))
        return common_tag(v, tag);
    if (v.conn == nullptr)
        return 1;
    // The password form of the same page is the default handler's.
    std::array<char, 16> probe{};
    if (www_getparam(v.conn->bodyfile, "oldpassword", probe.data(), static_cast<int>(probe.size())) == 0)
        return www_bbs_command(v.conn, v.area, "MESSAGE", nullptr);
    // The session's own record is handed over, so the changes count for the running session as
    // well as for the stored record.
    return user_web_apply(v.conn->bodyfile, cur_task->user);
}

int dispatch(const View& v, std::string_view tag)
{
    switch (v.mode) {
    case 'g':
        return mode_find(v, tag);
    case 'i':
        return mode_index(v, tag);
    case 'r':
        return mode_user(v, tag);
    case 'w':
    case 'p':
        // Settings are refused here for both modes before any form or post code runs. The reading
        // modes test area_can_read themselves when they answer MESSAGE.
        if (is_guest()) {
            // No settings of a guest: the page says so, and its other tags
            // (the site's name, the links) are the default ones.
            if (!www_tag_is(tag, "MESSAGE"))
                return WWW_UNKNOWN;
            www_put_msg("denied");
            return 0;
        }
        return v.mode == 'w' ? form_tag(v, tag) : mode_post(v, tag);
    default:
        return 1;
    }
}

// Folds only A to Z, so all other bytes must match exactly, whatever the locale. The sizes are
// compared first because std::equal gets no end for b and would read past a shorter one.
bool ascii_ieq(std::string_view a, std::string_view b)
{
    const auto low = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return low(x) == low(y); });
}

} // namespace

int user_read_by_id(std::string_view id, USER& out)
{
    // The data lock keeps the tables and the file still; without a line
    // nothing may wait long or report, so a busy lock is "not found".
    TimedLock mem = TimedLock::try_for(mem_mutex(), std::chrono::seconds(5));
    if (!mem || id.empty())
        return 1;
    int slot = -1;
    // Stops at the first match, since slot is part of the loop condition. Slots with a negative
    // level are skipped, so the id of such a record is not found.
    for (int i = 0; i < user_slots && i < user_capacity && slot < 0; ++i) {
        const auto k = static_cast<std::size_t>(i);
        if (user_levels[k] >= 0 && ascii_ieq(field_view(user_ids[k]), id))
            slot = i;
    }
    const BDATA* area = user_area();
    if (slot < 0 || area == nullptr)
        return 1;
    const std::string path = std::string(field_view(area->directory)) + "/user.dat";
    std::FILE* fp = fopen_read(path);
    if (fp == nullptr)
        return 1;
    std::array<uint8_t, user_size> buf{};
    // The slot number is also the record's place in the file, so slot 3 starts at 3 * user_size.
    // The lock is still held here, which keeps the slot found above valid for the read. A short
    // read counts as a failure.
    const bool whole = std::fseek(fp, static_cast<long>(slot) * static_cast<long>(user_size), SEEK_SET) == 0 &&
                       std::fread(buf.data(), 1, buf.size(), fp) == buf.size();
    close_file(fp);
    if (!whole)
        return 1;
    // The first write to out: on every failure above, the caller's record is untouched.
    user_decode(buf, out);
    return 0;
}

int user_web_apply(std::string_view bodyfile, USER& rec)
{
    Post p;
    p.body = bodyfile;
    // All steps work on this copy, so rec keeps its old values until the assignment after the
    // store.
    USER u = rec;
    // The order matters: the first group that returns 1 stops the chain, and the later groups are
    // not looked at. Fields taken up to that point are in u, which is stored and copied back
    // whatever bad says.
    const int bad = apply_texts(p, u) != 0 || apply_terminal(p, u) != 0 || apply_personal(p, u) != 0;
    if (u.serial > 0) {
        // Stored at once, so a login elsewhere sees the change.
        USER copy = u;
        user_put(&copy);
    }
    rec = u;
    if (bad)
        return 1;
    if (!p.printed)
        www_put_msg("updatesuccess");
    return 0;
}

int user_www(WWWCONN* conn, BDATA* area, const char* tag, const char* arg)
{
    if (tag == nullptr || area == nullptr || cur_task == nullptr)
        return WWW_UNKNOWN;
    const std::string_view name(tag);
    // Answered before the argument is looked at, because this question depends only on the area
    // and the user, not on a mode.
    if (www_tag_is(name, "?ISWRITE"))
        return area_can_write(area) && !is_guest() ? 1 : 0;
    if (arg == nullptr)
        return www_bbs_command(conn, area, tag, arg);
    std::string_view a = www_verb(arg);
    if (a.empty())
        return www_bbs_command(conn, area, tag, arg);
    View v;
    v.conn = conn;
    v.area = area;
    v.mode = a.front();
    // With a as "r,12" the mode is 'r' and the parameter "12". The parameter is cut at 80
    // characters and stays empty when no comma follows the mode letter.
    v.param = a.size() >= 2 && a[1] == ',' ? std::string(a.substr(2, 80)) : std::string();
    // At least one line per page: with 0 the index would list nothing and its next link would not
    // advance.
    v.lines = std::max<int>(cur_task->user.lines, 1);
    const int r = dispatch(v, name);
    if (r != WWW_UNKNOWN)
        return r;
    return www_bbs_command(conn, area, tag, arg);
}

} // namespace kavo
