// The default tags of web pages and the link helpers of the web views.
#include "areas/web/www_tags.h"

#include "areas/tree/access.h"
#include "areas/tree/area_tree.h"
#include "areas/session/command_interpreter.h"
#include "areas/session/login.h"
#include "areas/users/password.h"
#include "areas/tree/system_areas.h"
#include "areas/users/user_file.h"
#include "core/base/config.h"
#include "core/base/time_format.h"
#include "core/defs/definitions.h"
#include "core/files/error.h"
#include "core/files/paths.h"
#include "core/term/message_text.h"
#include "core/term/session_timers.h"
#include "core/term/term_output.h"
#include "core/text/ascii.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "core/text/sjis.h"
#include "core/web/form_fields.h"
#include "core/web/http_request.h"
#include "core/web/http_server.h"
#include "core/web/web_page.h"

#include <array>
#include <cstring>

namespace kavo {

namespace {

constexpr int err_signup_group = 48;
// The width of the memo field: F_MEMO puts it in the form, and message_form cuts the posted text
// to it again, since a client need not honour MAXLENGTH.
constexpr int memo_columns = 39;
// The most characters a password field takes; message_form's buffers are one larger for the
// terminating zero.
constexpr int password_field = 9;

// The output function beneath escaping_putc. The driver's putc slot holds a plain function pointer
// that can carry no state, so the target is kept here, one per thread, so that requests on
// different threads do not disturb each other.
thread_local int (*inner_putc)(int) = nullptr;

// Stands in for the driver's putc while an HtmlEscapedOutput lives: the four characters that
// matter in HTML go out as entities, other bytes unchanged. The mask turns a negative char value
// back into a byte of 0-255.
int escaping_putc(int c)
{
    int (*f)(int) = inner_putc;
    if (f == nullptr)
        return 0;
    // Repeats each character until the inner function returns 0. A nonzero result must not reach
    // the caller from the middle of an entity: a caller that sent the character again would start
    // the entity over, giving text such as "&l&lt;".
    auto put = [f](std::string_view s) {
        for (char ch : s)
            while (f(static_cast<unsigned char>(ch)) != 0) {
            }
        return 0;
    };
    switch (c & 0xFF) {
    case '<': return put("&lt;");
    case '>': return put("&gt;");
    case '&': return put("&amp;");
    case '"': return put("&quot;");
    default: return f(c & 0xFF);
    }
}

// Folds ASCII letters only, whatever the locale, so bytes of 0x80 and above pass unchanged.
char upper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

// Only name is folded, so want must be written in upper case: "a_mail" matches "A_MAIL", but a
// want of "a_mail" would match nothing.
bool tag_is(std::string_view name, std::string_view want)
{
    if (name.size() != want.size())
        return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (upper(name[i]) != want[i])
            return false;
    return true;
}

// The bytes a URL carries as they are.
constexpr std::array<bool, 256> url_plain = [] {
    // Letters, digits and the listed marks stay as they are. The space, '%', '&', '#', '"', '<',
    // '>' and bytes from 0x80 up are not among them, so target_of can place encoded text inside a
    // double-quoted attribute without HTML escaping.
    std::array<bool, 256> plain{};
    for (int c = 0; c < 256; ++c)
        plain[static_cast<std::size_t>(c)] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    for (char c : std::string_view("-._~/?=,$:@!*'()+;"))
        plain[static_cast<unsigned char>(c)] = true;
    return plain;
}();

const std::string& session_of(const WWWCONN* conn)
{
    // Static, because the function returns a reference that must stay valid when there is no
    // connection.
    static const std::string none;
    return conn ? conn->session_string : none;
}

// The target of a link or form: "/%s%s?cmd=%s%s" with the BBS prefix, the
// area's path, the verb and the session string.
std::string target_of(const WWWCONN* conn, const BDATA* area, std::string_view verb)
{
    const std::string area_url = www_area_url(area);
    const std::string verb_url = www_url_encode(verb);
    const std::string& session = session_of(conn);
    std::string target;
    // The fixed pieces "/" and "?cmd=" take 6 characters, so 8 covers them and the appends need no
    // reallocation.
    target.reserve(8 + net_def.net_wwwbin.size() + area_url.size() + verb_url.size() + session.size());
    target.append("/").append(net_def.net_wwwbin).append(area_url).append("?cmd=").append(verb_url).append(session);
    return target;
}

// "<A HREF=\"/%s%s%scd%s\">" and its siblings.
void link_to(const WWWCONN* conn, const BDATA* area, std::string_view verb)
{
    term_rawputs("<A HREF=\"" + target_of(conn, area, verb) + "\">");
}

// ---- conditions ----

int cond_signup_free_header()
{
    // An unset group_find counts as group 0, which is reported like a group that cannot be read;
    // the condition is then false. Only a header of exactly "-" makes it true.
    int group = user_links.group_find ? user_links.group_find(sys_def.def_signup) : 0;
    NewUserGroup g;
    if (group <= 0 || !user_links.group_read || user_links.group_read(group, g) != 0) {
        error_report(err_signup_group, "The group defined by def_signup (in system.def) is not defined");
        return 0;
    }
    return g.header == "-" ? 1 : 0;
}

// Answers the tags that exist only as conditions with 1 or 0. WWW_UNKNOWN is no verdict: it makes
// www_bbs_command go on to both().
int condition(std::string_view name)
{
    TASK& t = *cur_task;
    USER& u = t.user;
    if (tag_is(name, "GUEST"))
        return is_guest() ? 1 : 0;
    if (tag_is(name, "SYSOP"))
        return is_sysop() ? 1 : 0;
    if (tag_is(name, "FAILLOGIN")) {
        // Asking clears the count, so the condition holds once: a second ?FAILLOGIN on the same
        // page gives 0.
        if (u.pwfail_count == 0)
            return 0;
        u.pwfail_count = 0;
        return 1;
    }
    if (tag_is(name, "FULLMAIL"))
        return (u.mail_next > sysareas[SYS_MBOX].auto_delete + 20 || u.mail_next > 80) ? 1 : 0;
    if (tag_is(name, "BIRTHDAY"))
        return user_age_today(u) > 0 ? 1 : 0;
    if (tag_is(name, "SIGNUPREG"))
        return sys_def.signupreg ? 1 : 0;
    if (tag_is(name, "SIGNUPFREEHEADER"))
        return cond_signup_free_header();
    return WWW_UNKNOWN;
}

// ---- values ----

void show_list(const WWWCONN* conn, BDATA* area)
{
    if (area == nullptr)
        return;
    int n = 0;
    for (BDATA* child : area_children(area)) {
        if (child == nullptr || child->empty || !area_can_list(child))
            continue;
        // Counts only the children shown, so the numbers on the page have no gaps where an area
        // was left out.
        ++n;
        const int bits = area_flags(child, 0);
        // The first match wins: a skipped area is labelled as skipped even if the caller may write
        // there, and a writable one is never labelled read-only.
        std::string_view label = (bits & AF_SKIPPED) ? www_msg("listnot")
                                 : (bits & AF_WRITE) ? www_msg("listrw")
                                 : (bits & AF_READ)  ? www_msg("listro")
                                                     : www_msg("listdo");
        link_to(conn, child, area_has_children(child) ? "cd" : "read,i,$");
        {
            // The escaping covers the names and titles only. The block must end before "</A>" is
            // written, or that tag would itself come out as text; the '>' mark reaches the page as
            // "&gt;".
            HtmlEscapedOutput esc;
            const char mark = (bits & (AF_NEW | AF_NEW_SKIPPED)) ? '>' : ' ';
            term_printf(www_msg("listtag"), mark, n, field_view(child->name), field_view(child->title), label);
        }
        term_rawputs("</A>");
    }
    BDATA* parent = area_parent(area);
    if (parent != nullptr) {
        link_to(conn, parent, "cd");
        {
            HtmlEscapedOutput esc;
            term_puts(www_msg("listquit"));
        }
        term_rawputs("</A>");
    }
}

// The who command escapes its own text on a web line.
void show_who(BDATA* area)
{
    CommandCall call;
    call.code = CC_WHO;
    call.area = area;
    run_command(call);
}

// Prints the value of one tag and returns 0, or prints nothing and returns WWW_UNKNOWN so that
// both() is tried. Texts from records go through html_puts, markup built here through
// term_rawputs.
int value(const WWWCONN* conn, BDATA* area, std::string_view name)
{
    TASK& t = *cur_task;
    USER& u = t.user;
    const std::string& bin = net_def.net_wwwbin;
    if (tag_is(name, "ID")) {
        html_puts(field_view(u.id));
    } else if (tag_is(name, "HANDLE")) {
        html_puts(field_view(u.handle));
    } else if (tag_is(name, "LASTLOGIN")) {
        html_puts(time_format(u.last_login, 1));
    } else if (tag_is(name, "LOGINTOTAL")) {
        term_printf("%ld", static_cast<uint32_t>(t.log.log_no));
    } else if (tag_is(name, "LOGINCOUNT")) {
        term_printf("%ld", static_cast<uint32_t>(u.login_count));
    } else if (tag_is(name, "WELCOMEMESSAGE")) {
        show_msgfile(std::string(msgtext_path("WELCOME")), false);
    } else if (tag_is(name, "DAILYMESSAGE")) {
        login_datefiles(t.log.log_no);
    } else if (tag_is(name, "GROUPMESSAGE")) {
        login_groupfiles(u);
    } else if (tag_is(name, "SESSIONID")) {
        term_rawputs(session_of(conn));
    } else if (tag_is(name, "WHO")) {
        show_who(area);
    } else if (tag_is(name, "FORM_MEMO")) {
        term_rawputs(str_format("<FORM METHOD=POST ACTION=\"/%s%s%s\">", bin,
                                www_url_encode(conn ? std::string_view(conn->path) : std::string_view()),
                                session_of(conn)));
    } else if (tag_is(name, "F_MEMO")) {
        term_rawputs(str_format("<INPUT TYPE=\"TEXT\" NAME=\"memo\" SIZE=\"%d\" MAXLENGTH=\"%d\" VALUE=\"",
                                memo_columns, memo_columns));
        html_puts(field_view(t.memo));
        term_rawputs("\">");
    } else if (tag_is(name, "A_LOGOUT")) {
        term_rawputs(str_format("<A HREF=\"/%s?cmd=logout%s\" TARGET=\"_top\">", bin, session_of(conn)));
    } else if (tag_is(name, "A_RETURN")) {
        // A directory leads back to itself, another area to its parent. Without a parent the link
        // stays on the area itself.
        BDATA* target = (area && area->kind == AREA_DIR) ? area : area_parent(area);
        link_to(conn, target ? target : area, "cd");
    } else if (tag_is(name, "A_PARENT") || tag_is(name, "A_PARENTUPDATE")) {
        BDATA* parent = area_parent(area);
        // The two tags differ only in the verb. On "cdu", run_verb stores web_area_time in the
        // caller's sequencers entry for the board being left; "cd" leaves that entry alone.
        link_to(conn, parent ? parent : area, tag_is(name, "A_PARENT") ? "cd" : "cdu");
    } else if (tag_is(name, "A_END")) {
        term_rawputs("</A>");
    } else if (tag_is(name, "FORM_END")) {
        term_rawputs("</FORM>");
    } else if (tag_is(name, "A_MAIL")) {
        link_to(conn, &sysareas[SYS_MBOX], "read,i,$");
    } else if (tag_is(name, "A_TOPIC")) {
        link_to(conn, &sysareas[SYS_TOPIC], "read,i,$");
    } else if (tag_is(name, "LIST")) {
        show_list(conn, area);
    } else if (tag_is(name, "F_OLDPASSWORD") || tag_is(name, "F_NEWPASSWORD1") || tag_is(name, "F_NEWPASSWORD2")) {
        // The field name comes from the tag: "F_OLDPASSWORD" is lowered to "f_oldpassword" and
        // loses two characters, giving "oldpassword". message_form looks for these names, so a
        // renamed tag must be changed there too.
        std::string field(name);
        for (char& c : field)
            c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
        term_rawputs(str_format("<INPUT TYPE=\"PASSWORD\" NAME=\"%s\" SIZE=\"%d\" MAXLENGTH=\"%d\">", field.substr(2),
                                password_field, password_field));
    } else {
        return WWW_UNKNOWN;
    }
    return 0;
}

// Reads the POP area if the feature is on, the caller may read that area, and their record has POP
// active with a password set. Otherwise it does nothing.
void pop_fetch()
{
    TASK& t = *cur_task;
    const USER& u = t.user;
    BDATA& pop = sysareas[SYS_POP];
    if (pop_def.pop_mail && area_can_read(&pop) && u.pop_active && u.pop_password[0] != '\0' && pop.read)
        pop.read(&pop, nullptr);
}

// Tags with a value and a condition form.
int both(std::string_view name, bool cond)
{
    TASK& t = *cur_task;
    USER& u = t.user;
    if (tag_is(name, "BEGINNER")) {
        // True up to and including the fifth login, never for guests. The value form shows the
        // BEGIN text without this test; the page has to ask first.
        if (cond)
            return (u.login_count <= 5 && !is_guest()) ? 1 : 0;
        show_msgfile(std::string(msgtext_path("BEGIN")), false);
        return 0;
    }
    if (tag_is(name, "HAVEMAIL")) {
        // Only the condition form fetches POP mail. A page that prints the count before asking
        // ?HAVEMAIL shows the number from before the fetch.
        if (!cond) {
            term_printf("%ld", u.mail_last - u.mail_read);
            return 0;
        }
        pop_fetch();
        return (t.user.mail_last - t.user.mail_read >= 1 && area_can_read(&sysareas[SYS_MBOX])) ? 1 : 0;
    }
    if (tag_is(name, "HAVETOPIC")) {
        const BDATA& topic = sysareas[SYS_TOPIC];
        // The distance from the caller's mark to the end of the topic area: end 120 and mark 117
        // give 3. The value form prints it even when it is 0 or less.
        const int32_t diff = topic.end - u.sys_marks[5];
        if (!cond) {
            term_printf("%ld", diff);
            return 0;
        }
        return (diff >= 1 && area_can_read(&topic)) ? 1 : 0;
    }
    if (tag_is(name, "MAILFORWARD")) {
        if (cond)
            return u.forward[0] != '\0' ? 1 : 0;
        html_puts(field_view(u.forward));
        return 0;
    }
    if (tag_is(name, "NEWID")) {
        // The condition form only looks. The change of ID happens when the value form is shown, so
        // a page can test ?NEWID first without using up the pending ID.
        if (cond)
            return u.pending_id[0] != '\0' ? 1 : 0;
        if (u.pending_id[0] != '\0') {
            // Only these two fields, as the terminal's login stores them.
            const std::string id(field_view(u.pending_id));
            // The new ID was copied to a string beforehand, so the callback can clear pending_id
            // without losing the text it stores.
            user_update(u.serial, [&id](USER& r) {
                field_set(r.id, id);
                field_set(r.pending_id, "");
            });
        }
        html_puts(field_view(t.user.id));
        return 0;
    }
    return WWW_UNKNOWN;
}

// The memo and password forms.
void message_form(const WWWCONN* conn)
{
    // Only a posted form changes anything; the same page fetched with GET passes through without
    // effect.
    if (conn == nullptr || conn->method != HTTP_POST)
        return;
    TASK& t = *cur_task;
    std::array<char, 512> memo{};
    // The presence of a memo field tells the two forms apart. A body with one is handled as the
    // memo form alone, and any password fields in it are ignored.
    if (www_getparam(conn->bodyfile, "memo", memo.data(), static_cast<int>(memo.size())) == 0) {
        std::string text(memo.data());
        str_cut_width(text, memo_columns);
        field_set(t.memo, text);
        return;
    }
    std::array<char, password_field + 1> old_pw{}, new1{}, new2{};
    const int size = static_cast<int>(old_pw.size());
    // All three fields must be there; if one is missing the post is dropped without a message.
    if (www_getparam(conn->bodyfile, "oldpassword", old_pw.data(), size) != 0 ||
        www_getparam(conn->bodyfile, "newpassword1", new1.data(), size) != 0 ||
        www_getparam(conn->bodyfile, "newpassword2", new2.data(), size) != 0)
        return;
    // The order matters: guests are turned away before any password is checked, and nothing is
    // said about the new password until the old one has proved right.
    if (is_guest()) {
        www_put_msg("denied");
    } else if (password_check(t.user, old_pw.data()) != 1) {
        www_put_msg("incorrect");
    } else if (std::strlen(new1.data()) < 3) {
        www_put_msg("pwlong");
    } else if (std::strcmp(new1.data(), new2.data()) == 0) {
        // Stored at once, so that a login elsewhere takes the new password.
        USER copy = t.user;
        // password_set works on the copy, so if it fails the session's own record is untouched,
        // and user_put is not reached.
        const bool stored = password_set(copy, new1.data()) == 0 && user_put(&copy) == 0;
        www_put_msg(stored ? "updatesuccess" : "failed");
    } else {
        www_put_msg("notchange");
    }
    old_pw.fill('\0');
    new1.fill('\0');
    new2.fill('\0');
}

} // namespace

// Drops one leading comma: run_verb cuts "read" from "read,i,$" and leaves ",i,$", which becomes
// "i,$" here. The result points into arg, which must not be null and must outlive it.
std::string_view www_verb(const char* arg)
{
    std::string_view a(arg);
    if (!a.empty() && a.front() == ',')
        a.remove_prefix(1);
    return a;
}

// The common entry check of an area's www handler. True means verb is set and the handler goes on;
// false means result already holds its return value.
bool www_slot_open(WWWCONN* conn, BDATA* area, const char* tag, const char* arg, std::string_view& verb,
                   int& result)
{
    if (tag == nullptr || area == nullptr || cur_task == nullptr) {
        result = WWW_UNKNOWN;
        return false;
    }
    // A null arg asks for a tag instead of a verb, so the default tags answer it.
    if (arg == nullptr) {
        result = www_bbs_command(conn, area, tag, arg);
        return false;
    }
    verb = www_verb(arg);
    return true;
}

bool www_tag_is(std::string_view name, std::string_view want)
{
    return tag_is(name, want);
}

// Puts escaping_putc in front of the task's output until the object goes. Objects must end in
// reverse order of creation, on the thread that made them, because each restores what it found.
HtmlEscapedOutput::HtmlEscapedOutput() : task_(cur_task), saved_(nullptr), outer_(inner_putc)
{
    if (task_ == nullptr)
        return;
    saved_ = task_->drv_ops.putc;
    // Inside another such object the escaping is already in place. Installing it again would make
    // escaping_putc its own target and recurse without end.
    if (saved_ != nullptr && saved_ != escaping_putc) {
        inner_putc = saved_;
        task_->drv_ops.putc = escaping_putc;
    }
}

HtmlEscapedOutput::~HtmlEscapedOutput()
{
    if (task_ == nullptr)
        return;
    task_->drv_ops.putc = saved_;
    // Brings back the target of the enclosing object, or null if there was none.
    inner_putc = outer_;
}

// For "a b", the space at index 1 flushes "a", adds "%20" from the halves 2 and 0 of 0x20, and
// sets plain to 2; the append after the loop adds "b".
std::string www_url_encode(std::string_view text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // Runs of plain bytes are copied whole.
    std::size_t plain = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Unsigned, because a byte of 0x80 or more could be negative as a char and would index
        // outside the tables.
        const auto c = static_cast<unsigned char>(text[i]);
        if (url_plain[c])
            continue;
        out.append(text.substr(plain, i - plain));
        const std::array<char, 3> escaped{'%', hex[c >> 4], hex[c & 15]};
        out.append(escaped.data(), escaped.size());
        plain = i + 1;
    }
    out.append(text.substr(plain));
    return out;
}

