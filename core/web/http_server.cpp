// The HTTP/1.0 server: listener, request reader, worker pool, request
// routing, static files, home-page redirects and the status pages.
#include "core/web/http_server.h"

#include "core/base/config.h"
#include "core/base/console_output.h"
#include "core/base/fault_points.h"
#include "core/base/task.h"
#include "core/defs/definitions.h"
#include "core/defs/message_numbers.h"
#include "core/files/error.h"
#include "core/files/file_access.h"
#include "core/files/index_file.h"
#include "core/files/paths.h"
#include "core/text/ascii.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "core/text/text_util.h"
#include "core/web/file_cache.h"
#include "core/web/form_fields.h"
#include "core/web/http_request.h"
#include "core/web/listener.h"
#include "platform/dir_list.h"
#include "platform/file_io.h"
#include "platform/file_share.h"
#include "platform/parker.h"
#include "platform/poller.h"
#include "platform/socket.h"
#include "platform/thread.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <deque>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>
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
constexpr std::size_t recv_piece = 4096;
constexpr std::size_t answer_push = 64 * 1024;
constexpr int idle_check_ms = 1000;
// Threads that accept connections. A request that comes with its
// connection is read, and a page file answered, by the thread that
// accepted it; two keep a second core busy with them.
constexpr int accept_threads = 2;
// A connection is accepted once its request has begun to come (or after
// this many seconds without it): a browser's connection made ahead of its
// request waits in the system, and a request is mostly read where it is
// accepted.
constexpr int defer_accept_s = 5;
// How often the reader looks for requests past their limit and answers no
// client takes.
constexpr uint64_t late_check_ms = 50;
// How soon a request due to run again looks for a free worker once more.
constexpr int busy_retry_ms = 10;
// Connections still sending their request that are kept at once; past it
// the oldest is dropped. Far above the workers: a stalled client costs a
// descriptor, never a worker.
constexpr std::size_t reading_max = 512;
constexpr std::size_t name_limit = 259;  // root + path must stay below
constexpr std::size_t default_max = 10;
constexpr std::size_t home_id_max = 9;
// How long, and for how many bytes, a finished connection waits for the
// peer to close its side before it is closed anyway; and how many wait at once.
constexpr int linger_ms = 2000;
constexpr std::size_t linger_drain_max = 16 * 1024 * 1024;
constexpr std::size_t closing_max = 512;
// Finished connections handed to the reader between two of its sweeps.
constexpr std::size_t closing_new_max = 4096;
// The reader sweeps over the connections waiting for their peer this
// often. Each is looked at first this soon after its answer ended, then
// after twice the time at each look (at most linger_check_max_ms); one
// whose peer is still sending is looked at as often as at first.
constexpr uint64_t linger_sweep_ms = 2;
constexpr uint64_t linger_first_check_ms = 1;
constexpr uint64_t linger_check_max_ms = 256;
// Connections whose answer is still being sent, kept at once.
constexpr std::size_t sending_max = 512;
// Requests waiting to be answered later, kept at once.
constexpr std::size_t later_max = 512;

std::atomic<int> request_timeout_ms{60000};
std::atomic<int> send_timeout_ms{60000};
Socket listener;
std::atomic<uint16_t> listen_port{0};

// Connections open now (reading or served) and their peak; requests being
// served (handed to the workers). Atomics: no lock per request.
std::atomic<int> connections{0};
std::atomic<int> connections_max{0};
std::atomic<int> serving{0};
// Requests answered later that are being served now: at most half the
// workers, so that the answers a delay let go together leave room for
// every other caller.
std::atomic<int> reruns{0};
std::atomic<int> conn_serial{0};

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

// Ends a connection's answer (see Reader::linger). read_whole: the request
// was read to its end, so nothing of it is still on its way.
void close_socket(Socket& sock, bool read_whole);
// The same once the rest of the answer is sent (see Reader::send_rest); the
// connection stops counting when it ends.
void send_rest(Socket sock, WebAnswer answer, bool read_whole);

// The connection whose answer goes to sock: the request this thread
// serves, when sock is its socket; else nullptr.
WWWCONN* answer_of(const Socket& sock)
{
    WWWCONN* conn = current_conn;
    return conn != nullptr && &conn->socket == &sock ? conn : nullptr;
}

// Past this many bytes waiting, an answer is pushed to the socket as far as
// it takes them, so a long page flows to a client that reads while it is
// made. 0, or 1 when the connection failed.
int push_answer(WWWCONN& conn)
{
    if (conn.answer.held() < answer_push)
        return 0;
    return conn.answer.send_some(conn.socket, false) == WebAnswer::Sent::failed ? 1 : 0;
}

// Streams an open file in pieces: 0 all sent, 1 a send failed.
int send_stream(const Socket& sock, std::FILE* fp)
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

