// TCP sockets over IPv4.
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <array>

namespace kavo {
namespace {

// Waits for events on fd; 1 ready, 0 time-out, -1 error.
int wait_fd(int fd, short events, int timeout_ms)
{
    pollfd p{fd, events, 0};
    for (;;) {
        int r = poll(&p, 1, timeout_ms < 0 ? -1 : timeout_ms);
        if (r >= 0)
            return r > 0 ? 1 : 0;
        if (errno != EINTR)
            return -1;
    }
}

sockaddr_in make_addr(Ipv4 addr, uint16_t port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(addr);
    return sa;
}

} // namespace

std::string ipv4_text(Ipv4 addr)
{
    in_addr a{htonl(addr)};
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

std::optional<Ipv4> ipv4_parse(std::string_view text)
{
    std::string s(text);
    in_addr a{};
    if (inet_pton(AF_INET, s.c_str(), &a) != 1)
        return std::nullopt;
    return ntohl(a.s_addr);
}

std::optional<Ipv4> resolve_host(std::string_view name)
{
    if (name.empty())
        return std::nullopt;
    if (auto a = ipv4_parse(name))
        return a;
    std::string host(name);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res)
        return std::nullopt;
    std::optional<Ipv4> out;
    for (addrinfo* ai = res; ai; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
            const auto* sa = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
            out = ntohl(sa->sin_addr.s_addr);
            break;
        }
    }
    freeaddrinfo(res);
    return out;
}

int tcp_listen(std::string_view addr, uint16_t port, int backlog)
{
    Ipv4 ip = INADDR_ANY;
    if (!addr.empty()) {
        auto a = ipv4_parse(addr);
        if (!a) {
            errno = EINVAL;
            return -1;
        }
        ip = *a;
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa = make_addr(ip, port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, backlog) != 0) {
        int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

std::string socket_error_text()
{
    const int err = errno;
    std::array<char, 256> buf{};
    // The GNU strerror_r returns the text, which need not be in buf.
    return std::string(strerror_r(err, buf.data(), buf.size()));
}

uint16_t tcp_local_port(int fd)
{
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0 || sa.sin_family != AF_INET)
        return 0;
    return ntohs(sa.sin_port);
}

int tcp_accept(int listen_fd, Ipv4* peer, int timeout_ms)
{
    if (listen_fd < 0) {
        errno = EBADF;
        return -1;
    }
    int w = wait_fd(listen_fd, POLLIN, timeout_ms);
    if (w <= 0) {
        if (w == 0)
            errno = EAGAIN;
        return -1;
    }
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    int fd;
    do {
        fd = accept4(listen_fd, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    if (peer)
        *peer = sa.sin_family == AF_INET ? ntohl(sa.sin_addr.s_addr) : 0;
    return fd;
}

int tcp_connect(std::string_view host, uint16_t port, int timeout_ms)
{
    auto ip = resolve_host(host);
    if (!ip) {
        errno = EHOSTUNREACH;
        return -1;
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    sockaddr_in sa = make_addr(*ip, port);
    int err = 0;
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        err = errno;
        if (err == EINPROGRESS || err == EINTR) {
            int w = wait_fd(fd, POLLOUT, timeout_ms);
            if (w == 1) {
                socklen_t len = sizeof err;
                if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
                    err = errno;
            } else {
                err = w == 0 ? ETIMEDOUT : errno;
            }
        }
    }
    if (err == 0) {
        int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
            err = errno;
    }
    if (err != 0) {
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

int tcp_send(int fd, std::span<const uint8_t> data, int timeout_ms)
{
    if (data.empty())
        return 0;
    for (;;) {
        ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0)
            return static_cast<int>(n);
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return -1;
        int w = wait_fd(fd, POLLOUT, timeout_ms);
        if (w < 0)
            return -1;
        if (w == 0)
            return 0;
    }
}

bool tcp_send_all(int fd, std::span<const uint8_t> data, int timeout_ms)
{
    while (!data.empty()) {
        int n = tcp_send(fd, data, timeout_ms);
        if (n <= 0)
            return false;
        data = data.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

int tcp_recv(int fd, std::span<uint8_t> buf, int timeout_ms)
{
    if (buf.empty())
        return net_none;
    for (;;) {
        ssize_t n = recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
        if (n > 0)
            return static_cast<int>(n);
        if (n == 0)
            return net_closed;
        if (errno == EINTR)
            continue;
        if (errno == ECONNRESET || errno == EPIPE)
            return net_closed;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return net_error;
        int w = wait_fd(fd, POLLIN, timeout_ms);
        if (w < 0)
            return net_error;
        if (w == 0)
            return net_none;
    }
}

void tcp_nodelay(int fd)
{
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void tcp_shutdown(int fd)
{
    if (fd >= 0)
        shutdown(fd, SHUT_RDWR);
}

void tcp_close(int fd)
{
    if (fd >= 0)
        close(fd);
}

} // namespace kavo
