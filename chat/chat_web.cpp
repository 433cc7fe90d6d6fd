// The chat on the web: the room index, a room's frames (the room frame that
// takes the typed line, the input panel and the log panel). A web caller
// runs no chat loop: each request enters the room and shows the newest
// lines of the line's ring. What a caller typed is filtered of control
// bytes before it is said; everything said reaches the page HTML-escaped.
#include "chat/chat.h"

#include "areas/tree/access.h"
#include "areas/web/www_tags.h"
#include "core/base/config.h"
#include "core/base/task.h"
#include "core/defs/definitions.h"
#include "core/defs/message_numbers.h"
#include "core/term/message_text.h"
#include "core/term/term_output.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "core/text/text_util.h"
#include "core/web/form_fields.h"
#include "core/web/http_server.h"
#include "core/web/web_page.h"
#include "chat/chat_ring.h"
#include "chat/chat_rooms.h"

#include <algorithm>
#include <array>
#include <string>

namespace kavo {

namespace {

// Answers the tags of the chat's web pages. voice_www turns an argument such as "g,3" into a
// Request with mode and room number, checks access, and offers the tag to mode_tags, common_tags
// and area_www_default until one knows it. Mode i shows the index, w draws the input form, g takes
// the posted line, and p enters the room and prints its log. What lasts between requests is in
// cur_task: the room, the ring, and the user's refresh time, log length and order.
struct Request {
    WWWCONN* conn;
    BDATA* area;
    char mode;
    int n;
};

std::string url(const Request& r, std::string_view verb)
{
    return str_format("/%s%s?cmd=%s%s", net_def.net_wwwbin, www_area_url(r.area), std::string(verb),
                      r.conn != nullptr ? r.conn->session_string : std::string());
}

void put_escaped(std::string_view text)
{
    html_puts(text);
}

void denied()
{
    HtmlEscapedOutput esc;
    put_msg(msg_denied);
}

std::string verb(std::string_view what, int n)
{
    return str_format("%s,%d", std::string(what), n);
}

void enter_link(const Request& r, int n)
{
    www_link(r.conn, r.area, verb("write,g", n));
    term_rawputs(message_text(msg_voice_enter));
    term_rawputs("</A>");
}

void leave_if_in_room()
{
    if (cur_task->room != nullptr)
        voice_leave_room(*cur_task, LEAVE_QUIT);
}

int index_message(const Request& r)
{
    // Looking at the index counts as leaving the room, and this comes first so that the caller is
    // no longer listed in the view.
    leave_if_in_room();
    if (r.n > 0) {
        enter_link(r, r.n);
        term_rawputs("\r\n");
        put_escaped(voice_room_view(*voice_public_room(r.n)));
        return 0;
    }
    for (int i = 1; i <= voice_room_count(); ++i) {
        VOICEROOM& room = *voice_public_room(i);
        enter_link(r, i);
        term_rawputs(" ");
        // Read once, so that the opening link and its closing tag below agree even if the room
        // empties in between.
        const bool used = room.in_use != 0;
        if (used)
            www_link(r.conn, r.area, verb("read,i", i));
        put_escaped(voice_room_status(room));
        if (used)
            term_rawputs("</A>");
    }
    return 0;
}

// The typed line without control bytes (TAB kept); it stays one line.
std::string filtered(std::string_view typed)
{
    std::string out;
    for (char c : typed) {
        const auto b = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass, as two-byte characters need them. A line feed must go, because
        // voice_ring_put would start a second entry there without the speaker's name; "a", LF, "b"
        // becomes "ab".
        if ((b >= 0x20 && b != 0x7F) || b == '\t')
            out.push_back(c);
    }
    out.resize(sjis_fit(out, 511));
    return out;
}

bool form_value(const Request& r, std::string_view name, std::string& value)
{
    std::array<char, 512> buf{};
    if (r.conn == nullptr || www_getparam(r.conn->bodyfile, name, buf.data(), static_cast<int>(buf.size())) != 0)
        return false;
    value = field_view(buf);
    return true;
}

// A field that isn't in the form leaves its setting as it is. Refresh 3 is raised to 5 and 2000
// cut to 1000, while 0 or less is stored as 0. A log length of 0 becomes 1 and 500 becomes 100;
// order becomes 1 for any number but 0.
void settings(const Request& r)
{
    USER& u = cur_task->user;
    std::string v;
    if (form_value(r, "refresh", v)) {
        const long n = str_to_num(v);
        u.voice_refresh = static_cast<int16_t>(n <= 0 ? 0 : std::clamp(n, 5L, 1000L));
    }
    if (form_value(r, "loglines", v))
        u.voice_loglines = static_cast<int16_t>(std::clamp(str_to_num(v), 1L, 100L));
    if (form_value(r, "order", v))
        u.voice_order = static_cast<int16_t>(str_to_num(v) != 0 ? 1 : 0);
}

int room_message(const Request& r)
{
    TASK& t = *cur_task;
    if (t.room == nullptr) {
        settings(r); // a caller's settings count in no room too
        return 0;
    }
    std::string dummy;
    std::string typed;
    // A form with a reload field says nothing, even when it carries a typed line too; the settings
    // below still apply.
    if (!form_value(r, "reload", dummy) && form_value(r, "message", typed)) {
        const std::string line = filtered(typed);
        if (!line.empty() && line.front() == '/') {
            // The same result ends the loop of a terminal line; here it ends the request before
            // the settings are read.
            if (voice_command(line.c_str() + 1) == 1)
                return 0;
        } else if (!line.empty()) {
            field_set(t.chat_input, line);
            voice_say();
        }
    }
    settings(r);
    return 0;
}

int log_lines()
{
    USER& u = cur_task->user;
    // Since settings() stores at least 1, 0 means no length was chosen yet. The default goes into
    // the user record itself.
    if (u.voice_loglines == 0)
        u.voice_loglines = 20;
    return u.voice_loglines;
}

int log_message(const Request& r)
{
    TASK& t = *cur_task;
    if (r.n < 1)
        return 0;
    // A private room has number 0, which differs from r.n too, so it is left here as well.
    if (t.room != nullptr && t.room->number != r.n)
        voice_leave_room(t, LEAVE_QUIT);
    // Later requests for the same room find t.room set and go straight to the log, so the
    // coming-in text isn't repeated at each refresh.
    if (t.room == nullptr) {
        if (voice_knock(t, r.n) != 0)
            return 0;
        voice_ring_clear(t); // before it is a member: nothing said after is lost
        if (!voice_take_slot(*t.room, t)) {
            t.room = nullptr;
            put_escaped(message_text(msg_voice_full));
            return 0;
        }
        voice_broadcast_others(t.room, str_format(message_text(msg_voice_comesin), voice_id_of(t), voice_handle_of(t)), t);
        voice_send(t, str_format(message_text(msg_voiceroom_welcomeweb), r.n));
    }
    // Peeking leaves the lines waiting, so the next refresh can show them again; order 0 puts the
    // newest on top.
    for (const std::string& l : voice_ring_peek(t, log_lines(), t.user.voice_order == 0))
        put_escaped(l);
    return 0;
}

int url_tag(const Request& r, std::string_view what)
{
    if (r.n < 1)
        return 1;
    term_rawputs(url(r, verb(what, r.n)));
    return 0;
}

// Mode w isn't listed because it just draws the form; what the form sends goes to mode g, which
// is.
bool needs_write(char mode)
{
    return mode == 'g' || mode == 'p';
}

int mode_tags(const Request& r, std::string_view tag)
{
    TASK& t = *cur_task;
    switch (r.mode) {
    case 'i':
        if (www_tag_is(tag, "?ISINDEX"))
            return r.n < 1 ? 1 : 0;
        if (www_tag_is(tag, "MESSAGE"))
            return index_message(r);
        break;
    case 'g':
        if (www_tag_is(tag, "?ISINDEX"))
            return 1;
        if (www_tag_is(tag, "?VOICEROOM"))
            return t.room != nullptr ? 1 : 0;
        if (www_tag_is(tag, "MESSAGE"))
            return room_message(r);
        break;
    case 'w':
        if (www_tag_is(tag, "?ISINDEX"))
            return 0;
        // Without a room number the remaining tags of this mode end here with 1 and don't reach
        // common_tags.
        if (r.n < 1)
            return 1;
        if (www_tag_is(tag, "FORM_WRITE")) {
            term_rawputs(str_format("<FORM METHOD=POST ACTION=\"%s\" TARGET=\"_top\">", url(r, verb("write,g", r.n))));
            return 0;
        }
        if (www_tag_is(tag, "F_MESSAGE")) {
            // The limit of 511 is also where filtered() cuts, and with the ending NUL it fills the
            // 512 bytes of form_value's buffer.
            term_rawputs(str_format("<INPUT TYPE=\"TEXT\" NAME=\"message\" SIZE=\"%d\" MAXLENGTH=\"%d\">",
                                    static_cast<int>(t.user.width), 511));
            return 0;
        }
        break;
    case 'p':
        if (www_tag_is(tag, "MESSAGE"))
            return log_message(r);
        if (www_tag_is(tag, "A_RETURN")) {
            term_rawputs(str_format("<A HREF=\"%s\">", url(r, "read,i,$")));
            return 0;
        }
        break;
    default:
        break;
    }
    return WWW_UNKNOWN;
}

int common_tags(const Request& r, std::string_view tag)
{
    const USER& u = cur_task->user;
    if (www_tag_is(tag, "URL_PANEL"))
        return url_tag(r, "write,w");
    if (www_tag_is(tag, "URL_MESSAGE"))
        return url_tag(r, "post,p");
    // Tags beginning with # hand back their number as the return value and print nothing.
    if (www_tag_is(tag, "#REFRESH"))
        return u.voice_refresh;
    if (www_tag_is(tag, "#ORDER"))
        return u.voice_order;
    if (www_tag_is(tag, "#LOGLINES"))
        return log_lines();
    if (www_tag_is(tag, "REFRESHTIME")) {
        term_rawputs(str_format("%d", static_cast<int>(u.voice_refresh)));
        return 0;
    }
    if (www_tag_is(tag, "ROOMNUMBER")) {
        term_rawputs(str_format("%d", r.n));
        return 0;
    }
    if (www_tag_is(tag, "A_INDEX")) {
        term_rawputs(str_format("<A HREF=\"%s\" TARGET=\"_top\">", url(r, "read,i,$")));
        return 0;
    }
    return WWW_UNKNOWN;
}

// "i,3" (a leading "," skipped): false when malformed or out of range.
bool parse(std::string_view arg, Request& r)
{
    if (!arg.empty() && arg.front() == ',')
        arg.remove_prefix(1);
    if (arg.size() < 2 || arg[1] != ',')
        return false;
    r.mode = arg[0];
    const long n = str_to_num(arg.substr(2));
    // Limited before the cast to int: -5 becomes 0, meaning no room, and 500 becomes 99, which the
    // range test then rejects.
    r.n = static_cast<int>(std::max(0L, std::min(n, 99L)));
    return r.n <= voice_room_max && r.n <= voice_room_count();
}

} // namespace

int voice_www(WWWCONN* conn, BDATA* area, const char* tag, const char* arg)
{
    // A call without a connection prints no page; it only takes the line out of its room, and the
    // members left get the dropped text.
    if (conn == nullptr) {
        if (cur_task->room != nullptr)
            voice_leave_room(*cur_task, LEAVE_DROPPED);
        return 0;
    }
    if (arg == nullptr || tag == nullptr)
        return area_www_default(conn, area, tag, arg);
    Request r{conn, area, 0, 0};
    if (!parse(arg, r))
        return 1;
    if (!area_can_read(area)) {
        denied();
        return 0;
    }
    if (needs_write(r.mode) && !area_can_write(area)) {
        denied();
        return 1;
    }
    const std::string_view name(tag);
    int rc = mode_tags(r, name);
    if (rc == WWW_UNKNOWN)
        rc = common_tags(r, name);
    if (rc == WWW_UNKNOWN)
        rc = area_www_default(conn, area, tag, arg);
    return rc;
}

} // namespace kavo
