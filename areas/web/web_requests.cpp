// BBS requests of web callers: the web login, the verbs of a session,
// downloads, and the wiring of the web server's hooks.
#include "areas/web/web_requests.h"

#include "areas/tree/access.h"
#include "areas/tree/area_tree.h"
#include "areas/session/command_interpreter.h"
#include "areas/session/login.h"
#include "areas/tree/directory_area.h"
#include "areas/users/login_guard.h"
#include "areas/users/password.h"
#include "areas/session/logout.h"
#include "areas/tree/session_services.h"
#include "areas/users/user_file.h"
#include "areas/web/user_web.h"
#include "areas/web/www_tags.h"
#include "core/base/config.h"
#include "core/base/task.h"
#include "core/base/time_format.h"
#include "core/defs/definitions.h"
#include "core/defs/message_numbers.h"
#include "core/files/cmdlog.h"
#include "core/files/error.h"
#include "core/files/file_access.h"
#include "core/files/locks.h"
#include "core/files/paths.h"
#include "core/lines/modem.h"
#include "core/term/line_driver.h"
#include "core/text/ascii.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "core/text/text_util.h"
#include "core/web/file_cache.h"
#include "core/web/http_server.h"
#include "core/web/web_page.h"
#include "core/web/web_session.h"
#include "platform/file_io.h"
#include "platform/file_share.h"
#include "platform/thread.h"

#include <ctime>

