// TCP sockets over IPv4.
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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
        // Failure and hang-up are reported by poll even when not asked for, so a broken socket
        // also counts as ready. The caller's next call on it then brings out the error.
        if (r >= 0)
            return r > 0 ? 1 : 0;
        if (errno != EINTR)
            return -1;
    }
}

sockaddr_in make_addr(Ipv4 addr, uint16_t port)
{
    // Ipv4 values are in host byte order and the kernel wants network order, so both fields are
    // swapped here. 0x7F000001 goes out as the bytes 127, 0, 0, 1.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(addr);
    return sa;
}

} // namespace

Socket& Socket::operator=(Socket&& other) noexcept
{
    // Without this test a self-move would close the descriptor and leave the handle empty.
    if (this != &other) {
        close();
        fd_ = other.fd_;
        // The source is emptied so that its destructor does not close the descriptor that now
        // belongs here.
        other.fd_ = -1;
    }
    return *this;
}

void Socket::close() noexcept
{
    if (fd_ >= 0)
        ::close(fd_);
    // Makes a second close, or the destructor after a close, do nothing. A stale number could by
    // then name a descriptor opened elsewhere in the process.
    fd_ = -1;
}

std::string ipv4_text(Ipv4 addr)
{
    in_addr a{htonl(addr)};
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

std::optional<Ipv4> ipv4_parse(std::string_view text)
{
    // inet_pton needs a terminated string, which a string_view does not promise.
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
    // Dotted text is answered here, without asking the resolver.
    if (auto a = ipv4_parse(name))
        return a;
    std::string host(name);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // With one socket type asked for, the resolver does not repeat each address for every type.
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

Socket tcp_listen(std::string_view addr, uint16_t port, int backlog)
{
    Ipv4 ip = INADDR_ANY;
    if (!addr.empty()) {
        auto a = ipv4_parse(addr);
        if (!a) {
            errno = EINVAL;
            return {};
        }
        ip = *a;
    }
    Socket s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s)
        return {};
    int one = 1;
    // Lets a restarted host bind its port again while old connections on it are still in
    // TIME_WAIT.
    setsockopt(s.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa = make_addr(ip, port);
    if (bind(s.fd(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(s.fd(), backlog) != 0) {
        // Closing may change errno, so the reason for the failure is kept across it for the
        // caller.
        int err = errno;
        s.close();
        errno = err;
        return {};
    }
    return s;
}

std::string socket_error_text()
{
    // Read before anything else, since later library calls may overwrite it.
    const int err = errno;
    std::array<char, 256> buf{};
    // The GNU strerror_r returns the text, which need not be in buf.
    return std::string(strerror_r(err, buf.data(), buf.size()));
}

uint16_t tcp_local_port(const Socket& s)
{
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (getsockname(s.fd(), reinterpret_cast<sockaddr*>(&sa), &len) != 0 || sa.sin_family != AF_INET)
        return 0;
    return ntohs(sa.sin_port);
}

Socket tcp_accept(const Socket& listener, Ipv4* peer, int timeout_ms)
{
    if (!listener) {
        errno = EBADF;
        return {};
    }
    // Without a limit the accept itself waits: one call per connection.
    if (timeout_ms >= 0) {
        int w = wait_fd(listener.fd(), POLLIN, timeout_ms);
        if (w <= 0) {
            // A time-out of poll sets no errno. This value lets the caller tell a quiet listener
            // from a failed one.
            if (w == 0)
                errno = EAGAIN;
            return {};
        }
    }
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    int fd;
    do {
        fd = accept4(listener.fd(), reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return {};
    if (peer)
        *peer = sa.sin_family == AF_INET ? ntohl(sa.sin_addr.s_addr) : 0;
    return Socket(fd);
}

Socket tcp_connect_start(Ipv4 addr, uint16_t port, bool& refused)
{
    refused = false;
    Socket s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!s)
        return {};
    sockaddr_in sa = make_addr(addr, port);
    // EINPROGRESS is the usual answer of a non-blocking connect, and after EINTR the attempt goes
    // on in the background. Both leave a live socket for tcp_connect_poll to finish.
    if (connect(s.fd(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 && errno != EINPROGRESS &&
        errno != EINTR) {
        int err = errno;
        s.close();
        // Set for every failure reported at once, such as an unreachable network, not just for a
        // refusal by the peer.
        refused = true;
        errno = err;
    }
    return s;
}

int tcp_connect_poll(Socket& s, int timeout_ms)
{
    if (!s)
        return -1;
    const int fd = s.fd();
    int w = wait_fd(fd, POLLOUT, timeout_ms);
    // The socket stays open and non-blocking, so the caller may poll it again.
    if (w == 0)
        return 0;
    int err = 0;
    if (w < 0) {
        err = errno;
    } else {
        socklen_t len = sizeof err;
        // Writable only means that the attempt has ended. SO_ERROR tells how: 0 for connected,
        // else the errno value of the failure.
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
            err = errno;
    }
    if (err == 0) {
        int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
            err = errno;
    }
    if (err != 0) {
        s.close();
        errno = err;
        return -1;
    }
    return 1;
}

Socket tcp_connect(std::string_view host, uint16_t port, int timeout_ms)
{
    auto ip = resolve_host(host);
    if (!ip) {
        errno = EHOSTUNREACH;
        return {};
    }
    bool refused = false;
    Socket s = tcp_connect_start(*ip, port, refused);
    if (!s)
        return {};
    int r = tcp_connect_poll(s, timeout_ms);
    // Only a time-out leaves the socket open. After -1 it is already closed, so the return below
    // hands back an empty handle with errno kept.
    if (r == 0) {
        s.close();
        errno = ETIMEDOUT;
    }
    return s;
}

int tcp_send(const Socket& s, std::span<const uint8_t> data, int timeout_ms)
{
    const int fd = s.fd();
    if (data.empty())
        return 0;
    for (;;) {
        // MSG_DONTWAIT keeps this call from blocking on a blocking socket, so that the waiting
        // happens in wait_fd, where the time limit applies.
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

bool tcp_send_all(const Socket& s, std::span<const uint8_t> data, int timeout_ms)
{
    while (!data.empty()) {
        int n = tcp_send(s, data, timeout_ms);
        // A time-out counts as failure too, and part of the data may have gone out by then, so
        // sending the same data again could repeat bytes.
        if (n <= 0)
            return false;
        // If 600 of 1000 bytes were taken, the next round starts at byte 600 with 400 left.
        data = data.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

int tcp_send_some(const Socket& s, std::span<const std::span<const uint8_t>> parts, bool more)
{
    constexpr std::size_t iov_max = 16;
    std::array<iovec, iov_max> iov{};
    std::size_t count = 0;
    for (auto part : parts) {
        // Parts beyond the sixteenth non-empty one are not sent by this call. The returned byte
        // count shows the caller where to go on.
        if (count == iov_max)
            break;
        // The cast is needed because iovec has no const pointer; sendmsg only reads the bytes.
        if (!part.empty())
            iov[count++] = {const_cast<uint8_t*>(part.data()), part.size()};
    }
    if (count == 0)
        return 0;
    msghdr msg{};
    msg.msg_iov = iov.data();
    msg.msg_iovlen = count;
    const int flags = MSG_NOSIGNAL | MSG_DONTWAIT | (more ? MSG_MORE : 0);
    for (;;) {
        ssize_t n = sendmsg(s.fd(), &msg, flags);
        if (n >= 0)
            return static_cast<int>(std::min<ssize_t>(n, INT32_MAX));
        if (errno == EINTR)
            continue;
        // No room is reported as 0. A positive count can end inside a part: 15 for parts of 10 and
        // 20 bytes leaves the last 15 of the second.
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

int tcp_recv(const Socket& s, std::span<uint8_t> buf, int timeout_ms)
{
    const int fd = s.fd();
    // Answered early because recv returns 0 for an empty buffer as well, which would read as a
    // closed connection below.
    if (buf.empty())
        return net_none;
    for (;;) {
        // Reading comes before waiting, so input that is already there costs no poll.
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
        if (timeout_ms == 0)
            return net_none;
        int w = wait_fd(fd, POLLIN, timeout_ms);
        if (w < 0)
            return net_error;
        if (w == 0)
            return net_none;
    }
}

bool tcp_wait_readable(const Socket& s, int timeout_ms)
{
    // An error of the wait also gives true, so that the caller goes on to tcp_recv and learns of
    // it there.
    return wait_fd(s.fd(), POLLIN, timeout_ms) != 0;
}

void tcp_nodelay(const Socket& s)
{
    int one = 1;
    setsockopt(s.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void tcp_defer_accept(const Socket& listener, int seconds)
{
    setsockopt(listener.fd(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &seconds, sizeof seconds);
}

int tcp_unacked(const Socket& s)
{
    int unacked = 0;
    if (!s || ioctl(s.fd(), SIOCOUTQ, &unacked) != 0)
        return -1;
    return unacked;
}

bool tcp_flush(const Socket& s, int timeout_ms)
{
    constexpr int step_ms = 10;
    // Counts the sleeps, not the clock. With timeout_ms 25 the queue is checked at 0, 10, 20 and
    // 30 before giving up; with 0 it is checked once.
    for (int waited = 0;; waited += step_ms) {
        int unsent = tcp_unacked(s);
        if (unsent < 0)
            return false;
        if (unsent == 0)
            return true;
        if (waited >= timeout_ms)
            return false;
        poll(nullptr, 0, step_ms);
    }
}

void tcp_shutdown(const Socket& s)
{
    if (s)
        shutdown(s.fd(), SHUT_RDWR);
}

void tcp_shutdown_send(const Socket& s)
{
    if (s)
        shutdown(s.fd(), SHUT_WR);
}

} // namespace kavo
