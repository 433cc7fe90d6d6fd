// The host's own HTTP/1.0 server: the listener, a request reader that
// waits on every connection still sending its request or still taking its
// answer (one thread, epoll) and looks at the connections waiting for their
// peer's close in sweeps, a fixed pool of workers that serve complete
// requests and leave what the client did not take yet to the reader, one
// request per connection, static files from the document root, the
// home-page redirect of a user, the status and error pages, and the hand-off
// of BBS requests (paths under the BBS prefix) to the web sessions.
#pragma once

#include "core/files/index_reads.h"
#include "core/web/web_answer.h"
#include "platform/file_io.h"
#include "platform/socket.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kavo {

// What a request that is answered later keeps until it runs again (a login
// guess that holds its ID); it is let go with the connection.
struct WwwHeld {
    virtual ~WwwHeld() = default;
};

// One connection and its request. The connection thread owns it.
struct WWWCONN {
    int serial = 0;                 // connection serial, from 1
    Socket socket;                  // the accepted socket, owned by the connection
    std::string peer;               // peer address "%d.%d.%d.%d" (made when a worker takes the request)
    uint32_t peer_addr = 0;         // the same, host byte order
    int method = 0;                 // 0 not known, 1 GET, 2 POST, 3 HEAD
    int session = -1;               // -1 not a BBS request, 0 new session, else the URL's number
    long content_length = 0;        // Content-length of a post
    long body_read = 0;             // post body bytes received
    std::string bodyfile;           // path of the post body file, a name of its own ("" none)
    std::string request;            // request line and header lines as received (at most 2047 bytes)
    std::string path;               // the request path; after routing of a BBS request: the
                                    // area path and verb ("/board?cmd=read,i,3")
    std::string auth_user;          // login ID (Basic authorization or login form), at most 9 bytes
    std::string auth_password;      // password, at most 9 bytes
    int auth_basic = 0;             // 1 when the request carried Basic credentials
    std::string session_key;        // the five key characters of the URL
    std::string session_string;     // "&session=%ld&r=%c%c%c%c%c" for links of this answer
    std::string host;               // Host header (at most 254), else net_wwwdomain
    int in_session = 0;             // 1 once bound to a web line
    IndexReads index_reads;         // article records the page has read
    WebAnswer answer;               // what the socket has not taken yet
    int delay_ms = 0;               // > 0: answer later, run the request again after this long
    std::unique_ptr<WwwHeld> held;  // what the request keeps until it runs again
};

// Item n's index record for the page being made: through the connection's
// IndexReads (each index file read once for the request), or idx_read when
// there is no connection. 0 read, 1 not there (as idx_read).
int www_read_record(WWWCONN* conn, const BDATA* area, int32_t n, INDEX& rec);
// The text of rec the same way: from the index file the page already read
// its records from, else as idx_read_text reads it.
int www_read_text(WWWCONN* conn, const BDATA* area, const INDEX& rec, std::string& text);

// ---- hooks filled by the layers above ----

// Runs a BBS request (WWWCONN.session 0: a new session with the credentials
// in auth_user/auth_password; above 0: the session named by number and
// session_key). It answers on conn.socket (a logout shuts the connection
// down through its web line; the connection still closes it). A request
// that must be answered later (a login guess slowed down) answers nothing
// and sets conn.delay_ms: it is run again, with what it put in conn.held,
// once that time has passed, and holds no worker meanwhile. Without the hook, BBS
// requests are answered 503.
extern int (*www_bbs_request)(WWWCONN& conn);

// The home-page URL (USER.url) of the user with this ID: true and url set
// when such a user exists. Without it, every home-page path is 404.
extern bool (*www_home_url)(std::string_view id, std::string& url);

// The web-session watchdog, started as a thread by the listener when set.
extern void (*www_watchdog)();

// ---- the server ----

// Opens the listening socket on net_wwwaddress ("-" any) and net_wwwport and
// starts the listener thread. Failures end the host (error 46).
void www_start_listener();

// Port the listener is bound to (0 before it runs).
uint16_t www_listen_port();

// Takes over one accepted connection: counts it and hands it to the request
// reader (which also sends what an answer's socket did not take at once,
// for up to the send limit without progress) (started with the first connection, with net_wwwthreads - 1
// workers); in single-user state it is closed at once. The reader keeps up
// to 512 connections that are still sending, dropping the oldest past that
// and answering 400 "Timeout" past the request limit; a complete request
// goes to a worker unless net_wwwthreads - 1 requests are already being
// served, when it is closed unanswered. Used by the listener and by tests.
void www_accept_connection(Socket sock, uint32_t peer);

// Connections open now (reading or served) and their peak since start-up;
// requests being served now. Atomic counters: the status screen draws them.
int www_connections_now();
int www_connections_peak();
int www_requests_served_now();
// "WWW%4d(%4d)" with both: the web field of the console's summary row.
std::string www_status_text();

// Routing of a GET and a POST: 0 done, or a BBS request prepared
// (conn.session >= 0); 1 answered with an error or nothing more to do.
int www_get(const Socket& sock, WWWCONN& conn);
int www_post(const Socket& sock, WWWCONN& conn);

// ---- answers ----

// Reason phrase of a status ("Unknown Error" for a code not in the table).
std::string_view www_reason(int status);
// Sends all bytes: 0, or 1 when a send failed or timed out. On the socket
// of the request this thread serves, the bytes join its answer, which the
// request reader sends as the client takes it (no worker waits for room).
int www_send(const Socket& sock, std::string_view bytes);
// The same for size bytes of an open file from its current position.
int www_send_file(const Socket& sock, FileHandle file, int64_t size);
// The end of the answer on sock: on the request's own socket it comes
// once everything before it is sent; on another, the sending side is shut
// down now.
void www_end_answer(const Socket& sock);
// An error page with the status, its reason and the detail (HTML-escaped).
void www_error(const Socket& sock, int status, std::string_view detail);
// The bytes of that page (header and body).
std::string www_error_page(int status, std::string_view detail);
// True when a component of the relative path is hidden (a name that starts
// with '.', other than "." itself): never served.
bool www_hidden_path(std::string_view rel);
// A 302 answer to url (control bytes in url are left out).
int www_redirect(const Socket& sock, std::string_view url);
// Sends the file name from the template directory as it is (no status line
// or header). 0 sent; 1 missing (error 4 reported) or a send failed.
int www_sendfile(const Socket& sock, std::string_view name);
// The template directory: net_wwwroot + net_wwwbin + "/".
std::string www_template_dir();
// The date of the Date headers for a time (UTC): "%s, %d %s %d %02d:%02d:%02d
// GMT" with weekday, day, month, year, hours, minutes and seconds, e.g.
// "Thu, 1 Jan 1970 00:00:00 GMT".
std::string www_http_date(int64_t unix_time);
// The same for the current time (valid on this thread until its next call).
std::string_view www_http_date_now();

// The connection whose request runs on this thread (nullptr outside one).
WWWCONN* www_current_conn();

// Time limits: the whole request must arrive within the request limit
// (60 s); an answer may wait for room up to the send limit (60 s) between
// two pieces the client takes. Tests
// shorten them; each setter returns the previous value.
int www_set_request_timeout_ms(int ms);
int www_set_send_timeout_ms(int ms);
int www_send_timeout_ms();

} // namespace kavo