namespace kavo {

std::string (*www_download_path)(const BDATA* area, const INDEX& rec) = nullptr;
WwwHandler www_plain_board_handler = nullptr;

namespace {

constexpr const char* busy_text = "This session is busy, try again";
constexpr int kick_waits = 10;

bool holds_user(const TASK& o, int serial)
{
    return o.login_serial == serial || o.user.serial == serial;
}

// The ID as a log line may hold it: control bytes shown as '?'.
std::string loggable(std::string_view id)
{
    std::string out(id);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return out;
}

// The terminal settings of a web session: width 10-200, lines 10-99, more
// 0 or 1; anything else gets 80, 24 and 1.
void web_term_rules(USER& u)
{
    if (u.width < 10 || u.width > 200)
        u.width = 80;
    if (u.lines < 10 || u.lines > 99)
        u.lines = 24;
    if (u.more > 1)
        u.more = 1;
}

// Whether another line's session stands in the way of this login. Guests
// (level 0) share one record that no session may end for another: each web
// guest gets a session of its own beside the others, and only a guest on a
// terminal line keeps a web guest out.
bool clashes(const TASK& self, const TASK& other, int serial)
{
    if (!holds_user(other, serial))
        return false;
    return self.user.level != 0 || other.kind != LINE_WWW;
}

// Another session of the user: a terminal line is forced off and waited
// for, an idle web session is ended in place. 0 the login may go on; 1
// refused (answered 403).
int double_login(WWWCONN& conn)
{
    TASK& self = *cur_task;
    const int serial = self.user.serial;
    for (int round = 0; round < ntasks; ++round) {
        TASK* other = nullptr;
        bool refused = false;
        {
            SysLock lock = lock_sys();
            for (int i = 0; i < ntasks && other == nullptr; ++i) {
                TASK* o = tasks[static_cast<std::size_t>(i)];
                if (o != nullptr && o != &self && o->in_use && clashes(self, *o, serial))
                    other = o;
            }
            if (other == nullptr)
                return 0;
            if (self.user.level == 0) {
                refused = true;
            } else if (other->kind != LINE_WWW) {
                other->kicked = 1;
                bool freed = false;
                for (int i = 0; i < kick_waits && !freed; ++i) {
                    lock.unlock();
                    sleep_ms(1000);
                    lock = lock_sys();
                    freed = other->free || !other->in_use || !holds_user(*other, serial);
                }
                refused = !freed;
                if (freed)
                    continue;
            }
        }
        if (!refused && other->kind == LINE_WWW)
            refused = web_end_session(*other, DROP_CARRIER) != 0;
        if (refused) {
            www_error(conn.socket, 403, busy_text);
            return 1;
        }
    }
    return 0;
}

void busy_off()
{
    TASK& t = *cur_task;
    t.request_socket = nullptr;
    {
        SysLock lock = lock_sys();
        t.out_hold = 0;
    }
    web_line_let_go();
}

// A login guess waiting out its ID's delay: it holds the ID (no other
// guess at it is checked meanwhile) until it runs again or its caller goes.
struct HeldGuess : WwwHeld {
    HeldGuess(std::string_view address, std::string_view id, uint32_t when) : attempt(address, id, when) {}
    LoginAttempt attempt;
};

// The answer to an address refused after many failures: until when, in the
// site's words.
bool address_refused(const WWWCONN& conn, uint32_t until)
{
    std::string text = str_format(message_text(msg_loginagain), std::string(time_format(until, 2)));
    chop_crlf(text);
    www_error(conn.socket, 403, text);
    return false;
}

// The answer to wrong credentials, and to a guess at an ID that was not
// checked because another guess at it waits: logged, UNAUTH.HTM.
bool credentials_wrong(const WWWCONN& conn, const std::string& id, uint32_t when)
{
    cmdlog_login_failed_from(loggable(id), conn.peer, when);
    www_send_page_file(conn.socket, conn.auth_basic ? 401 : 403, "UNAUTH.HTM", conn.auth_basic != 0);
    return false;
}

// The user record of the typed ID: its serial (0 unknown) and whether u holds it.
bool find_user(const std::string& id, int& serial, USER& u)
{
    serial = id.empty() ? 0 : user_find_id(id);
    return serial != 0 && user_get(serial, &u) == 0;
}

// The credentials of a new session, checked before it takes a web line, so
// that wrong guesses never keep real callers out. A guest record without a
// password needs no check. A guess at an ID that keeps failing is checked
// only after its delay: the request is answered later (it runs again then,
// with the guess in conn.held), and no worker waits. true with the user's
// record in u; false answered (refused address, wrong credentials, the ID
// busy with another guess) or to run later.
bool credentials_pass(WWWCONN& conn, USER& u)
{
    const uint32_t when = now();
    const std::string id = conn.auth_user;
    int serial = 0;
    const bool known = find_user(id, serial, u);
    std::unique_ptr<WwwHeld> held = std::move(conn.held);
    auto* guess = dynamic_cast<HeldGuess*>(held.get());
    if (guess == nullptr) {
        if (const uint32_t until = login_guard_refused_until(conn.peer, when); until != 0)
            return address_refused(conn, until);
        if (known && u.level == 0 && !password_is_set(u) && conn.auth_password.empty())
            return true;
        held = std::make_unique<HeldGuess>(conn.peer, id, when);
        guess = static_cast<HeldGuess*>(held.get());
        switch (guess->attempt.verdict()) {
        case LoginAttempt::Verdict::refused: return address_refused(conn, guess->attempt.refused_until());
        case LoginAttempt::Verdict::busy: return credentials_wrong(conn, id, when);
        case LoginAttempt::Verdict::check: break;
        }
        if (guess->attempt.delay_ms() > 0) {
            conn.delay_ms = guess->attempt.delay_ms();
            conn.held = std::move(held);
            return false;
        }
    }
    if (guess->attempt.verify(serial, known ? &u : nullptr, conn.auth_password) == 1)
        return true;
    return credentials_wrong(conn, id, when);
}

// The set-up of the record and the double-login rule on the claimed line;
// then the redirect to the session's login page. 0 the session holds the
// line; 1 answered otherwise.
int login_steps(WWWCONN& conn, USER& u)
{
    TASK& t = *cur_task;
    t.user = u;
    t.more_on = 0;
    if (double_login(conn) != 0)
        return 1;
    if (login_take_record() != 0) {
        www_send_page_file(conn.socket, 403, "UNAUTH.HTM", false);
        return 1;
    }
    web_term_rules(t.user);
    const std::string url =
        "http://" + conn.host + "/" + net_def.net_wwwbin + "?cmd=login" + conn.session_string;
    if (www_redirect(conn.socket, url) != 0)
        return 1;
    t.cur_area = nullptr;
    line_drain();
    busy_off();
    return 0;
}

// A drop while the request runs: a logged-in session ends with the drop's
// reason; a line without a user keeps its claim (the watchdog ends it).
void request_dropped(int reason)
{
    TASK& t = *cur_task;
    if (t.login_serial > 0) {
        web_end_current(reason);
    } else {
        try {
            close_session_files();
        } catch (...) {
        }
    }
}

BDATA* area_of_path(std::string_view path)
{
    std::string decoded = www_url_decode(path);
    BDATA* root = area_by_node(DIR_ROOT);
    if (decoded.empty() || decoded == "/")
        return root;
    if (decoded.front() != '/')
        decoded.insert(decoded.begin(), '/');
    return find_area(root, decoded.c_str());
}

int answer(const WWWCONN& conn, int status, std::string_view text)
{
    www_error(conn.socket, status, text);
    return 1;
}

// The verb of a session's request. 0 answered normally; 1 otherwise.
int run_verb(WWWCONN& conn)
{
    TASK& t = *cur_task;
    const std::string& path = conn.path;
    const auto at = path.find("?cmd=");
    if (at == std::string::npos) {
        if (t.cur_area == nullptr) {
            www_send_page_file(conn.socket, 403, "NOTLOGIN.HTM", false);
            return 1;
        }
        // A page file of the template directory; anything else is not found.
        const std::string name = path.empty() || path.front() != '/' ? path : path.substr(1);
        if (name.empty() || unsafe_path(name) || www_resolve_under(www_template_dir(), name).empty())
            return answer(conn, 404, path);
        return www_sendhtml(&conn, PAGE_FILE, {});
    }
    const std::string area_text = path.substr(0, at);
    const std::string verb = www_url_decode(std::string_view(path).substr(at + 5));

    if (verb == "login") {
        if (t.login_serial == 0) {
            login_setup();
            t.more_on = 0;
        }
        t.cur_area = area_by_node(DIR_ROOT);
        t.web_area_time = now();
        return www_sendhtml(&conn, PAGE_LOGIN, {});
    }
    if (t.cur_area == nullptr) {
        www_send_page_file(conn.socket, 403, "NOTLOGIN.HTM", false);
        return 1;
    }
    if (verb == "logout") {
        // The logout page belongs to no area: the root's tags fill it, not
        // those of the area the caller happened to be in.
        t.cur_area = area_by_node(DIR_ROOT);
        www_sendhtml(&conn, PAGE_LOGOUT, verb);
        line_hangup();
        web_end_current(0);
        return 0;
    }
    if (starts_nocase(verb, "download")) {
        const auto slash = area_text.rfind('/');
        BDATA* area = area_of_path(slash == std::string::npos ? std::string() : area_text.substr(0, slash));
        if (area == nullptr)
            return answer(conn, 404, "No such directory");
        if (!area_can_read(area))
            return answer(conn, 403, "Access denied");
        return www_download(conn, area, verb);
    }
    BDATA* area = area_of_path(area_text);
    if (area == nullptr)
        return answer(conn, 404, "No such directory");
    if (area != t.cur_area) {
        BDATA* old = t.cur_area;
        if (starts_nocase(verb, "cdu") && old->kind == AREA_BOARD && old->index >= 0 && old->index < board_count)
            t.user.sequencers[old->index] = static_cast<int32_t>(t.web_area_time);
        if (old->kind != AREA_SYSTEM)
            t.web_area_time = now();
        t.cur_area = area;
    }
    if (starts_nocase(verb, "cd")) {
        if (!area_can_list(area))
            return answer(conn, 403, "You don't have permission to enter");
        return www_sendhtml(&conn, PAGE_CD, std::string_view(verb).substr(2));
    }
    if (starts_nocase(verb, "read")) {
        if (!area_can_read(area))
            return answer(conn, 403, "You don't have permission to read");
        return www_sendhtml(&conn, PAGE_READ, std::string_view(verb).substr(4));
    }
    if (starts_nocase(verb, "write")) {
        if (!area_can_write(area))
            return answer(conn, 403, "You don't have permission to write");
        return www_sendhtml(&conn, PAGE_WRITE, std::string_view(verb).substr(5));
    }
    if (starts_nocase(verb, "post")) {
        if (!area_can_write(area))
            return answer(conn, 403, "You don't have permission to write");
        return www_sendhtml(&conn, PAGE_POST, std::string_view(verb).substr(4));
    }
    return answer(conn, 400, "Illegal command");
}

bool home_url(std::string_view id, std::string& url)
{
    USER u{};
    if (user_read_by_id(id, u) != 0)
        return false;
    url = std::string(field_view(u.url));
    return true;
}

bool area_info(BDATA* area, WwwAreaInfo& info)
{
    if (area == nullptr)
        return false;
    info.kind = area->kind;
    info.serial = area->serial;
    info.handler = area->www ? area->www : area_www_default;
    if (area->kind == AREA_BOARD && area->mnotes == 0 && info.handler == area_www_default &&
        www_plain_board_handler != nullptr)
        info.handler = www_plain_board_handler;
    return true;
}

int end_older_web_session(TASK& other)
{
    return web_end_session(other, DROP_CARRIER);
}

} // namespace

void www_send_page_file(const Socket& sock, int status, std::string_view file, bool challenge)
{
    std::string head = str_format("HTTP/1.0 %d %s\r\n", status, www_reason(status));
    if (challenge)
        head += str_format("WWW-Authenticate: Basic realm=\"%s\"\r\n", net_def.net_wwwname);
    head += "Content-Type: text/html\r\nReferrer-Policy: no-referrer\r\n\r\n";
    if (www_send(sock, head) == 0)
        www_sendfile(sock, file);
}

int www_login(WWWCONN& conn)
{
    USER u{};
    if (!credentials_pass(conn, u))
        return 1;
    switch (web_claim_line(conn, u.level == 0)) {
    case WEB_CLAIMED: break;
    case WEB_GUESTS_FULL: return answer(conn, 503, "Too many guests. Try later.");
    case WEB_ADDRESS_FULL: return answer(conn, 503, "Too many guests from your address. Try later.");
    default: return answer(conn, 503, "Too many connections. Try later.");
    }
    TASK& t = *cur_task;
    int rc = 1;
    try {
        rc = login_steps(conn, u);
    } catch (const SessionDrop& d) {
        try {
            close_session_files();
            if (t.login_serial > 0)
                logout_cleanup(d.reason);
        } catch (...) {
        }
    } catch (...) {
    }
    if (rc != 0)
        web_release_line();
    return rc;
}

int www_session(WWWCONN& conn)
{
    const long number = conn.session;
    const int bound = web_bind_session(conn, number, conn.session_key);
    if (bound == WEB_NO_SESSION) {
        www_send_page_file(conn.socket, 403, "NOTLOGIN.HTM", false);
        return 1;
    }
    if (bound == WEB_BUSY) {
        www_error(conn.socket, 403, busy_text);
        return 1;
    }
    int rc = 1;
    try {
        rc = run_verb(conn);
    } catch (const SessionDrop& d) {
        request_dropped(d.reason);
    } catch (const OperationAbandoned&) {
    } catch (...) {
        error_notice(ERR_NETWORK, "web request failed");
    }
    web_unbind(number);
    return rc != 0 ? 1 : 0;
}

int www_download(WWWCONN& conn, BDATA* area, std::string_view verb)
{
    constexpr std::string_view word = "download";
    if (verb.size() <= word.size() || verb[word.size()] != ',')
        return 1;
    int32_t n = 0;
    std::size_t i = word.size() + 1;
    bool digits = false;
    for (; i < verb.size() && verb[i] >= '0' && verb[i] <= '9' && n < 100000000; ++i) {
        n = n * 10 + (verb[i] - '0');
        digits = true;
    }
    INDEX rec;
    std::string path;
    if (digits && n >= area_first(area) && n <= area_last(area) && idx_read(area, n, rec) == 0 && rec.deleted == 0 &&
        www_download_path != nullptr)
        path = www_download_path(area, rec);
    FileHandle file(path.empty() ? -1 : plain_open_read(path, false));
    const int64_t size = file.ok() ? fd_file_size(file.get()) : -1;
    if (size < 0)
        return answer(conn, 403, "Illegal parameter");
    std::string head = str_format("HTTP/1.0 200 OK\r\nContent-Length:%ld\r\nContent-Type:%s\r\n",
                                  static_cast<long>(size), "application/octet-stream") +
                       "Date:" + www_http_date(std::time(nullptr)) + "\r\nReferrer-Policy: no-referrer\r\n\r\n";
    // The file goes out with the answer, read as the client takes it.
    if (www_send(conn.socket, head) != 0 || www_send_file(conn.socket, std::move(file), size) != 0)
        return 1;
    // The count is a read-modify-write of a shared file: under the data lock.
    MemLock lock = lock_mem();
    INDEX again;
    if (idx_read(area, n, again) == 0 && again.downloads() < INT16_MAX) {
        ++again.downloads(); // a count that reached its largest value stays there
        idx_write(area, again);
    }
    return 0;
}

int www_bbs_dispatch(WWWCONN& conn)
{
    if (conn.session == 0)
        return www_login(conn);
    return www_session(conn);
}

void install_web_sessions()
{
    www_bbs_request = www_bbs_dispatch;
    www_home_url = home_url;
    www_watchdog = web_watchdog;
    www_area_info = area_info;
    www_default_handler = www_bbs_command;
    web_session_hooks.logout = logout_cleanup;
    session_services.end_web_session = end_older_web_session;
    session_services.www_connections = www_connections_now;
}

} // namespace kavo
