// The web server in this process on a loopback port, driven with raw
// sockets (and curl): static files and their root, status pages, request
// limits, the hand-off of BBS requests, home-page redirects, connection
// limits, and a web line that closes the request's socket.
#include "core/web/http_server.h"

#include "core/base/config.h"
#include "core/base/fault_points.h"
#include "core/base/task.h"
#include "core/files/paths.h"
#include "core/term/line_driver.h"
#include "core/text/base64.h"
#include "core/web/web_line.h"
#include "platform/socket.h"
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace kavo;
namespace fs = std::filesystem;

namespace {

// What the BBS hand-off saw.
struct Seen {
    int calls = 0;
    int session = -2;
    std::string path, key, user, password, host, body;
    bool body_file_existed = false;
};
std::mutex seen_m;
Seen seen;

int record_request(WWWCONN& conn)
{
    std::lock_guard<std::mutex> g(seen_m);
    ++seen.calls;
    seen.session = conn.session;
    seen.path = conn.path;
    seen.key = conn.session_key;
    seen.user = conn.auth_user;
    seen.password = conn.auth_password;
    seen.host = conn.host;
    seen.body_file_existed = !conn.bodyfile.empty() && fs::exists(conn.bodyfile);
    if (seen.body_file_existed) {
        std::ifstream in(conn.bodyfile, std::ios::binary);
        seen.body.assign(std::istreambuf_iterator<char>(in), {});
    }
    www_send(conn.socket, "HTTP/1.0 200 OK\r\n\r\nsession page");
    return 0;
}

bool home_of(std::string_view id, std::string& url)
{
    if (id == "alice") {
        url = "www.example.jp/~alice/";
        return true;
    }
    if (id == "bob") {
        url.clear(); // a user without a home page
        return true;
    }
    return false;
}

// A logout: the request's page goes out through a web line, which then
// closes the connection itself.
TASK* logout_line = nullptr;
int closed_socket_seen = 0;
int logout_request(WWWCONN& conn)
{
    TASK* saved = cur_task;
    cur_task = logout_line;
    logout_line->request_socket = &conn.socket;
    for (char c : std::string_view("HTTP/1.0 200 OK\r\n\r\nbye"))
        web_putc(static_cast<unsigned char>(c));
    web_close();
    // The line let go of the socket; the connection still owns it.
    closed_socket_seen = www_current_conn() == &conn && conn.socket.valid() ? -1 : 99;
    cur_task = saved;
    return 0;
}

class WebServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string templ = (fs::temp_directory_path() / "kavo_www_XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        dir_ = templ;
        old_cwd_ = fs::current_path();
        fs::current_path(dir_);
        fs::create_directories("errors");
        fs::create_directories("www/bbs");
        fs::create_directories("www/sub/deeper");
        fs::create_directories("www/empty");
        fs::create_directories("www/.git");
        fs::create_directories("outside");
        fs::create_directories("tmp");
        put("www/index.html", "<html>home</html>");
        put("www/sub/page.htm", "sub page");
        put("www/sub/deeper/index.htm", "deeper index");
        put("www/pic.gif", "GIF89a");
        put("www/PIC.GIF", "GIF89a upper");
        put("www/notes.txt", "plain text");
        put("www/noext", "no extension");
        put("www/.htpasswd", "hidden-content");
        put("www/.git/config", "hidden-content");
        put("www/%2e%2e", "literal name");
        put("www/bbs/UNAUTH.HTM", "<html>unauthorized</html>");
        put("outside/secret.txt", "outside-content");
        fs::create_directory_symlink(dir_ + "/outside", "www/linkdir");
        fs::create_symlink(dir_ + "/outside/secret.txt", "www/linkfile.txt");
        fs::create_symlink(dir_ + "/www/notes.txt", "www/inside.txt");

        saved_net_ = net_def;
        saved_sys_ = sys_def;
        saved_temp_ = temp_dir;
        saved_private_ = temp_private_dir;
        net_def.net_wwwroot = dir_ + "/www/";
        net_def.net_wwwbin = "bbs";
        net_def.net_wwwname = "KAVO";
        net_def.net_wwwdomain = "dom.example";
        net_def.net_wwwthreads = 8;
        net_def.net_wwwdefault = {"index.html", "index.htm"};
        net_def.net_wwwtype = {{"html,htm", "text/html;charset=Shift_JIS"}, {"gif", "image/gif"},
                               {"txt", "text/plain"}};
        sys_def.edit_size = 1000;
        temp_dir = dir_ + "/tmp";
        temp_private_dir.clear();
        ASSERT_EQ(temp_dir_init(), 0);

        www_bbs_request = record_request;
        www_home_url = home_of;
        {
            std::lock_guard<std::mutex> g(seen_m);
            seen = Seen{};
        }
        saved_request_timeout_ = www_set_request_timeout_ms(3000);
        saved_send_timeout_ = www_set_send_timeout_ms(60000);
        lfd_ = tcp_listen("127.0.0.1", 0);
        ASSERT_TRUE(lfd_.valid());
        port_ = tcp_local_port(lfd_);
    }

