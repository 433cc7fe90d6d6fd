// Opening a listener and the accept loop shared by the telnet and web servers.
#include "core/web/listener.h"

#include "core/files/error.h"
#include "core/text/formatter.h"
#include "platform/thread.h"

#include <cerrno>

namespace kavo {

namespace {

constexpr int accept_pause_ms = 100;

} // namespace

Socket listener_open(std::string_view addr, int port, std::string_view keyword)
{
    std::string_view bind_addr = addr == "-" ? std::string_view() : addr;
    // A backlog of 5 made callers who arrive together wait seconds.
    Socket s = tcp_listen(bind_addr, static_cast<uint16_t>(port), listen_backlog);
    if (!s)
        fatal_listen(ERR_NETWORK, port, keyword, socket_error_text());
    return s;
}

void listener_run(const Socket& listener, const std::function<void(Socket, Ipv4)>& take)
{
    for (;;) {
        Ipv4 peer = 0;
        Socket conn = tcp_accept(listener, &peer, -1);
        if (!conn) {
            int err = errno;
            error_notice(ERR_NETWORK, str_format("Can't accept: %d", err));
            sleep_ms(accept_pause_ms);
            continue;
        }
        try {
            take(std::move(conn), peer);
        } catch (...) {
            error_notice(ERR_NETWORK, "connection refused");
        }
    }
}

} // namespace kavo
