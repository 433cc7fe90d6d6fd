// The HTTP/1.0 server: listener, connection threads, request routing, static
// files, home-page redirects and the status pages.
#include "core/web/http_server.h"

#include "core/base/config.h"
#include "core/base/console_output.h"
#include "core/base/task.h"
#include "core/files/error.h"
#include "core/files/file_access.h"
#include "core/files/locks.h"
#include "core/files/paths.h"
#include "core/text/ascii.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "core/text/text_util.h"
#include "core/web/form_fields.h"
#include "core/web/http_request.h"
#include "platform/console.h"
#include "platform/dir_list.h"
#include "platform/file_io.h"
#include "platform/file_share.h"
#include "platform/socket.h"
#include "platform/thread.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

namespace kavo {

int (*www_bbs_request)(WWWCONN& conn) = nullptr;
bool (*www_home_url)(std::string_view id, std::string& url) = nullptr;
void (*www_watchdog)() = nullptr;

namespace {

namespace fs = std::filesystem;

constexpr const char* http_version = "1.0";
constexpr const char* referrer_policy = "Referrer-Policy: no-referrer\r\n";
constexpr std::size_t file_piece = 8192;
constexpr std::size_t recv_piece = 512;
constexpr int wait_step_ms = 500;
constexpr std::size_t name_limit = 259;  // root + path must stay below
constexpr std::size_t default_max = 10;
constexpr std::size_t home_id_max = 9;
constexpr std::size_t linger_drain_max = 64 * 1024;

std::atomic<int> request_timeout_ms{60000};
std::atomic<int> send_timeout_ms{60000};
std::atomic<int> listen_fd{-1};
std::atomic<uint16_t> listen_port{0};

// Guarded by sys_mutex.
int connections = 0;
int connections_max = 0;
int conn_serial = 0;

thread_local WWWCONN* current_conn = nullptr;

struct Status {
    int code;
    const char* reason;
};
constexpr std::array<Status, 16> status_table{{
    {0, "Unknown Error"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {204, "No Content"},
    {301, "Moved Permanently"},
    {302, "Moved Temporarily"},
    {304, "Not Modified"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
}};

std::string html_escaped(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

bool has_control(std::string_view s)
{
    for (char c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return true;
    return false;
}

// The extension of the last path component: after its last '.', with
// double-byte characters taken whole.
std::string_view extension_of(std::string_view name)
{
    std::size_t start = 0;
    std::size_t dot = std::string_view::npos;
    for (std::size_t i = 0; i < name.size(); ++i) {
        auto c = static_cast<unsigned char>(name[i]);
        if (sjis_lead(c) && i + 1 < name.size()) {
            ++i;
            continue;
        }
        if (c == '/') {
            start = i + 1;
            dot = std::string_view::npos;
        } else if (c == '.') {
            dot = i;
        }
    }
    if (dot == std::string_view::npos || dot < start)
        return {};
    return name.substr(dot + 1);
}

std::string content_type(std::string_view name)
{
    std::string_view ext = extension_of(name);
    if (ext.empty())
        return "text/html";
    for (const auto& [list, type] : net_def.net_wwwtype) {
        std::string_view items(list);
        while (!items.empty()) {
            auto comma = items.find(',');
            if (items.substr(0, comma) == ext)
                return type;
            if (comma == std::string_view::npos)
                break;
            items.remove_prefix(comma + 1);
        }
    }
    return "text/html";
}

// A component of the path that stands for the hidden attribute: a name
// starting with '.' (other than "." itself).
bool hidden_path(std::string_view rel)
{
    while (!rel.empty()) {
        auto slash = rel.find('/');
        std::string_view comp = rel.substr(0, slash);
        if (comp.size() > 1 && comp.front() == '.')
            return true;
        if (slash == std::string_view::npos)
            break;
        rel.remove_prefix(slash + 1);
    }
    return false;
}

// Drains what the peer already sent (bounded), so closing does not reset
// the connection before the answer is read, then shuts down and closes.
void close_socket(int sock)
{
    if (sock < 0)
        return;
    std::array<uint8_t, 4096> buf{};
    std::size_t drained = 0;
    while (drained < linger_drain_max) {
        int n = tcp_recv(sock, buf, 0);
        if (n <= 0)
            break;
        drained += static_cast<std::size_t>(n);
    }
    tcp_shutdown(sock);
    tcp_close(sock);
}

void show_counters()
{
    if (ntasks <= 0 || !tasks[0] || !tasks[0]->free)
        return;
    std::string text = www_status_text();
    SysLock lock = lock_sys();
    console_goto(67, 22);
    con_puts(text);
}

// Streams an open file: 0 all sent, 1 a send failed.
int send_stream(int sock, std::FILE* fp)
{
    std::array<char, file_piece> buf{};
    for (;;) {
        std::size_t n = std::fread(buf.data(), 1, buf.size(), fp);
        if (n == 0)
            return 0;
        if (www_send(sock, std::string_view(buf.data(), n)) != 0)
            return 1;
    }
}

std::FILE* open_stream(const std::string& path, long& size)
{
    int fd = plain_open_read(path, true);
    if (fd < 0)
        return nullptr;
    std::FILE* fp = fd_stream(fd, "rb");
    if (!fp)
        return nullptr;
    size = 0;
    if (std::fseek(fp, 0, SEEK_END) == 0) {
        size = std::ftell(fp);
        std::fseek(fp, 0, SEEK_SET);
    }
    if (size < 0)
        size = 0;
    return fp;
}

// ---- static files ----

int send_static(int sock, WWWCONN& conn, std::string_view path)
{
    const std::string& root = net_def.net_wwwroot;
    if (unsafe_path(path) || root.size() + path.size() >= name_limit) {
        www_error(sock, 404, path);
        return 1;
    }
    std::string full = root + std::string(path);
    std::string rel(path);
    std::string target = www_resolve_under(root, rel);
    if (target.empty()) {
        www_error(sock, 404, path);
        return 1;
    }
    if (is_directory(target)) {
        if (!full.empty() && full.back() != '/')
            full.push_back('/');
        if (!rel.empty() && rel.back() != '/')
            rel.push_back('/');
        std::string found;
        std::size_t tried = 0;
        for (const auto& name : net_def.net_wwwdefault) {
            if (name.empty() || tried++ >= default_max)
                break;
            std::string candidate = full + name;
            if (candidate.size() >= name_limit + 1)
                continue;
            std::string r = www_resolve_under(root, rel + name);
            if (r.empty())
                continue;
            if (is_directory(r) || !is_regular_file(r) || hidden_path(rel + name)) {
                www_error(sock, 403, candidate);
                return 1;
            }
            found = r;
            rel += name;
            full = candidate;
            break;
        }
        if (found.empty()) {
            www_error(sock, 404, path);
            return 1;
        }
        target = found;
    } else if (!is_regular_file(target) || hidden_path(rel)) {
        www_error(sock, 403, full);
        return 1;
    }
    long size = 0;
    std::FILE* fp = open_stream(target, size);
    if (!fp) {
        www_error(sock, 404, path);
        return 1;
    }
    std::string header = str_format("HTTP/%s 200 OK\r\nContent-Length:%ld\r\nContent-Type:%s\r\n", http_version,
                                    size, content_type(rel)) +
                         "Date:" + www_http_date(std::time(nullptr)) + "\r\n" + referrer_policy + "\r\n";
    int rc = www_send(sock, header);
    if (rc == 0)
        rc = send_stream(sock, fp);
    std::fclose(fp);
    (void)conn;
    return rc;
}

// ---- home page ----

int home_redirect(int sock, std::string_view path)
{
    auto slash = path.find('/');
    std::string_view id = path.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1);
    std::string url;
    if (id.size() > home_id_max || id.empty() || !www_home_url || !www_home_url(id, url) || url.empty()) {
        www_error(sock, 404, path);
        return 1;
    }
    std::string_view rest = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
    if (!rest.empty() && rest.front() == '/' && url.back() == '/')
        rest.remove_prefix(1);
    std::string target = url + std::string(rest);
    if (has_control(target)) {
        www_error(sock, 404, path);
        return 1;
    }
    std::string shown = html_escaped(target);
    std::string answer =
        str_format("HTTP/%s 302 Moved Temporarily\r\nLocation: http://%s\r\n", http_version, target) +
        referrer_policy +
        str_format("\r\n<HTML><HEAD><TITLE>302 Moved Temporarily</TITLE></HEAD><BODY>\r\n<H1>Moved "
                   "Temporarily</H1>\r\nNew URL is <A HREF=\"%s\">%s</A>.<P>\r\n</BODY></HTML>\r\n",
                   shown, shown);
    www_send(sock, answer);
    return 0;
}

// ---- BBS requests ----

// The path (one leading '/' dropped) names the BBS: it starts with the BBS
// prefix, followed by '/', '?' or nothing.
bool bbs_path(std::string_view path)
{
    const std::string& bin = net_def.net_wwwbin;
    if (bin.empty() || !starts_nocase(path, bin))
        return false;
    return path.size() == bin.size() || path[bin.size()] == '/' || path[bin.size()] == '?';
}

// Reads "&session=<n>&r=<key>": 0 and conn prepared, 1 answered 404.
int session_route(int sock, WWWCONN& conn, std::string_view path, std::size_t at)
{
    constexpr std::string_view tag = "&session=";
    std::string_view digits = path.substr(at + tag.size());
    long number = 0;
    std::size_t n = 0;
    while (n < digits.size() && digits[n] >= '0' && digits[n] <= '9' && number <= 0x7FFFFFFF) {
        number = number * 10 + (digits[n] - '0');
        ++n;
    }
    if (number < 1 || number > 0x7FFFFFFF) {
        www_error(sock, 404, path);
        return 1;
    }
    std::string_view after = path.substr(at + tag.size() + n);
    auto r = after.find("&r=");
    conn.session_key = r == std::string_view::npos ? std::string() : std::string(after.substr(r + 3, 5));
    conn.session = static_cast<int>(number);
    conn.path = std::string(path.substr(net_def.net_wwwbin.size(), at - net_def.net_wwwbin.size()));
    return 0;
}

std::string_view drop_slash(std::string_view path)
{
    if (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    return path;
}

void send_unauthorized(int sock)
{
    std::string answer = str_format("HTTP/%s 401\r\nWWW-Authenticate: Basic realm=\"%s\"\r\n", http_version,
                                    net_def.net_wwwname) +
                         referrer_policy + "\r\n";
    if (www_send(sock, answer) == 0)
        www_sendfile(sock, "UNAUTH.HTM");
}

// Days since 1970-01-01 to year, month (1-12), day.
void civil_from_days(int64_t z, int& y, int& m, int& d)
{
    z += 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    auto doe = static_cast<unsigned>(z - era * 146097);
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t year = static_cast<int64_t>(yoe) + era * 400;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(year + (m <= 2 ? 1 : 0));
}

void connection_body(const std::shared_ptr<WWWCONN>& handed)
{
    WWWCONN conn = *handed; // the thread's own copy
    // Until a request is bound to a web line, this thread acts on a record
    // of its own: a report made here closes no other line's files.
    auto scratch = std::make_unique<TASK>();
    scratch->kind = LINE_WWW;
    field_set(scratch->tty, "www");
    field_set(scratch->peer_ip, conn.peer);
    scratch->peer_addr = conn.peer_addr;
    cur_task = scratch.get();
    cur_line = 0;
    current_conn = &conn;

    conn.bodyfile = temp_private_dir.empty()
                        ? std::string()
                        : temp_private_dir + "/" + str_format("k_www%d.tmp", conn.serial % 1000);
    try {
        show_counters();
        if (www_command(conn.socket, conn) == 0 && conn.session >= 0) {
            if (conn.session == 0 && sys_state != SYS_NORMAL) {
                // no new sessions during a shutdown: closed unanswered
            } else if (www_bbs_request) {
                www_bbs_request(conn);
            } else {
                www_error(conn.socket, 503, "");
            }
        }
    } catch (const SessionDrop&) {
    } catch (const OperationAbandoned&) {
    } catch (const std::exception& e) {
        error_notice(ERR_NETWORK, str_format("web connection: %s", e.what()));
    } catch (...) {
        error_notice(ERR_NETWORK, "web connection failed");
    }
    cur_task = scratch.get();
    cur_line = 0;
    current_conn = nullptr;
    if (conn.socket >= 0) {
        close_socket(conn.socket);
        conn.socket = -1;
    }
    if (!conn.bodyfile.empty())
        remove_path(conn.bodyfile);
    try {
        {
            SysLock lock = lock_sys();
            --connections;
        }
        show_counters();
    } catch (const OperationAbandoned&) {
    }
    cur_task = nullptr;
}

void listener_body()
{
    if (www_watchdog && !thread_start(www_watchdog))
        error_notice(ERR_NETWORK, "Can't start the web watchdog");
    if (ntasks > 0)
        set_current_line(0);
    for (;;) {
        Ipv4 peer = 0;
        int sock = tcp_accept(listen_fd, &peer, -1);
        if (sock < 0) {
            // A failed accept refuses that connection only.
            int err = errno;
            error_notice(ERR_NETWORK, str_format("Can't accept: %d", err));
            sleep_ms(100);
            continue;
        }
        try {
            www_accept_connection(sock, peer);
        } catch (...) {
            error_notice(ERR_NETWORK, "web connection refused");
            tcp_close(sock);
        }
    }
}

} // namespace

// ---- public ----

void www_accept_connection(int sock, uint32_t peer)
{
    if (sys_state == SYS_SINGLE_USER) {
        tcp_shutdown(sock);
        tcp_close(sock);
        return;
    }
    auto conn = std::make_shared<WWWCONN>();
    try {
        SysLock lock = lock_sys();
        ++connections;
        if (connections > connections_max)
            connections_max = connections;
        if (connections >= net_def.net_wwwthreads) {
            --connections;
            lock.unlock();
            tcp_shutdown(sock);
            tcp_close(sock);
            return;
        }
        conn->serial = ++conn_serial;
    } catch (const OperationAbandoned&) {
        tcp_close(sock);
        return;
    }
    conn->socket = sock;
    conn->peer_addr = peer;
    conn->peer = ipv4_text(peer);
    if (!thread_start([conn] { connection_body(conn); })) {
        error_notice(ERR_NETWORK, "Can't start a web connection thread");
        tcp_shutdown(sock);
        tcp_close(sock);
        try {
            SysLock lock = lock_sys();
            --connections;
        } catch (const OperationAbandoned&) {
        }
    }
}

void www_start_listener()
{
    std::string_view addr =
        net_def.net_wwwaddress == "-" ? std::string_view() : std::string_view(net_def.net_wwwaddress);
    // A backlog of 5 made callers who arrive together wait seconds.
    int fd = tcp_listen(addr, static_cast<uint16_t>(net_def.net_wwwport), listen_backlog);
    if (fd < 0)
        fatal_listen(ERR_NETWORK, net_def.net_wwwport, "net_wwwport", socket_error_text());
    listen_fd = fd;
    listen_port = tcp_local_port(fd);
    {
        SysLock lock = lock_sys();
        conn_serial = 0;
    }
    if (!thread_start(listener_body))
        fatal_error(ERR_NETWORK, "Can't start the web listener");
}

uint16_t www_listen_port()
{
    return listen_port;
}

int www_connections_now()
{
    SysLock lock = lock_sys();
    return connections;
}

int www_connections_peak()
{
    SysLock lock = lock_sys();
    return connections_max;
}

std::string www_status_text()
{
    int now_count = 0, peak = 0;
    {
        SysLock lock = lock_sys();
        now_count = connections;
        peak = connections_max;
    }
    return str_format("WWW%4d(%4d)", now_count, peak);
}

int get_header(int sock, WWWCONN& conn)
{
    HttpRequestParser parser(sys_def.edit_size);
    uint64_t deadline = tick_ms() + static_cast<uint64_t>(request_timeout_ms.load());
    std::array<uint8_t, recv_piece> buf{};
    int body_fd = -1;
    bool body_made = false;
    std::string body;
    auto finish = [&](int rc) {
        close_fd(body_fd);
        const HttpRequest& r = parser.request();
        conn.method = r.method;
        conn.request = r.request;
        conn.path = r.path;
        conn.auth_user = r.auth_user;
        conn.auth_password = r.auth_password;
        conn.auth_basic = r.has_auth ? 1 : 0;
        conn.host = r.host;
        conn.content_length = r.content_length;
        conn.body_read = parser.body_read();
        return rc;
    };
    while (parser.state() == HttpState::Reading) {
        uint64_t t = tick_ms();
        if (t >= deadline) {
            www_error(sock, 400, "Timeout");
            return finish(1);
        }
        int wait = static_cast<int>(std::min<uint64_t>(wait_step_ms, deadline - t));
        int n = tcp_recv(sock, buf, wait);
        if (n == net_none)
            continue;
        if (n == net_closed)
            return finish(1);
        if (n < 0) {
            www_error(sock, 400, "Line Too Long");
            return finish(1);
        }
        body.clear();
        parser.feed(std::string_view(reinterpret_cast<const char*>(buf.data()), static_cast<std::size_t>(n)), body);
        if (parser.body_started() && !body_made) {
            body_made = true;
            body_fd = conn.bodyfile.empty() ? -1 : open_retry(conn.bodyfile, O_WRONLY | O_CREAT | O_TRUNC);
            if (body_fd < 0) {
                error_report(ERR_CREATE_OPEN, conn.bodyfile);
                www_error(sock, 500, "Can't open file");
                return finish(1);
            }
        }
        if (!body.empty() && write_checked(body_fd, body) != 0) {
            www_error(sock, 500, "in get_header");
            return finish(1);
        }
    }
    if (parser.state() == HttpState::Failed) {
        www_error(sock, parser.status(), parser.detail());
        return finish(1);
    }
    return finish(0);
}

int www_header(int sock, std::string_view line, WWWCONN& conn)
{
    HttpRequest r;
    r.host = conn.host;
    r.content_length = conn.content_length;
    r.auth_user = conn.auth_user;
    r.auth_password = conn.auth_password;
    int status = 0;
    std::string detail;
    if (!http_header_line(line, r, status, detail)) {
        www_error(sock, status, detail);
        return 1;
    }
    conn.host = r.host;
    conn.content_length = r.content_length;
    conn.auth_user = r.auth_user;
    conn.auth_password = r.auth_password;
    if (r.has_auth)
        conn.auth_basic = 1;
    return 0;
}

int www_command(int sock, WWWCONN& conn)
{
    if (get_header(sock, conn) != 0)
        return 1;
    if (conn.host.empty())
        conn.host = net_def.net_wwwdomain;
    if (conn.method == HTTP_GET)
        www_get(sock, conn);
    else if (conn.method == HTTP_POST)
        www_post(sock, conn);
    return 0;
}

int www_get(int sock, WWWCONN& conn)
{
    std::string path(drop_slash(conn.path));
    if (!path.empty() && path.front() == '~')
        return home_redirect(sock, path);
    if (bbs_path(path)) {
        auto at = path.find("&session=");
        if (at != std::string::npos)
            return session_route(sock, conn, path, at);
        if (!conn.auth_basic) {
            send_unauthorized(sock);
            return 1;
        }
        conn.path = path.substr(net_def.net_wwwbin.size());
        conn.session = 0;
        return 0;
    }
    return send_static(sock, conn, path);
}

int www_post(int sock, WWWCONN& conn)
{
    std::string path(drop_slash(conn.path));
    if (!bbs_path(path)) {
        www_error(sock, 404, path);
        return 1;
    }
    auto at = path.find("&session=");
    if (at != std::string::npos)
        return session_route(sock, conn, path, at);
    std::array<char, http_auth_limit> id{};
    std::array<char, http_auth_limit> password{};
    bool have = www_getparam(conn.bodyfile, "ID", id.data(), static_cast<int>(id.size())) == 0 &&
                www_getparam(conn.bodyfile, "PASSWORD", password.data(), static_cast<int>(password.size())) == 0;
    remove_path(conn.bodyfile);
    if (!have) {
        close_socket(conn.socket);
        conn.socket = -1;
        return 1;
    }
    conn.auth_user = id.data();
    conn.auth_password = password.data();
    conn.path = path.substr(net_def.net_wwwbin.size());
    conn.session = 0;
    return 0;
}

std::string_view www_reason(int status)
{
    for (const auto& s : status_table)
        if (s.code == status)
            return s.reason;
    return status_table[0].reason;
}

int www_send(int sock, std::string_view bytes)
{
    if (sock < 0)
        return 1;
    if (bytes.empty())
        return 0;
    bool ok = tcp_send_all(
        sock, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
        send_timeout_ms.load());
    return ok ? 0 : 1;
}

void www_error(int sock, int status, std::string_view detail)
{
    std::string_view reason = www_reason(status);
    std::string page = str_format("HTTP/%s %d %s\r\nContent-Type: text/html\r\n", http_version, status, reason) +
                       referrer_policy +
                       str_format("\r\n<html><body><h1>HTTP/%s %d %s</h1>\r\n<pre>", http_version, status, reason) +
                       html_escaped(detail) + "</pre>\r\n</body></html>";
    www_send(sock, page);
}

int www_redirect(int sock, std::string_view url)
{
    std::string clean;
    for (char c : url)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F)
            clean.push_back(c);
    std::string shown = html_escaped(clean);
    std::string answer =
        str_format("HTTP/%s 302 For some reason\r\nLocation: %s\r\n", http_version, clean) + referrer_policy +
        str_format("\r\n<HTML><HEAD><TITLE>302 For some reason</TITLE></HEAD><BODY>\r\n<H1>For some "
                   "reason</H1>\r\nNew URL is <A HREF=\"%s\">%s</A>.<P>\r\n</BODY></HTML>\r\n",
                   shown, shown);
    return www_send(sock, answer);
}

std::string www_template_dir()
{
    return net_def.net_wwwroot + net_def.net_wwwbin + "/";
}

int www_sendfile(int sock, std::string_view name)
{
    std::string dir = www_template_dir();
    std::string path = www_resolve_under(dir, name);
    long size = 0;
    std::FILE* fp = (path.empty() || !is_regular_file(path)) ? nullptr : open_stream(path, size);
    if (!fp) {
        error_report(ERR_READ_OPEN, dir + std::string(name));
        return 1;
    }
    int rc = send_stream(sock, fp);
    std::fclose(fp);
    return rc;
}

std::string www_http_date(int64_t t)
{
    static constexpr std::array<const char*, 7> days{"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
    static constexpr std::array<const char*, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    int64_t day = t >= 0 ? t / 86400 : (t - 86399) / 86400;
    int64_t secs = t - day * 86400;
    int y = 0, m = 0, d = 0;
    civil_from_days(day, y, m, d);
    auto wd = static_cast<std::size_t>(((day % 7) + 7) % 7);
    return str_format("%s, %d %s %d %02d:%02d:%02d GMT", days[wd], d, months[static_cast<std::size_t>(m - 1)], y,
                      static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60));
}

std::string www_resolve_under(std::string_view root, std::string_view rel)
{
    std::error_code ec;
    fs::path base = fs::canonical(fs::path(std::string(root)), ec);
    if (ec)
        return {};
    fs::path cur = base;
    while (!rel.empty()) {
        auto slash = rel.find('/');
        std::string comp(rel.substr(0, slash));
        rel = slash == std::string_view::npos ? std::string_view() : rel.substr(slash + 1);
        if (comp.empty() || comp == ".")
            continue;
        if (comp == "..")
            return {};
        fs::path next = cur / comp;
        if (!fs::exists(next, ec)) {
            auto found = find_file_nocase(cur.string(), comp);
            if (!found)
                return {};
            next = fs::path(*found);
        }
        cur = next;
    }
    fs::path final_path = fs::canonical(cur, ec);
    if (ec)
        return {};
    auto b = base.begin();
    auto f = final_path.begin();
    for (; b != base.end(); ++b, ++f)
        if (f == final_path.end() || *b != *f)
            return {};
    return final_path.string();
}

WWWCONN* www_current_conn()
{
    return current_conn;
}

void www_socket_closed(int sock)
{
    if (current_conn && current_conn->socket == sock)
        current_conn->socket = -1;
}

int www_set_request_timeout_ms(int ms)
{
    return request_timeout_ms.exchange(ms);
}

int www_set_send_timeout_ms(int ms)
{
    return send_timeout_ms.exchange(ms);
}

int www_send_timeout_ms()
{
    return send_timeout_ms.load();
}

} // namespace kavo