std::string file_header(int64_t size, std::string_view type)
{
    std::string_view date = www_http_date_now();
    std::string head;
    head.reserve(128 + type.size() + date.size());
    head.append("HTTP/").append(http_version).append(" 200 OK\r\nContent-Length:").append(std::to_string(size));
    head.append("\r\nContent-Type:").append(type).append("\r\nDate:").append(date).append("\r\n");
    head.append(referrer_policy).append("\r\n");
    return head;
}

// A 200 answer with the file: the header, then a kept file's content
// (shared, not copied) or a larger file read from the disk as it is sent.
int send_file_answer(const Socket& sock, const std::string& target, const FileStamp& stamp, std::string_view type,
                     std::string_view path)
{
    auto bytes = www_file_bytes(target, stamp);
    if (bytes) {
        if (www_send(sock, file_header(static_cast<int64_t>(bytes->size()), type)) != 0)
            return 1;
        if (WWWCONN* conn = answer_of(sock)) {
            conn->answer.add(std::move(bytes));
            return 0;
        }
        return www_send(sock, *bytes);
    }
    FileHandle file(plain_open_read(target, true));
    const int64_t size = file.ok() ? fd_file_size(file.get()) : -1;
    if (size < 0) {
        www_error(sock, 404, path);
        return 1;
    }
    if (www_send(sock, file_header(size, type)) != 0)
        return 1;
    return www_send_file(sock, std::move(file), size);
}