    void TearDown() override
    {
        wait_idle();
        lfd_.close();
        www_set_request_timeout_ms(saved_request_timeout_);
        www_set_send_timeout_ms(saved_send_timeout_);
        www_bbs_request = nullptr;
        www_home_url = nullptr;
        net_def = saved_net_;
        sys_def = saved_sys_;
        temp_dir = saved_temp_;
        temp_private_dir = saved_private_;
        fs::current_path(old_cwd_);
        fs::remove_all(dir_);
    }

    static void put(const std::string& path, std::string_view text)
    {
        std::ofstream(path, std::ios::binary) << text;
    }

    static void wait_idle()
    {
        for (int i = 0; i < 500 && www_connections_now() != 0; ++i)
            sleep_ms(10);
        EXPECT_EQ(www_connections_now(), 0);
    }

    // Connects a client and hands the server side to the web server.
    Socket connect_client()
    {
        Socket client = tcp_connect("127.0.0.1", port_, 2000);
        EXPECT_TRUE(client.valid());
        Ipv4 peer = 0;
        Socket server = tcp_accept(lfd_, &peer, 2000);
        EXPECT_TRUE(server.valid());
        www_accept_connection(std::move(server), peer);
        return client;
    }

    static std::string read_all(const Socket& client)
    {
        std::string out;
        std::array<uint8_t, 4096> buf{};
        for (;;) {
            int n = tcp_recv(client, buf, 10000);
            if (n <= 0)
                break;
            out.append(reinterpret_cast<char*>(buf.data()), static_cast<std::size_t>(n));
        }
        return out;
    }

    static bool send_text(const Socket& fd, std::string_view s)
    {
        return tcp_send_all(fd, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size()),
                            2000);
    }

    // Connects a client whose bytes are already there when the web server
    // takes the connection (as a browser's request usually is); half
    // closed after them when close_after.
    Socket connect_sending(std::string_view bytes, bool close_after)
    {
        Socket client = tcp_connect("127.0.0.1", port_, 2000);
        EXPECT_TRUE(client.valid());
        send_text(client, bytes);
        if (close_after)
            tcp_shutdown_send(client);
        Ipv4 peer = 0;
        Socket server = tcp_accept(lfd_, &peer, 2000);
        EXPECT_TRUE(server.valid());
        www_accept_connection(std::move(server), peer);
        return client;
    }

    // One whole exchange: the request as given, the full answer.
    std::string exchange(std::string_view request)
    {
        Socket client = connect_client();
        send_text(client, request);
        std::string answer = read_all(client);
        return answer;
    }

    std::string get(std::string_view path)
    {
        return exchange("GET " + std::string(path) + " HTTP/1.0\r\nHost: test\r\n\r\n");
    }

    static std::string status_line(const std::string& answer)
    {
        return answer.substr(0, answer.find("\r\n"));
    }
    static std::string body_of(const std::string& answer)
    {
        auto at = answer.find("\r\n\r\n");
        return at == std::string::npos ? std::string() : answer.substr(at + 4);
    }

    std::string errors_text()
    {
        std::ifstream in(dir_ + "/errors/errors.txt", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string dir_;
    fs::path old_cwd_;
    NetDef saved_net_;
    SystemDef saved_sys_;
    std::string saved_temp_, saved_private_;
    int saved_request_timeout_ = 0;
    int saved_send_timeout_ = 0;
    Socket lfd_;
    uint16_t port_ = 0;
};

} // namespace

TEST_F(WebServer, StaticFilesWithTheirTypes)
{
    std::string a = get("/");
    EXPECT_EQ(status_line(a), "HTTP/1.0 200 OK");
    EXPECT_NE(a.find("\r\nContent-Length:17\r\n"), std::string::npos) << a;
    EXPECT_NE(a.find("\r\nContent-Type:text/html;charset=Shift_JIS\r\n"), std::string::npos);
    EXPECT_NE(a.find("\r\nReferrer-Policy: no-referrer\r\n"), std::string::npos);
    EXPECT_NE(a.find("\r\nDate:"), std::string::npos);
    EXPECT_NE(a.find(" GMT\r\n"), std::string::npos);
    EXPECT_EQ(body_of(a), "<html>home</html>");

    struct Case {
        const char* path;
        const char* type;
        const char* body;
    };
    for (const Case& c : {Case{"/pic.gif", "image/gif", "GIF89a"}, Case{"/PIC.GIF", "text/html", "GIF89a upper"},
                          Case{"/notes.txt", "text/plain", "plain text"}, Case{"/noext", "text/html", "no extension"},
                          Case{"/sub/deeper", "text/html;charset=Shift_JIS", "deeper index"},
                          Case{"/sub/deeper/", "text/html;charset=Shift_JIS", "deeper index"},
                          Case{"/SUB/Page.htm", "text/html;charset=Shift_JIS", "sub page"},
                          Case{"/inside.txt", "text/plain", "plain text"},
                          Case{"//notes.txt", "text/plain", "plain text"},
                          Case{"/%2e%2e", "text/html", "literal name"}}) {
        SCOPED_TRACE(c.path);
        std::string r = get(c.path);
        EXPECT_EQ(status_line(r), "HTTP/1.0 200 OK");
        EXPECT_NE(r.find(std::string("\r\nContent-Type:") + c.type + "\r\n"), std::string::npos) << r;
        EXPECT_EQ(body_of(r), c.body);
    }

    // The old simple request form gets the file too.
    EXPECT_EQ(body_of(exchange("GET /notes.txt\r\n")), "plain text");
}

