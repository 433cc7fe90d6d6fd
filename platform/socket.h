// TCP sockets over IPv4 for the telnet and web listeners and for outgoing
// connections. Every descriptor is close-on-exec and owned by one Socket.
// Sends never raise SIGPIPE.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kavo {

// Results of tcp_recv besides a byte count.
constexpr int net_none = 0;    // nothing arrived within the time-out
constexpr int net_error = -1;  // the connection failed
constexpr int net_closed = -2; // the peer closed the connection

// An IPv4 address in host byte order, e.g. 127.0.0.1 is 0x7F000001.
using Ipv4 = uint32_t;

// Dotted text of an address ("127.0.0.1").
std::string ipv4_text(Ipv4 addr);

// Parses dotted text; nullopt when it is not an IPv4 address.
std::optional<Ipv4> ipv4_parse(std::string_view text);

// Looks a host name (or dotted address) up; first IPv4 address, or nullopt.
std::optional<Ipv4> resolve_host(std::string_view name);

// The one owner of a socket descriptor: moved, never copied, closed once
// (by close() or when it is destroyed). An empty handle holds no socket.
class Socket {
public:
    Socket() noexcept = default;
    explicit Socket(int fd) noexcept : fd_(fd) {}
    Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() { close(); }

    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }
    // The descriptor, for the system calls of this layer only.
    int fd() const { return fd_; }
    // Closes the socket; the handle is empty afterwards.
    void close() noexcept;

private:
    int fd_ = -1;
};

// Listens on addr:port (an empty addr or "0.0.0.0" is every interface;
// port 0 lets the system choose) with SO_REUSEADDR. Empty on failure (errno set).
// Backlog of the host's listeners: room for every line's caller at once.
constexpr int listen_backlog = 128;
Socket tcp_listen(std::string_view addr, uint16_t port, int backlog = 16);

// Why the last socket call of this thread failed, in the system's words.
std::string socket_error_text();

// Port a socket is bound to (for a listener on port 0); 0 on failure.
uint16_t tcp_local_port(const Socket& s);

// Waits up to timeout_ms (-1: no limit) for a connection and accepts it.
// The connected socket with *peer set, or empty (errno EAGAIN on time-out).
Socket tcp_accept(const Socket& listener, Ipv4* peer, int timeout_ms = -1);

// Connects to host:port (name or dotted address) within timeout_ms.
// The connected socket, or empty.
Socket tcp_connect(std::string_view host, uint16_t port, int timeout_ms);

// Starts a connection to addr:port without waiting for it, so that the
// caller can give up between polls. The socket (connecting, or already
// connected), or empty: with refused set when the connection failed at once,
// otherwise no socket could be made (errno set either way).
Socket tcp_connect_start(Ipv4 addr, uint16_t port, bool& refused);

// Waits up to timeout_ms for a connection begun by tcp_connect_start:
// 1 connected (the socket then blocks as every other), 0 still connecting,
// -1 failed (the socket is closed, errno set).
int tcp_connect_poll(Socket& s, int timeout_ms);

// Sends what it can of data in one call, waiting up to timeout_ms for room
// (-1: no limit). Bytes sent (0 on time-out) or -1 when the connection failed.
int tcp_send(const Socket& s, std::span<const uint8_t> data, int timeout_ms = -1);

// Sends all of data, waiting up to timeout_ms for room each time.
// True when everything was sent.
bool tcp_send_all(const Socket& s, std::span<const uint8_t> data, int timeout_ms = -1);

// Sends what the socket takes now of parts, in order, with one call and
// without waiting: the bytes sent (0 when it has no room), or -1 when the
// connection failed. more: more bytes or the end follow at once, so a short
// last piece may wait and leave with them in one packet.
int tcp_send_some(const Socket& s, std::span<const std::span<const uint8_t>> parts, bool more);

// Receives up to buf.size() bytes, waiting up to timeout_ms (-1: no limit).
// Byte count, or net_none, net_error or net_closed.
int tcp_recv(const Socket& s, std::span<uint8_t> buf, int timeout_ms);

// Waits up to timeout_ms (-1: no limit) until the socket has input (or was
// closed or failed). False when the time passed first.
bool tcp_wait_readable(const Socket& s, int timeout_ms);

// Disables Nagle's delay (for interactive lines).
void tcp_nodelay(const Socket& s);
// A listener hands on a connection once its first bytes have come (or
// after about seconds without any), so its accept finds the request there.
void tcp_defer_accept(const Socket& listener, int seconds);

// Bytes sent that the peer has not acknowledged yet (a FIN sent counts as
// one), or -1 when that cannot be told.
int tcp_unacked(const Socket& s);

// Waits up to timeout_ms until the peer has acknowledged every byte sent
// (nothing of it waits in the send queue any more). True when it has.
bool tcp_flush(const Socket& s, int timeout_ms);

// Shuts both directions down (wakes a thread blocked on the socket); the
// descriptor stays open until its handle closes it.
void tcp_shutdown(const Socket& s);

// Shuts the sending direction down: the peer gets a FIN after every byte
// already sent, and the socket can still read what the peer sends. The
// orderly end of an answer: shutting down the reading side as well (or
// closing with unread input) makes the system answer the peer's next bytes
// with a reset, which throws away what the peer has not read yet.
void tcp_shutdown_send(const Socket& s);

} // namespace kavo
