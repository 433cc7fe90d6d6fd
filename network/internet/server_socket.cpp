// The socket edge of the POP3 and SMTP clients.
#include "network/internet/server_socket.h"

#include "core/base/config.h"
#include "core/base/task.h"
#include "core/files/error.h"
#include "core/term/term_input.h"
#include "core/text/formatter.h"

#include <array>
#include <span>

namespace kavo {

namespace {

// Wraps the platform's TCP calls for the mail clients: connect, then send and receive in turn,
// then shut. Failures to resolve or connect are reported here, while later ones reach the caller
// only as results.
constexpr int step_ms = 1000;
constexpr int connect_ms = 30000;

} // namespace

Socket mail_server_connect(int code, const std::string& host, int port)
{
    const auto addr = resolve_host(host);
    if (!addr) {
        error_notice(code, str_format("Can't resolve hostname '%s'", host));
        return {};
    }
    Socket s = tcp_connect(ipv4_text(*addr), static_cast<uint16_t>(port), connect_ms);
    if (!s)
        error_notice(code, str_format("Couldn't connect to '%s'", host));
    return s;
}

bool mail_server_send(const Socket& s, std::string_view text)
{
    // A dialogue may have nothing to send after a piece of a reply; that counts as success.
    if (text.empty())
        return true;
    return tcp_send_all(s, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), pop_def.pop_wait * 1000);
}

ServerWait mail_server_receive(const Socket& s, std::string& out)
{
    std::array<uint8_t, 4096> buf{};
    // Waiting in one-second steps lets a break be noticed within about a second, even when
    // pop_wait is 60.
    for (int step = 0; step < pop_def.pop_wait; ++step) {
        if (cur_task->break_flag) {
            line_discard();
            return ServerWait::stopped;
        }
        const int n = tcp_recv(s, buf, step_ms);
        if (n > 0) {
            out.assign(reinterpret_cast<const char*>(buf.data()), static_cast<std::size_t>(n));
            return ServerWait::data;
        }
        // net_none means only that this step brought nothing; other results without data end the
        // wait as closed.
        if (n != net_none)
            return ServerWait::closed;
    }
    return ServerWait::silent;
}

void mail_server_shut(Socket& s)
{
    tcp_shutdown(s);
    s.close();
}

} // namespace kavo