TEST_F(WebServer, FilesStayInsideTheRoot)
{
    struct Case {
        std::string path;
        const char* status;
    };
    const std::vector<Case> cases = {
        {"/../outside/secret.txt", "HTTP/1.0 404 Not Found"},
        {"/sub/../../outside/secret.txt", "HTTP/1.0 404 Not Found"},
        {"/sub/..", "HTTP/1.0 404 Not Found"},
        {"/sub\\page.htm", "HTTP/1.0 404 Not Found"},
        {"/%2e%2e/outside/secret.txt", "HTTP/1.0 404 Not Found"},
        {"/" + dir_ + "/outside/secret.txt", "HTTP/1.0 404 Not Found"},
        {"/linkdir/secret.txt", "HTTP/1.0 404 Not Found"},
        {"/linkfile.txt", "HTTP/1.0 404 Not Found"},
        {"/missing.html", "HTTP/1.0 404 Not Found"},
        {"/empty/", "HTTP/1.0 404 Not Found"},
        {"/" + std::string(300, 'a'), "HTTP/1.0 404 Not Found"},
        {"/.htpasswd", "HTTP/1.0 403 Forbidden"},
        {"/.git/config", "HTTP/1.0 403 Forbidden"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string r = get(c.path);
        EXPECT_EQ(status_line(r), c.status);
        EXPECT_EQ(r.find("-content"), std::string::npos);
        EXPECT_NE(r.find("\r\nReferrer-Policy: no-referrer\r\n"), std::string::npos);
    }
    // A page of the default list that is itself a directory is refused.
    net_def.net_wwwdefault = {"deeper"};
    EXPECT_EQ(status_line(get("/sub/")), "HTTP/1.0 403 Forbidden");
    // No default page at all.
    net_def.net_wwwdefault.clear();
    EXPECT_EQ(status_line(get("/")), "HTTP/1.0 404 Not Found");
}

TEST_F(WebServer, ErrorPagesEscapeTheirDetail)
{
    std::string head = exchange("HEAD / HTTP/1.0\r\n\r\n");
    EXPECT_EQ(head, "HTTP/1.0 501 Not Implemented\r\nContent-Type: text/html\r\nReferrer-Policy: no-referrer\r\n\r\n"
                    "<html><body><h1>HTTP/1.0 501 Not Implemented</h1>\r\n<pre>coming soon</pre>\r\n</body></html>");
    std::string put_req = exchange("PUT /<script>&\" HTTP/1.0\r\n\r\n");
    EXPECT_EQ(status_line(put_req), "HTTP/1.0 501 Not Implemented");
    EXPECT_NE(put_req.find("<pre>PUT /&lt;script&gt;&amp;&quot; HTTP/1.0</pre>"), std::string::npos) << put_req;
    std::string missing = get("/<b>");
    EXPECT_NE(missing.find("<pre>&lt;b&gt;</pre>"), std::string::npos) << missing;
    // A detail in the site's Shift-JIS words names the character set.
    EXPECT_EQ(www_error_page(403, "\x83\x65\x83\x58\x83\x67<"),
              "HTTP/1.0 403 Forbidden\r\nContent-Type: text/html; charset=Shift_JIS\r\nReferrer-Policy: no-referrer\r\n"
              "\r\n<html><body><h1>HTTP/1.0 403 Forbidden</h1>\r\n<pre>\x83\x65\x83\x58\x83\x67&lt;</pre>\r\n</body></html>");

    EXPECT_EQ(www_reason(302), "Moved Temporarily");
    EXPECT_EQ(www_reason(418), "Unknown Error");
    EXPECT_EQ(www_http_date(0), "Thu, 1 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(www_http_date(951782400 + 86399), "Tue, 29 Feb 2000 23:59:59 GMT");
}

TEST_F(WebServer, RequestLimits)
{
    EXPECT_EQ(status_line(exchange("GET /" + std::string(3000, 'x') + " HTTP/1.0\r\n\r\n")),
              "HTTP/1.0 400 Bad Request");
    std::string big = exchange("POST /bbs HTTP/1.0\r\nContent-length: 1000\r\n\r\n");
    EXPECT_NE(big.find("<pre>Data too big</pre>"), std::string::npos) << big;
    EXPECT_NE(exchange("GET / HTTP/1.0\r\nAuthorization: Basic " + base64_encode("nocolon") + "\r\n\r\n")
                  .find("<pre>Illegal authorization</pre>"),
              std::string::npos);
    // A POST outside the BBS prefix.
    EXPECT_EQ(status_line(exchange("POST /index.html HTTP/1.0\r\nContent-length: 2\r\n\r\nab")),
              "HTTP/1.0 404 Not Found");
    // A peer that closes before the request is complete gets no answer.
    Socket client = connect_client();
    send_text(client, "GET / HTT");
    tcp_shutdown(client);
    EXPECT_EQ(read_all(client), "");
}

TEST_F(WebServer, RequestsThatComeWithTheirConnection)
{
    // Taken, read and answered (or not) at once, as those read later are.
    struct Case {
        const char* bytes;
        bool close_after;
        int threads;
        const char* answer_start; // "" for no answer
    };
    const std::string long_line = "GET /" + std::string(3000, 'x') + " HTTP/1.0\r\n\r\n";
    for (const Case& c : {Case{"GET /notes.txt HTTP/1.0\r\n\r\n", false, 64, "HTTP/1.0 200 OK"},
                          Case{long_line.c_str(), false, 64, "HTTP/1.0 400 Bad Request"},
                          Case{"GET / HTT", true, 64, ""},
                          Case{"GET /notes.txt HTTP/1.0\r\n\r\n", false, 1, ""}}) {
        SCOPED_TRACE(std::string(c.bytes).substr(0, 20));
        net_def.net_wwwthreads = c.threads;
        Socket client = connect_sending(c.bytes, c.close_after);
        std::string answer = read_all(client);
        EXPECT_EQ(answer.substr(0, std::string_view(c.answer_start).size()), c.answer_start);
        if (*c.answer_start == '\0') {
            EXPECT_EQ(answer, "");
        }
        client.close();
        wait_idle();
    }
    net_def.net_wwwthreads = 64;
    // A request followed by the client's half close is still answered.
    EXPECT_EQ(body_of(read_all(connect_sending("GET /pic.gif HTTP/1.0\r\n\r\n", true))), "GIF89a");
    std::lock_guard<std::mutex> g(seen_m);
    EXPECT_EQ(seen.calls, 0);
}

TEST_F(WebServer, SlowClientsTimeOutWithoutHoldingOthers)
{
    www_set_request_timeout_ms(400);
    Socket slow = connect_client();
    send_text(slow, "GET / HTTP/1.0\r\n"); // never finishes
    Socket lying = connect_client();
    send_text(lying, "POST /bbs HTTP/1.0\r\nContent-length: 50\r\n\r\nID=a");

    // Served meanwhile.
    EXPECT_EQ(body_of(get("/notes.txt")), "plain text");

    std::string a = read_all(slow);
    EXPECT_EQ(status_line(a), "HTTP/1.0 400 Bad Request");
    EXPECT_NE(a.find("<pre>Timeout</pre>"), std::string::npos);
    EXPECT_NE(read_all(lying).find("<pre>Timeout</pre>"), std::string::npos);
    slow.close();
    lying.close();
    std::lock_guard<std::mutex> g(seen_m);
    EXPECT_EQ(seen.calls, 0);
}

// A BBS request that holds its worker until the test lets it go.
std::atomic<int> held_requests{0};
std::atomic<bool> let_go{false};
int holding_request(WWWCONN& conn)
{
    ++held_requests;
    while (!let_go)
        sleep_ms(5);
    www_send(conn.socket, "HTTP/1.0 200 OK\r\n\r\nsession page");
    return 0;
}

TEST_F(WebServer, ConnectionLimit)
{
    // The limit counts requests being served: a connection still sending
    // (or silent) holds no worker.
    net_def.net_wwwthreads = 3; // two served at once
    www_bbs_request = holding_request;
    held_requests = 0;
    let_go = false;
    const std::string bbs = "GET /bbs/?cmd=x&session=5&r=ABCDE HTTP/1.0\r\n\r\n";
    Socket silent = connect_client();
    Socket a = connect_client();
    Socket b = connect_client();
    send_text(a, bbs);
    send_text(b, bbs);
    for (int i = 0; i < 500 && held_requests < 2; ++i)
        sleep_ms(10);
    ASSERT_EQ(held_requests, 2);
    EXPECT_EQ(www_requests_served_now(), 2);
    Socket c = connect_client();
    send_text(c, "GET /notes.txt HTTP/1.0\r\n\r\n");
    EXPECT_EQ(read_all(c), ""); // a third request: closed unanswered
    for (int i = 0; i < 500 && www_connections_now() != 3; ++i)
        sleep_ms(10);
    EXPECT_EQ(www_connections_now(), 3);
    EXPECT_GE(www_connections_peak(), 4);
    EXPECT_EQ(www_status_text().substr(0, 7), "WWW   3");
    let_go = true;
    EXPECT_EQ(body_of(read_all(a)), "session page");
    EXPECT_EQ(body_of(read_all(b)), "session page");
    send_text(silent, "GET /pic.gif HTTP/1.0\r\n\r\n");
    EXPECT_EQ(body_of(read_all(silent)), "GIF89a"); // served once it asked
    a.close();
    b.close();
    c.close();
    silent.close();
    wait_idle();
    EXPECT_EQ(body_of(get("/notes.txt")), "plain text"); // free again

    net_def.net_wwwthreads = 1;
    EXPECT_EQ(get("/notes.txt"), "");
}

// A worker held just after its answer went out whole.
std::atomic<bool> hold_answered{false};
std::atomic<bool> answered_held{false};
void hold_after_answer(std::string_view point)
{
    if (point != "web.answered" || !hold_answered)
        return;
    answered_held = true;
    while (hold_answered)
        sleep_ms(5);
}

TEST_F(WebServer, AClientWithItsWholeAnswerMayAskAgainAtOnce)
{
    // The client has the whole answer and its end while the worker that
    // answered is still on its way out: asking again at once it finds the
    // place free (a finished request no longer counts against the limit).
    net_def.net_wwwthreads = 2; // one served at once
    hold_answered = true;
    answered_held = false;
    fault_hook = hold_after_answer;
    Socket a = connect_client();
    send_text(a, "GET /bbs/?cmd=x&session=5&r=ABCDE HTTP/1.0\r\n\r\n");
    EXPECT_EQ(body_of(read_all(a)), "session page");
    for (int i = 0; i < 500 && !answered_held; ++i)
        sleep_ms(10);
    EXPECT_TRUE(answered_held);
    EXPECT_EQ(body_of(get("/notes.txt")), "plain text");
    hold_answered = false;
    fault_hook = nullptr;
}

TEST_F(WebServer, PageFilesAreAnsweredWhileEveryWorkerIsBusy)
{
    // More BBS requests than there are workers, all held: a page file is
    // still answered at once, by the thread that read its request.
    EXPECT_EQ(body_of(get("/notes.txt")), "plain text"); // the workers start, as many as the fixture sets
    net_def.net_wwwthreads = 1000;
    www_bbs_request = holding_request;
    held_requests = 0;
    let_go = false;
    std::vector<Socket> held;
    for (int i = 0; i < 100; ++i) {
        held.push_back(connect_client());
        send_text(held.back(), "GET /bbs/?cmd=x&session=5&r=ABCDE HTTP/1.0\r\n\r\n");
    }
    for (int i = 0; i < 500 && held_requests == 0; ++i)
        sleep_ms(10);
    ASSERT_GT(held_requests, 0);
    EXPECT_EQ(body_of(get("/notes.txt")), "plain text");
    EXPECT_LT(held_requests, 100); // the workers were all taken
    let_go = true;
    for (auto& h : held)
        EXPECT_EQ(body_of(read_all(h)), "session page");
}

TEST_F(WebServer, StalledClientsHoldNoWorker)
{
    // More half-sent requests than there are workers: every other browser
    // is still served at once, and a flood of broken requests loses none.
    std::vector<Socket> stalled;
    for (int i = 0; i < 40; ++i) {
        stalled.push_back(connect_client());
        send_text(stalled.back(), "GET /notes.txt HTTP/1.0\r\nHost: a");
    }
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(status_line(exchange("BREW /pot HTTP/1.0\r\n\r\n")), "HTTP/1.0 501 Not Implemented");
    EXPECT_EQ(body_of(get("/notes.txt")), "plain text");
    for (int i = 0; i < 500 && www_requests_served_now() != 0; ++i)
        sleep_ms(10); // the worker counts itself free just after the close
    EXPECT_EQ(www_requests_served_now(), 0);
    stalled.clear();
    wait_idle();
}

TEST_F(WebServer, ClientsThatDoNotReadTheirAnswerHoldNoWorker)
{
    // A file far larger than the sockets buffer, asked for by more clients
    // than there are workers, none of which reads: every worker is free at
    // once for the others. A client that reads later gets it whole; one
    // that takes nothing for the send limit is closed.
    std::string big(24 << 20, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>('a' + i % 26);
    put("www/big.bin", big);
    net_def.net_wwwthreads = 3; // two served at once
    std::vector<Socket> idle;
    for (int i = 0; i < 6; ++i) {
        idle.push_back(connect_client());
        send_text(idle.back(), "GET /big.bin HTTP/1.0\r\n\r\n");
        std::array<uint8_t, 16> first{};
        ASSERT_EQ(tcp_recv(idle.back(), first, 10000), static_cast<int>(first.size())) << i;
        for (int j = 0; j < 1000 && www_requests_served_now() != 0; ++j)
            sleep_ms(10);
        ASSERT_EQ(www_requests_served_now(), 0) << i;
    }
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(body_of(get("/notes.txt")), "plain text");
    std::string rest = read_all(idle.front());
    EXPECT_TRUE(rest.size() >= big.size() && rest.substr(rest.size() - big.size()) == big);
    www_set_send_timeout_ms(300);
    for (int i = 0; i < 1000 && www_connections_now() != 0; ++i)
        sleep_ms(10);
    EXPECT_EQ(www_connections_now(), 0);
    EXPECT_LT(read_all(idle.back()).size(), big.size());
}

// A request that asks to be answered later the first time it runs.
std::atomic<int> later_runs{0};
int later_request(WWWCONN& conn)
{
    ++later_runs;
    if (!conn.held) {
        conn.held = std::make_unique<WwwHeld>();
        conn.delay_ms = 2000;
        return 1;
    }
    www_send(conn.socket, "HTTP/1.0 200 OK\r\n\r\nanswered later");
    return 0;
}

TEST_F(WebServer, RequestsAnsweredLaterHoldNoWorker)
{
    // More of them than there are workers wait at once; another request is
    // served meanwhile, and each is answered once its time has come.
    net_def.net_wwwthreads = 3; // two served at once
    www_bbs_request = later_request;
    later_runs = 0;
    std::vector<Socket> waiting;
    for (int i = 0; i < 6; ++i) {
        waiting.push_back(connect_client());
        send_text(waiting.back(), "GET /bbs/?cmd=x&session=5&r=ABCDE HTTP/1.0\r\n\r\n");
        for (int j = 0; j < 1000 && later_runs < i + 1; ++j)
            sleep_ms(10);
    }
    EXPECT_EQ(body_of(get("/notes.txt")), "plain text");
    for (auto& w : waiting)
        EXPECT_EQ(body_of(read_all(w)), "answered later");
    EXPECT_EQ(later_runs, 12);
}

// Requests answered later whose second run waits until the test lets
// them go, counting how many run at once.
struct Reruns {
    std::mutex m;
    std::condition_variable cv;
    int parked = 0;
    int now = 0;
    int peak = 0;
    bool go = false;
};
Reruns reruns;

int blocking_rerun(WWWCONN& conn)
{
    std::unique_lock<std::mutex> g(reruns.m);
    if (!conn.held) {
        conn.held = std::make_unique<WwwHeld>();
        conn.delay_ms = 100;
        ++reruns.parked;
        reruns.cv.notify_all();
        return 1;
    }
    reruns.peak = std::max(reruns.peak, ++reruns.now);
    reruns.cv.notify_all();
    reruns.cv.wait_for(g, std::chrono::seconds(30), [] { return reruns.go; });
    --reruns.now;
    g.unlock();
    www_send(conn.socket, "HTTP/1.0 200 OK\r\n\r\nanswered later");
    return 0;
}

TEST_F(WebServer, AnswersDueTogetherLeaveWorkersToOtherCallers)
{
    net_def.net_wwwthreads = 5; // four served at once: two of them answers due
    www_bbs_request = blocking_rerun;
    std::vector<Socket> waiting;
    for (int i = 0; i < 6; ++i) {
        waiting.push_back(connect_client());
        send_text(waiting.back(), "GET /bbs/?cmd=x&session=5&r=ABCDE HTTP/1.0\r\n\r\n");
        std::unique_lock<std::mutex> g(reruns.m); // one at a time: each takes a worker first
        ASSERT_TRUE(reruns.cv.wait_for(g, std::chrono::seconds(20), [i] { return reruns.parked == i + 1; }));
    }
    {
        std::unique_lock<std::mutex> g(reruns.m);
        ASSERT_TRUE(reruns.cv.wait_for(g, std::chrono::seconds(20), [] { return reruns.now == 2; }));
    }
    // Two answers due run and four wait; other callers are served.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(body_of(get("/notes.txt")), "plain text") << i;
    {
        std::lock_guard<std::mutex> g(reruns.m);
        EXPECT_EQ(reruns.now, 2);
        reruns.go = true;
    }
    reruns.cv.notify_all();
    for (auto& w : waiting)
        EXPECT_EQ(body_of(read_all(w)), "answered later");
    EXPECT_EQ(reruns.peak, 2);
}

TEST_F(WebServer, BbsRequestsAreHandedOver)
{
    // No credentials: the Basic challenge and the UNAUTH page.
    std::string challenge = get("/bbs");
    EXPECT_EQ(challenge, "HTTP/1.0 401\r\nWWW-Authenticate: Basic realm=\"KAVO\"\r\nReferrer-Policy: no-referrer\r\n\r\n"
                         "<html>unauthorized</html>");
    {
        std::lock_guard<std::mutex> g(seen_m);
        EXPECT_EQ(seen.calls, 0);
    }

    // Basic credentials: a new session.
    std::string r = exchange("GET /BBS/?cmd=x HTTP/1.0\r\nAuthorization: Basic " + base64_encode("sysop:pw") +
                             "\r\n\r\n");
    EXPECT_EQ(body_of(r), "session page");
    {
        std::lock_guard<std::mutex> g(seen_m);
        EXPECT_EQ(seen.calls, 1);
        EXPECT_EQ(seen.session, 0);
        EXPECT_EQ(seen.user, "sysop");
        EXPECT_EQ(seen.password, "pw");
        EXPECT_EQ(seen.host, "dom.example"); // no Host header
    }

    // A session URL: number, key and the routed path.
    get("/bbs/main/board?cmd=read,i,3&session=42&r=AB+/9xyz");
    {
        std::lock_guard<std::mutex> g(seen_m);
        EXPECT_EQ(seen.calls, 2);
        EXPECT_EQ(seen.session, 42);
        EXPECT_EQ(seen.key, "AB+/9");
        EXPECT_EQ(seen.path, "/main/board?cmd=read,i,3");
        EXPECT_EQ(seen.host, "test");
    }

    // A number below 1 (or beyond 31 bits) is 404; a prefix followed by a
    // letter is a static path.
    EXPECT_EQ(status_line(get("/bbs/x&session=0&r=ABCDE")), "HTTP/1.0 404 Not Found");
    EXPECT_EQ(status_line(get("/bbs/x&session=99999999999&r=ABCDE")), "HTTP/1.0 404 Not Found");
    EXPECT_EQ(status_line(get("/bbsx")), "HTTP/1.0 404 Not Found");
    std::lock_guard<std::mutex> g(seen_m);
    EXPECT_EQ(seen.calls, 2);
}

TEST_F(WebServer, LoginFormAndSessionPosts)
{
    std::string form = "ID=guest&PASSWORD=p%40ss";
    std::string r = exchange("POST /bbs HTTP/1.0\r\nContent-Length: " + std::to_string(form.size()) + "\r\n\r\n" +
                             form);
    EXPECT_EQ(body_of(r), "session page");
    {
        std::lock_guard<std::mutex> g(seen_m);
        EXPECT_EQ(seen.session, 0);
        EXPECT_EQ(seen.user, "guest");
        EXPECT_EQ(seen.password, "p@ss");
        EXPECT_FALSE(seen.body_file_existed); // read and removed
    }
    // A login form without its password is closed unanswered.
    EXPECT_EQ(exchange("POST /bbs HTTP/1.0\r\nContent-Length: 8\r\n\r\nID=guest"), "");

    // A post of a session keeps its body for the handler; it is removed after.
    std::string memo = "memo=hello+there";
    exchange("POST /bbs/?cmd=post&session=7&r=QWERT HTTP/1.0\r\nContent-Length: " + std::to_string(memo.size()) +
             "\r\n\r\n" + memo + "junk beyond the length");
    {
        std::lock_guard<std::mutex> g(seen_m);
        EXPECT_EQ(seen.session, 7);
        EXPECT_TRUE(seen.body_file_existed);
        EXPECT_EQ(seen.body, memo);
        EXPECT_EQ(seen.calls, 2);
    }
    wait_idle();
    EXPECT_TRUE(fs::is_empty(temp_private_dir));
}

// Posts of two sessions: the first waits until the second has come in,
// then each reads its body file.
std::atomic<int> posts_in{0};
std::map<int, std::string> bodies_seen;
int two_posts_request(WWWCONN& conn)
{
    ++posts_in;
    for (int i = 0; i < 2000 && conn.session == 1 && posts_in < 2; ++i)
        sleep_ms(10);
    std::ifstream in(conn.bodyfile, std::ios::binary);
    std::string body(std::istreambuf_iterator<char>(in), {});
    {
        std::lock_guard<std::mutex> g(seen_m);
        bodies_seen[conn.session] = body;
    }
    www_send(conn.socket, "HTTP/1.0 200 OK\r\n\r\nsession page");
    return 0;
}

TEST_F(WebServer, TwoLivePostsNeverShareABodyFile)
{
    // A thousand connections apart: names built from the connection's
    // number would have been the same.
    www_bbs_request = two_posts_request;
    posts_in = 0;
    bodies_seen.clear();
    auto post = [this](int session, std::string_view memo) {
        Socket c = connect_client();
        send_text(c, "POST /bbs/?cmd=post&session=" + std::to_string(session) +
                         "&r=QWERT HTTP/1.0\r\nContent-Length: " + std::to_string(memo.size()) + "\r\n\r\n" +
                         std::string(memo));
        return c;
    };
    Socket first = post(1, "memo=first");
    for (int i = 0; i < 1000 && posts_in < 1; ++i)
        sleep_ms(10);
    ASSERT_EQ(posts_in, 1);
    for (int i = 0; i < 999; ++i)
        connect_client().close();
    Socket second = post(2, "memo=second");
    EXPECT_EQ(body_of(read_all(first)), "session page");
    EXPECT_EQ(body_of(read_all(second)), "session page");
    std::lock_guard<std::mutex> g(seen_m);
    EXPECT_EQ(bodies_seen[1], "memo=first");
    EXPECT_EQ(bodies_seen[2], "memo=second");
}

TEST_F(WebServer, WithoutTheSessionLayerBbsRequestsAre503)
{
    www_bbs_request = nullptr;
    std::string r = get("/bbs/x?cmd=cd&session=5&r=ABCDE");
    EXPECT_EQ(status_line(r), "HTTP/1.0 503 Service Unavailable");
}

TEST_F(WebServer, HomePageRedirects)
{
    std::string r = get("/~alice/pics/a.gif");
    EXPECT_EQ(r, "HTTP/1.0 302 Moved Temporarily\r\nLocation: http://www.example.jp/~alice/pics/a.gif\r\n"
                 "Referrer-Policy: no-referrer\r\n\r\n"
                 "<HTML><HEAD><TITLE>302 Moved Temporarily</TITLE></HEAD><BODY>\r\n<H1>Moved Temporarily</H1>\r\n"
                 "New URL is <A HREF=\"www.example.jp/~alice/pics/a.gif\">www.example.jp/~alice/pics/a.gif</A>.<P>\r\n"
                 "</BODY></HTML>\r\n");
    EXPECT_NE(get("/~alice").find("Location: http://www.example.jp/~alice/\r\n"), std::string::npos);
    for (const char* p : {"/~bob/", "/~nobody", "/~abcdefghij/x", "/~"})
        EXPECT_EQ(status_line(get(p)), "HTTP/1.0 404 Not Found") << p;
}

TEST_F(WebServer, MissingUnauthPageIsReported)
{
    fs::remove("www/bbs/UNAUTH.HTM");
    std::string r = get("/bbs/");
    EXPECT_EQ(r.substr(0, 14), "HTTP/1.0 401\r\n");
    EXPECT_EQ(body_of(r), "");
    wait_idle();
    EXPECT_NE(errors_text().find("UNAUTH.HTM"), std::string::npos);
}

TEST_F(WebServer, RedirectLeavesControlBytesOut)
{
    Socket fds[2];
    Socket l = tcp_listen("127.0.0.1", 0);
    ASSERT_TRUE(l.valid());
    fds[0] = tcp_connect("127.0.0.1", tcp_local_port(l), 2000);
    Ipv4 peer = 0;
    fds[1] = tcp_accept(l, &peer, 2000);
    ASSERT_TRUE(fds[1].valid());
    EXPECT_EQ(www_redirect(fds[1], "http://h/bbs?cmd=login&session=1&r=ABCDE\r\nSet-Cookie: x"), 0);
    fds[1].close();
    std::string r = read_all(fds[0]);
    EXPECT_EQ(r, "HTTP/1.0 302 For some reason\r\nLocation: http://h/bbs?cmd=login&session=1&r=ABCDESet-Cookie: x\r\n"
                 "Referrer-Policy: no-referrer\r\n\r\n"
                 "<HTML><HEAD><TITLE>302 For some reason</TITLE></HEAD><BODY>\r\n<H1>For some reason</H1>\r\n"
                 "New URL is <A HREF=\"http://h/bbs?cmd=login&amp;session=1&amp;r=ABCDESet-Cookie: x\">"
                 "http://h/bbs?cmd=login&amp;session=1&amp;r=ABCDESet-Cookie: x</A>.<P>\r\n</BODY></HTML>\r\n");
    fds[0].close();
    l.close();
}

TEST_F(WebServer, WebLineClosingTheRequestSocket)
{
    auto line = std::make_unique<TASK>();
    line->kind = LINE_WWW;
    logout_line = line.get();
    closed_socket_seen = 0;
    www_bbs_request = logout_request;
    std::string r = get("/bbs/?cmd=logout&session=3&r=ABCDE");
    EXPECT_EQ(r, "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nbye"); // held whole: its length goes in
    wait_idle();
    EXPECT_EQ(line->request_socket, nullptr);
    EXPECT_EQ(closed_socket_seen, -1); // the connection, not the line, closes its socket
    logout_line = nullptr;
}

TEST_F(WebServer, CurlAsAClient)
{
    if (std::system("command -v curl >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "curl is not installed";
    // curl needs a listener that accepts by itself.
    std::atomic<bool> stop{false};
    Thread acceptor;
    ASSERT_TRUE(acceptor.start([this, &stop] {
        while (!stop) {
            Ipv4 peer = 0;
            Socket s = tcp_accept(lfd_, &peer, 100);
            if (s)
                www_accept_connection(std::move(s), peer);
        }
    }));
    auto run = [](const std::string& cmd) {
        std::string out;
        std::FILE* p = popen(cmd.c_str(), "r");
        if (!p)
            return out;
        char buf[512];
        std::size_t n = 0;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
        return out;
    };
    std::string base = "http://127.0.0.1:" + std::to_string(port_);
    EXPECT_EQ(run("curl -s --max-time 10 " + base + "/sub/page.htm"), "sub page");
    EXPECT_EQ(run("curl -s --max-time 10 -o /dev/null -w '%{http_code}' " + base + "/../outside/secret.txt"
                  " --path-as-is"),
              "404");
    EXPECT_EQ(run("curl -s --max-time 10 -u 'sysop:s3cret' " + base + "/bbs/"), "session page");
    {
        std::lock_guard<std::mutex> g(seen_m);
        EXPECT_EQ(seen.user, "sysop");
        EXPECT_EQ(seen.password, "s3cret");
    }
    EXPECT_EQ(run("curl -s --max-time 10 -d 'ID=guest&PASSWORD=x' " + base + "/bbs"), "session page");
    stop = true;
    acceptor.join();
}