int send_static(const Socket& sock, std::string_view path)
{
    const std::string& root = net_def.net_wwwroot;
    if (unsafe_path(path) || root.size() + path.size() >= name_limit) {
        www_error(sock, 404, path);
        return 1;
    }
    std::string full = root + std::string(path);
    std::string rel(path);
    FileStamp stamp;
    std::string target = www_resolve_cached(root, rel, stamp);
    if (target.empty()) {
        www_error(sock, 404, path);
        return 1;
    }
    if (stamp.is_directory) {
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
            std::string r = www_resolve_cached(root, rel + name, stamp);
            if (r.empty())
                continue;
            if (!stamp.is_regular || hidden_path(rel + name)) {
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
    } else if (!stamp.is_regular || hidden_path(rel)) {
        www_error(sock, 403, full);
        return 1;
    }
    return send_file_answer(sock, target, stamp, content_type(rel), path);
}

// ---- home page ----

int home_redirect(const Socket& sock, std::string_view path)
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
int session_route(const Socket& sock, WWWCONN& conn, std::string_view path, std::size_t at)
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

void send_unauthorized(const Socket& sock)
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

// ---- connections ----

// One connection from its accept to its close: the record (which owns the
// socket), the request being read, its body and its deadline.
struct Incoming {
    WWWCONN conn;
    HttpRequestParser parser{sys_def.edit_size};
    std::string body;
    uint64_t deadline = 0;
    bool rerun = false; // counted in reruns while it is served
};

// A request that ran again after its delay is done with its worker.
void rerun_done(Incoming& in)
{
    if (std::exchange(in.rerun, false))
        --reruns;
}

void count_open()
{
    int now_open = ++connections;
    int peak = connections_max.load();
    while (now_open > peak && !connections_max.compare_exchange_weak(peak, now_open)) {
    }
}

// The end of a connection: the answer ends with a FIN, the socket is
// closed or left to the reader to close, the count lowered.
void finish(Incoming& in)
{
    const bool read_whole = in.parser.state() == HttpState::Complete;
    if (!in.conn.answer.empty()) {
        send_rest(std::move(in.conn.socket), std::move(in.conn.answer), read_whole);
        return;
    }
    close_socket(in.conn.socket, read_whole);
    --connections;
}

// What the bytes of a connection came to so far.
enum class Progress {
    Waiting,    // more is to come
    Complete,   // a whole request: a worker's
    Refused,    // the parser refused it (its status and detail)
    Unreadable, // the connection failed
    Closed,     // the peer closed before the request was complete
};

// Reads what has arrived on a connection into its parser.
Progress read_request(Incoming& in)
{
    std::array<uint8_t, recv_piece> buf{};
    for (;;) {
        int got = tcp_recv(in.conn.socket, buf, 0);
        if (got == net_none)
            return Progress::Waiting;
        if (got == net_closed)
            return Progress::Closed;
        if (got < 0)
            return Progress::Unreadable;
        HttpState st = in.parser.feed(
            std::string_view(reinterpret_cast<const char*>(buf.data()), static_cast<std::size_t>(got)), in.body);
        if (st == HttpState::Failed)
            return Progress::Refused;
        if (st == HttpState::Complete)
            return Progress::Complete;
    }
}

// Answers a request that is not served (refused, late) and ends it.
void refuse(Incoming& in, int status, std::string_view detail)
{
    www_error(in.conn.socket, status, detail);
    finish(in);
}

// Takes the parsed request into the connection record.
void take_request(Incoming& in)
{
    const HttpRequest& r = in.parser.request();
    WWWCONN& conn = in.conn;
    conn.method = r.method;
    conn.request = r.request;
    conn.path = r.path;
    conn.auth_user = r.auth_user;
    conn.auth_password = r.auth_password;
    conn.auth_basic = r.has_auth ? 1 : 0;
    conn.host = r.host;
    conn.content_length = r.content_length;
    conn.body_read = in.parser.body_read();
}

// A message of the terminal's for an error page, without the line ends
// around it; the fallback when the site's text is empty.
std::string page_message(int msg, std::string_view fallback)
{
    std::string_view text = message_text(msg);
    while (!text.empty() && (text.front() == '\n' || text.front() == '\r'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    return std::string(text.empty() ? fallback : text);
}

// No new session starts while the host closes: the visitor is told so in
// the words a telnet caller reads. True when refused.
bool refused_while_closing(const Socket& sock)
{
    if (sys_state == SYS_NORMAL)
        return false;
    www_error(sock, 503, page_message(msg_shuttingdown, "The host is closing."));
    return true;
}

// What the caller is told when the disk is full: the terminal's words.
std::string disk_full_text()
{
    return page_message(msg_diskfull, "Write error (disk full?).");
}

// A failed write of the body file: a full disk says so, anything else is
// the server's own fault.
void body_write_failed(WWWCONN& conn, bool created)
{
    if (errno == ENOSPC || errno == EDQUOT) {
        error_report(ERR_DISK_FULL, created ? conn.bodyfile : temp_private_dir);
        www_error(conn.socket, 500, disk_full_text());
    } else if (created) {
        www_error(conn.socket, 500, "in get_header");
    } else {
        error_report(ERR_CREATE_OPEN, temp_private_dir);
        www_error(conn.socket, 500, "Can't open file");
    }
}

// The body of a post goes to a body file of the request's own, made with a
// name no other file has (O_EXCL), so that no two requests ever share one.
// 0, or 1 answered.
int write_body(Incoming& in)
{
    WWWCONN& conn = in.conn;
    if (conn.method != HTTP_POST || !in.parser.body_started() || !conn.bodyfile.empty())
        return 0; // no body, or written when the request first ran
    FileHandle fd(temp_private_dir.empty() ? -1 : create_temp_file(temp_private_dir, "k_www", conn.bodyfile));
    if (!fd.ok()) {
        conn.bodyfile.clear();
        body_write_failed(conn, false);
        return 1;
    }
    if (!in.body.empty() && write_checked(fd.get(), in.body) != 0) {
        body_write_failed(conn, true);
        return 1;
    }
    return 0;
}

// Routes a complete request and runs a BBS request.
void route(Incoming& in)
{
    WWWCONN& conn = in.conn;
    take_request(in);
    if (write_body(in) != 0)
        return;
    if (conn.host.empty())
        conn.host = net_def.net_wwwdomain;
    if (conn.method == HTTP_GET)
        www_get(conn.socket, conn);
    else if (conn.method == HTTP_POST)
        www_post(conn.socket, conn);
    else
        return;
    if (conn.session < 0 || !conn.socket)
        return;
    // Once the host is down to its console every line has ended: a session's
    // request is told why as well.
    if ((conn.session == 0 || sys_state == SYS_SINGLE_USER) && refused_while_closing(conn.socket))
        return;
    if (www_bbs_request)
        www_bbs_request(conn);
    else
        www_error(conn.socket, 503, "");
}

// Serves one complete request on a worker. Until the request is bound to a
// web line, the worker acts on a record of its own: a report made here
// closes no other line's files. True when the request is to run again
// later (conn.delay_ms); it is then neither answered nor ended.
bool serve(Incoming& in, TASK& scratch)
{
    WWWCONN& conn = in.conn;
    cur_task = &scratch;
    cur_line = 0;
    task_reset();
    conn.peer = ipv4_text(conn.peer_addr);
    field_set(scratch.peer_ip, conn.peer);
    scratch.peer_addr = conn.peer_addr;
    current_conn = &conn;
    try {
        route(in);
    } catch (const SessionDrop&) {
    } catch (const OperationAbandoned&) {
    } catch (const std::exception& e) {
        error_notice(ERR_NETWORK, str_format("web connection: %s", e.what()));
    } catch (...) {
        error_notice(ERR_NETWORK, "web connection failed");
    }
    cur_task = &scratch;
    cur_line = 0;
    current_conn = nullptr;
    const bool later = conn.delay_ms > 0 && conn.answer.empty() && conn.socket.valid();
    // The request stops counting before the last of its answer goes out: a
    // client that holds the whole answer may ask again at once (it needs no
    // close to see the end) and must find the place free.
    --serving;
    rerun_done(in);
    if (!later) {
        finish(in);
        if (!conn.bodyfile.empty())
            remove_path(conn.bodyfile); // only a post has one
        fault_point("web.answered");
    }
    cur_task = nullptr;
    return later;
}

// A GET for a page file (not the BBS, not a home page): the thread that
// read it answers it, taking no worker. The file comes from the cache or
// is read as the socket takes it, so nothing here waits on the client.
bool file_request(const Incoming& in)
{
    const HttpRequest& r = in.parser.request();
    if (r.method != HTTP_GET || in.parser.body_started())
        return false;
    std::string_view path = drop_slash(r.path);
    return (path.empty() || path.front() != '~') && !bbs_path(path);
}

// Answers a page file request and ends it. It counts as served while it is
// answered, as a worker's request does.
void serve_file(Incoming& in)
{
    WWWCONN& conn = in.conn;
    take_request(in);
    if (conn.host.empty())
        conn.host = net_def.net_wwwdomain;
    current_conn = &conn;
    try {
        www_get(conn.socket, conn);
    } catch (const std::exception& e) {
        error_notice(ERR_NETWORK, str_format("web connection: %s", e.what()));
    } catch (...) {
        error_notice(ERR_NETWORK, "web connection failed");
    }
    current_conn = nullptr;
    --serving;
    finish(in);
}

// A request to run again after its delay (see Reader::run_later).
void run_later(std::unique_ptr<Incoming> in);

// The workers: a fixed pool fed with complete requests. A request goes
// straight to the worker that became idle last (its stack and records are
// the warmest), woken on its own; only while every worker is busy do
// requests wait in the queue, which a worker empties before it is idle.
class Workers {
public:
    void start(int count)
    {
        for (int i = 0; i < count; ++i)
            if (!thread_start([this] { run(); }))
                error_notice(ERR_NETWORK, "Can't start a web worker");
    }
    void push(std::unique_ptr<Incoming> in)
    {
        Idle* worker = nullptr;
        {
            std::lock_guard<std::mutex> g(m_);
            if (idle_.empty()) {
                queue_.push_back(std::move(in));
                return;
            }
            worker = idle_.back();
            idle_.pop_back();
            worker->request = std::move(in);
        }
        worker->parker.unpark();
    }

private:
    // An idle worker, waiting for the request handed to it.
    struct Idle {
        Parker parker;
        std::unique_ptr<Incoming> request; // set under m_ before the worker is woken
    };

    // The next request of this worker: the oldest queued one, else the one
    // it is handed once idle.
    std::unique_ptr<Incoming> next(Idle& self)
    {
        {
            std::lock_guard<std::mutex> g(m_);
            if (!queue_.empty()) {
                std::unique_ptr<Incoming> in = std::move(queue_.front());
                queue_.pop_front();
                return in;
            }
            idle_.push_back(&self);
        }
        self.parker.park();
        return std::move(self.request);
    }

    void run()
    {
        auto scratch = std::make_unique<TASK>();
        scratch->kind = LINE_WWW;
        field_set(scratch->tty, "www");
        Idle self;
        for (;;) {
            std::unique_ptr<Incoming> in = next(self);
            const bool later = serve(*in, *scratch);
            if (later)
                run_later(std::move(in));
            in.reset();
        }
    }

    std::mutex m_;
    std::vector<Idle*> idle_;                     // the last idle one last
    std::deque<std::unique_ptr<Incoming>> queue_; // while none is idle
};

// The request reader: one thread and an epoll set over every connection
// still sending its request. Only a complete request takes a worker.
class Reader {
public:
    bool start()
    {
        if (!poller_.valid() || !wake_.valid() || !poller_.add(wake_, wake_token))
            return false;
        return thread_start([this] { run(); });
    }
    // A new connection (on the listener's thread). A request that came
    // with its connection goes to a worker at once; the rest are read here
    // as they arrive.
    void take(std::unique_ptr<Incoming> in)
    {
        Progress p = read_request(*in);
        if (p != Progress::Waiting) {
            conclude(std::move(in), p);
            return;
        }
        {
            std::lock_guard<std::mutex> g(m_);
            incoming_.push_back(std::move(in));
        }
        wake_.signal();
    }
    Workers workers;

    // A request that asked to be answered later: it waits here, costing a
    // descriptor and no worker, and goes to a worker again when its time
    // has come and one is free. Past later_max waiting at once the oldest
    // is closed.
    void run_later(std::unique_ptr<Incoming> in)
    {
        const uint64_t due = tick_ms() + static_cast<uint64_t>(std::exchange(in->conn.delay_ms, 0));
        {
            std::lock_guard<std::mutex> g(m_);
            later_.emplace(due, std::move(in));
            if (later_.size() <= later_max)
                in = nullptr;
            else
                in = take_later(later_.begin());
        }
        if (in)
            finish(*in);
        wake_.signal();
    }

    // An answer that its socket did not take whole by the end of its
    // request (on the worker's thread): sent from here as the client makes
    // room, then ended as linger ends it. A client that takes nothing for
    // the send limit, or fails, is closed; past sending_max at once the
    // oldest goes. The worker is free meanwhile.
    void send_rest(Socket sock, WebAnswer answer, bool read_whole)
    {
        switch (answer.send_some(sock, true)) {
        case WebAnswer::Sent::all:
            linger(std::move(sock), read_whole);
            --connections;
            return;
        case WebAnswer::Sent::failed: --connections; return;
        case WebAnswer::Sent::some: break;
        }
        const uint64_t token = ++last_token_;
        std::lock_guard<std::mutex> g(sending_m_);
        while (sending_.size() >= sending_max)
            end_sending(sending_.begin());
        auto [it, added] =
            sending_.emplace(token, Sending{std::move(sock), std::move(answer), read_whole, tick_ms()});
        if (added && !poller_.add_for_output(it->second.sock, token))
            end_sending(it);
    }

    // The end of an answered (or refused) connection. Only the sending side
    // is shut down: the peer gets a FIN after the last byte. What the peer
    // still sends (the rest of a body, bytes after the request) is read and
    // thrown away by the reader until the peer closes too, linger_ms pass or
    // linger_drain_max bytes came; only then is the socket closed. Closing
    // with unread input, or shutting the reading side down, would make the
    // system answer with a reset, and a reset throws away the part of the
    // answer the peer has not read yet.
    //
    // The wait also ends once the request was read whole, nothing more came
    // and the peer has acknowledged every byte of the answer and its FIN
    // (the reader's sweeps look for that; it is never there as the FIN
    // leaves): the peer then holds the whole answer and its end, which a
    // reset for a byte it sends later cannot take away (it reads them
    // before the reset).
    void linger(Socket sock, bool read_whole)
    {
        if (!sock)
            return;
        tcp_shutdown_send(sock);
        // Even the peer's close is looked for by a sweep: the peer is
        // seldom done this soon, and a look now would cost most answers a
        // system call more.
        const uint64_t now_ms = tick_ms();
        Closing c{std::move(sock), now_ms + linger_ms, now_ms + linger_first_check_ms, linger_first_check_ms, 0,
                  read_whole};
        bool first = false;
        {
            std::lock_guard<std::mutex> g(closing_m_);
            if (closing_new_.size() >= closing_new_max)
                return; // far more than come between two sweeps: closed now
            first = closing_new_.empty() && closing_count_.load() == 0;
            closing_new_.push_back(std::move(c));
        }
        if (first)
            wake_.signal(); // the reader may be waiting for long: it sweeps from now on
    }

private:
    static constexpr uint64_t wake_token = 0;

    // A connection whose answer is complete, waiting for the peer's close.
    struct Closing {
        Socket sock;
        uint64_t deadline = 0;
        uint64_t next_check = 0;
        uint64_t interval = 0; // until the next look; doubles after each
        std::size_t drained = 0;
        bool read_whole = false;
    };

    // A connection whose answer is still being sent.
    struct Sending {
        Socket sock;
        WebAnswer answer;
        bool read_whole = false;
        uint64_t progress = 0; // when the client last took a piece
    };
    using SendingMap = std::map<uint64_t, Sending>;

    // Under sending_m_: gives the connection up unsent (its socket closes).
    void end_sending(SendingMap::iterator it)
    {
        poller_.remove(it->second.sock);
        sending_.erase(it);
        --connections;
    }

    // Room on a connection whose answer is being sent: more of it goes.
    // False when the token is not one of them.
    bool send_more(uint64_t token)
    {
        std::unique_lock<std::mutex> g(sending_m_);
        auto it = sending_.find(token);
        if (it == sending_.end())
            return false;
        Sending& s = it->second;
        switch (s.answer.send_some(s.sock, true)) {
        case WebAnswer::Sent::some: s.progress = tick_ms(); return true;
        case WebAnswer::Sent::failed: end_sending(it); return true;
        case WebAnswer::Sent::all: break;
        }
        poller_.remove(s.sock);
        Socket sock = std::move(s.sock);
        const bool read_whole = s.read_whole;
        sending_.erase(it);
        g.unlock();
        linger(std::move(sock), read_whole);
        --connections;
        return true;
    }

    // Gives up the answers whose client took nothing for the send limit.
    void drop_stalled_answers(uint64_t now_ms)
    {
        const auto limit = static_cast<uint64_t>(std::max(0, send_timeout_ms.load()));
        std::lock_guard<std::mutex> g(sending_m_);
        for (auto it = sending_.begin(); it != sending_.end();) {
            auto next = std::next(it);
            if (now_ms >= it->second.progress + limit)
                end_sending(it);
            it = next;
        }
    }

    // Reads and drops what the peer sent. False once it closed or failed, or
    // sent more than linger_drain_max in all.
    static bool still_open(Closing& c)
    {
        std::array<uint8_t, recv_piece> buf{};
        for (;;) {
            const int n = tcp_recv(c.sock, buf, 0);
            if (n == net_none)
                return true;
            if (n < 0)
                return false;
            c.drained += static_cast<std::size_t>(n);
            if (c.drained > linger_drain_max)
                return false;
        }
    }

    // Whether the connection must still wait for its peer: it is open, and
    // the request was not read whole, more came, or the peer has not yet
    // acknowledged every byte of the answer and its FIN.
    static bool still_waiting(Closing& c)
    {
        if (!still_open(c))
            return false;
        return !c.read_whole || c.drained != 0 || tcp_unacked(c.sock) != 0;
    }

    // Looks at the connections that wait for their peer, each when its time
    // has come (soon after its answer ended, then less and less often), and
    // closes those that need not wait any more or waited linger_ms; past
    // closing_max the oldest go. No connection is watched on its own, so a
    // stream of answers costs the reader a look now and then, not a wake-up
    // each.
    void sweep_closing(uint64_t now_ms)
    {
        if (now_ms < next_sweep_ && closing_count_.load() != 0)
            return;
        std::vector<Closing> fresh;
        {
            std::lock_guard<std::mutex> g(closing_m_);
            fresh.swap(closing_new_);
        }
        for (Closing& c : fresh)
            closing_.push_back(std::move(c));
        std::erase_if(closing_, [now_ms](Closing& c) {
            if (now_ms >= c.deadline)
                return true;
            if (now_ms < c.next_check)
                return false;
            const std::size_t drained = c.drained;
            const bool waiting = still_waiting(c);
            // A peer still sending is drained at the sweeps' pace.
            c.interval = c.drained != drained ? linger_first_check_ms
                                              : std::min<uint64_t>(c.interval * 2, linger_check_max_ms);
            c.next_check = now_ms + c.interval;
            return !waiting;
        });
        while (closing_.size() > closing_max)
            closing_.pop_front();
        closing_count_ = closing_.size();
        next_sweep_ = now_ms + linger_sweep_ms;
    }

    // How long the reader may wait before its next sweep (at most max_ms).
    int sweep_wait(int max_ms)
    {
        if (closing_count_.load() == 0) {
            std::lock_guard<std::mutex> g(closing_m_);
            if (closing_new_.empty())
                return max_ms;
        }
        const uint64_t now_ms = tick_ms();
        return now_ms >= next_sweep_ ? 0 : static_cast<int>(std::min<uint64_t>(next_sweep_ - now_ms, max_ms));
    }

    void run()
    {
        if (ntasks > 0)
            set_current_line(0);
        std::array<uint64_t, 64> ready{};
        for (;;) {
            int n = poller_.wait(ready, sweep_wait(run_due()));
            for (int i = 0; i < n; ++i) {
                uint64_t token = ready[static_cast<std::size_t>(i)];
                if (token == wake_token) {
                    wake_.clear();
                    adopt();
                } else {
                    read_from(token);
                }
            }
            drop_late();
        }
    }

    using ReadingMap = std::map<uint64_t, std::unique_ptr<Incoming>>;
    using LaterMap = std::multimap<uint64_t, std::unique_ptr<Incoming>>;

    // Under m_: takes one waiting request out.
    std::unique_ptr<Incoming> take_later(LaterMap::iterator it)
    {
        std::unique_ptr<Incoming> in = std::move(it->second);
        later_.erase(it);
        return in;
    }

    // The requests whose time has come go to the workers, as many as are
    // free but never more than half of them at once (the rest wait a little
    // longer); the wait until the next one is due (at most idle_check_ms).
    int run_due()
    {
        std::vector<std::unique_ptr<Incoming>> due;
        int wait_ms = idle_check_ms;
        {
            std::lock_guard<std::mutex> g(m_);
            const uint64_t now_ms = tick_ms();
            const int workers_max = std::max(1, net_def.net_wwwthreads - 1);
            const int room = std::min(workers_max - serving.load(), std::max(1, workers_max / 2) - reruns.load());
            while (!later_.empty() && later_.begin()->first <= now_ms && static_cast<int>(due.size()) < room) {
                due.push_back(take_later(later_.begin()));
                due.back()->rerun = true;
                ++reruns;
            }
            if (!later_.empty())
                wait_ms = later_.begin()->first <= now_ms
                              ? busy_retry_ms
                              : static_cast<int>(std::min<uint64_t>(later_.begin()->first - now_ms, idle_check_ms));
        }
        for (auto& in : due)
            hand_on(std::move(in));
        return wait_ms;
    }

    // Connections handed in by the listener join the set; past the cap the
    // oldest are dropped.
    void adopt()
    {
        std::vector<std::unique_ptr<Incoming>> fresh;
        {
            std::lock_guard<std::mutex> g(m_);
            fresh.swap(incoming_);
        }
        for (auto& in : fresh) {
            const uint64_t token = ++last_token_;
            if (!poller_.add(in->conn.socket, token)) {
                finish(*in);
                continue;
            }
            reading_.emplace(token, std::move(in));
        }
        while (reading_.size() > reading_max)
            finish(*release(reading_.begin()));
    }

    // Takes a connection out of the reading set.
    std::unique_ptr<Incoming> release(ReadingMap::iterator it)
    {
        std::unique_ptr<Incoming> in = std::move(it->second);
        poller_.remove(in->conn.socket);
        reading_.erase(it);
        return in;
    }

    // What arrived on one connection in the set.
    void read_from(uint64_t token)
    {
        auto it = reading_.find(token);
        if (it == reading_.end()) {
            send_more(token);
            return;
        }
        Progress p = read_request(*it->second);
        if (p != Progress::Waiting)
            conclude(release(it), p);
    }

    // A complete request goes to a worker, a refused one is answered here,
    // a closed one ends (no answer).
    void conclude(std::unique_ptr<Incoming> in, Progress p)
    {
        switch (p) {
        case Progress::Complete: hand_on(std::move(in)); break;
        case Progress::Refused: refuse(*in, in->parser.status(), in->parser.detail()); break;
        case Progress::Unreadable: refuse(*in, 400, "Line Too Long"); break;
        case Progress::Waiting:
        case Progress::Closed: finish(*in); break;
        }
    }

    // At most net_wwwthreads - 1 requests are served at once; one more is
    // closed unanswered. A page file is answered here, the rest by a worker.
    void hand_on(std::unique_ptr<Incoming> in)
    {
        if (++serving >= net_def.net_wwwthreads) {
            --serving;
            rerun_done(*in);
            finish(*in);
            return;
        }
        if (file_request(*in))
            serve_file(*in);
        else
            workers.push(std::move(in));
    }

    // Requests not complete within the request limit are answered 400, and
    // answers no client takes are given up. Both looks go over every
    // connection, so they run at most every late_check_ms, not after every
    // wake of the reader (with many slow clients connected there are many).
    void drop_late()
    {
        const uint64_t now_ms = tick_ms();
        sweep_closing(now_ms);
        if (now_ms < next_late_check_)
            return;
        next_late_check_ = now_ms + late_check_ms;
        drop_stalled_answers(now_ms);
        for (auto it = reading_.begin(); it != reading_.end();) {
            auto next = std::next(it);
            if (now_ms >= it->second->deadline)
                refuse(*release(it), 400, "Timeout");
            it = next;
        }
    }

    Poller poller_;
    WakeEvent wake_;
    std::mutex m_;
    std::vector<std::unique_ptr<Incoming>> incoming_;
    ReadingMap reading_;                                    // by token: oldest first
    LaterMap later_;                                        // by due time, under m_
    uint64_t next_late_check_ = 0;                          // of drop_late
    std::atomic<uint64_t> last_token_{0};                   // of reading and sending connections
    std::mutex closing_m_;
    std::vector<Closing> closing_new_;                      // handed in since the last sweep, under closing_m_
    std::deque<Closing> closing_;                           // the reader's: oldest first
    std::atomic<std::size_t> closing_count_{0};             // closing_.size() after the last sweep
    uint64_t next_sweep_ = 0;
    std::mutex sending_m_;
    SendingMap sending_; // by token: oldest first
};

// The reader and the workers, started with the first connection. Their
// threads run for the life of the process, so the record is never
// destroyed (not even at exit, while they may still wait on it).
Reader& reader()
{
    static Reader* r = [] {
        Reader* instance = std::make_unique<Reader>().release();
        if (!instance->start())
            fatal_error(ERR_NETWORK, "Can't start the web request reader");
        instance->workers.start(std::max(1, net_def.net_wwwthreads - 1));
        return instance;
    }();
    return *r;
}

void close_socket(Socket& sock, bool read_whole)
{
    reader().linger(std::move(sock), read_whole);
}

void send_rest(Socket sock, WebAnswer answer, bool read_whole)
{
    reader().send_rest(std::move(sock), std::move(answer), read_whole);
}

void run_later(std::unique_ptr<Incoming> in)
{
    reader().run_later(std::move(in));
}

void listener_body()
{
    if (ntasks > 0)
        set_current_line(0);
    listener_run(listener, www_accept_connection);
}

} // namespace

// ---- public ----

int www_read_record(WWWCONN* conn, const BDATA* area, int32_t n, INDEX& rec)
{
    return conn != nullptr ? conn->index_reads.read(area, n, rec) : idx_read(area, n, rec);
}

int www_read_text(WWWCONN* conn, const BDATA* area, const INDEX& rec, std::string& text)
{
    return conn != nullptr ? conn->index_reads.read_text(area, rec, text) : idx_read_text(area, rec, text);
}

void www_accept_connection(Socket sock, uint32_t peer)
{
    auto in = std::make_unique<Incoming>();
    in->conn.serial = ++conn_serial;
    in->conn.socket = std::move(sock);
    in->conn.peer_addr = peer;
    in->deadline = tick_ms() + static_cast<uint64_t>(request_timeout_ms.load());
    count_open();
    reader().take(std::move(in));
}

void www_start_listener()
{
    listener = listener_open(net_def.net_wwwaddress, net_def.net_wwwport, "net_wwwport");
    listen_port = tcp_local_port(listener);
    tcp_defer_accept(listener, defer_accept_s);
    conn_serial = 0;
    reader();
    if (www_watchdog && !thread_start(www_watchdog))
        error_notice(ERR_NETWORK, "Can't start the web watchdog");
    for (int i = 0; i < accept_threads; ++i)
        if (!thread_start(listener_body))
            fatal_error(ERR_NETWORK, "Can't start the web listener");
}

uint16_t www_listen_port()
{
    return listen_port;
}

int www_connections_now()
{
    return connections.load();
}

int www_connections_peak()
{
    return connections_max.load();
}

int www_requests_served_now()
{
    return serving.load();
}

std::string www_status_text()
{
    return str_format("WWW%4d(%4d)", connections.load(), connections_max.load());
}

int www_get(const Socket& sock, WWWCONN& conn)
{
    std::string path(drop_slash(conn.path));
    if (!path.empty() && path.front() == '~')
        return home_redirect(sock, path);
    if (bbs_path(path)) {
        auto at = path.find("&session=");
        if (at != std::string::npos)
            return session_route(sock, conn, path, at);
        if (refused_while_closing(sock))
            return 1;
        if (!conn.auth_basic) {
            send_unauthorized(sock);
            return 1;
        }
        conn.path = path.substr(net_def.net_wwwbin.size());
        conn.session = 0;
        return 0;
    }
    return send_static(sock, path);
}

int www_post(const Socket& sock, WWWCONN& conn)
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
    conn.bodyfile.clear();
    if (!have) {
        close_socket(conn.socket, true);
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

int www_send(const Socket& sock, std::string_view bytes)
{
    if (!sock)
        return 1;
    if (bytes.empty())
        return 0;
    if (WWWCONN* conn = answer_of(sock)) {
        conn->answer.add(bytes);
        return push_answer(*conn);
    }
    bool ok = tcp_send_all(
        sock, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
        send_timeout_ms.load());
    return ok ? 0 : 1;
}

int www_send_file(const Socket& sock, FileHandle file, int64_t size)
{
    if (!sock)
        return 1;
    if (WWWCONN* conn = answer_of(sock)) {
        conn->answer.add(std::move(file), size);
        return 0;
    }
    std::array<char, file_piece> buf{};
    while (size > 0) {
        const std::size_t got =
            fd_read_some(file.get(), buf.data(), static_cast<std::size_t>(std::min<int64_t>(size, file_piece)));
        if (got == 0 || www_send(sock, std::string_view(buf.data(), got)) != 0)
            return 1;
        size -= static_cast<int64_t>(got);
    }
    return 0;
}

void www_end_answer(const Socket& sock)
{
    if (sock && answer_of(sock) == nullptr)
        tcp_shutdown_send(sock);
}

std::string www_error_page(int status, std::string_view detail)
{
    std::string_view reason = www_reason(status);
    // A detail in the site's own words (Shift-JIS) names its character set.
    const bool sjis = std::any_of(detail.begin(), detail.end(), [](char c) { return (c & 0x80) != 0; });
    return str_format("HTTP/%s %d %s\r\nContent-Type: text/html%s\r\n", http_version, status, reason,
                      sjis ? "; charset=Shift_JIS" : "") +
           referrer_policy +
           str_format("\r\n<html><body><h1>HTTP/%s %d %s</h1>\r\n<pre>", http_version, status, reason) +
           html_escaped(detail) + "</pre>\r\n</body></html>";
}

void www_error(const Socket& sock, int status, std::string_view detail)
{
    www_send(sock, www_error_page(status, detail));
}

bool www_hidden_path(std::string_view rel)
{
    return hidden_path(rel);
}

int www_redirect(const Socket& sock, std::string_view url)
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

int www_sendfile(const Socket& sock, std::string_view name)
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

std::string_view www_http_date_now()
{
    // The text changes once a second: each thread keeps its own.
    thread_local int64_t shown = -1;
    thread_local std::string text;
    const int64_t now = std::time(nullptr);
    if (now != shown) {
        text = www_http_date(now);
        shown = now;
    }
    return text;
}

WWWCONN* www_current_conn()
{
    return current_conn;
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