// Decodes in a single pass: "%41" gives 4 * 16 + 1 = 65, 'A', while "%2541" gives "%41" and is not
// decoded again. A '+' stays a '+'.
std::string www_url_decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both hex digits must lie within the text. A cut-off or malformed escape such as "%4" or
        // "%zz" is copied as it stands.
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hex_value(text[i + 1]);
            int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

std::string www_area_url(const BDATA* area)
{
    return www_url_encode(area_path_string(area));
}

void www_link(const WWWCONN* conn, const BDATA* area, std::string_view verb)
{
    link_to(conn, area, verb);
}

void www_form(const WWWCONN* conn, const BDATA* area, std::string_view verb)
{
    term_rawputs("<FORM METHOD=POST ACTION=\"" + target_of(conn, area, verb) + "\">");
}

std::string_view www_msg(std::string_view key)
{
    return message_text(message_index(key));
}

void www_put_msg(std::string_view key)
{
    HtmlEscapedOutput esc;
    put_msg(message_index(key));
}

// Answers one tag: a value is printed and gives 0, a condition gives 1 or 0, and WWW_UNKNOWN means
// the tag is not handled here.
int www_bbs_command(WWWCONN* conn, BDATA* area, const char* tag, const char* /*arg*/)
{
    if (tag == nullptr || cur_task == nullptr)
        return WWW_UNKNOWN;
    std::string_view name(tag);
    // A leading '?' marks the condition form: "?GUEST" sets cond and leaves the name "GUEST".
    const bool cond = !name.empty() && name.front() == '?';
    if (cond)
        name.remove_prefix(1);

    if (tag_is(name, "BBSNAME")) {
        html_puts(net_def.net_wwwname);
        return 0;
    }
    if (tag_is(name, "SHUTDOWN")) {
        const bool shutting = sys_state != SYS_NORMAL;
        if (cond)
            return shutting ? 1 : 0;
        // The condition form above also works on pages outside a session; the minutes left are
        // printed only within one, and only while a shutdown is under way.
        if (!shutting || conn == nullptr || !conn->in_session)
            return WWW_UNKNOWN;
        term_printf("%d", shutdown_minutes_left(shutdown_deadline, now()));
        return 0;
    }
    if (tag_is(name, "NOP"))
        return 0;
    // The tags above work without a login. Those below use the current task's user record or the
    // session string, so they must stay behind this check.
    if (conn == nullptr || !conn->in_session)
        return WWW_UNKNOWN;
    if (tag_is(name, "MESSAGE")) {
        message_form(conn);
        return 0;
    }
    // The single-form tags are tried first, and both() sees only the names they do not know. A
    // name added to either group would therefore hide the same name in both().
    const int r = cond ? condition(name) : value(conn, area, name);
    if (r != WWW_UNKNOWN)
        return r;
    return both(name, cond);
}

} // namespace kavo
