// TCP sockets over IPv4 for the telnet and web listeners and for outgoing
// connections. Every descriptor is close-on-exec; -1 means "no socket".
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

// Listens on addr:port (an empty addr or "0.0.0.0" is every interface;
// port 0 lets the system choose) with SO_REUSEADDR. Listening socket or -1.
// Backlog of the host's listeners: room for every line's caller at once.
constexpr int listen_backlog = 128;
int tcp_listen(std::string_view addr, uint16_t port, int backlog = 16);

// Why the last socket call of this thread failed, in the system's words.
std::string socket_error_text();

// Port a socket is bound to (for a listener on port 0); 0 on failure.
uint16_t tcp_local_port(int fd);

// Waits up to timeout_ms (-1: no limit) for a connection and accepts it.
// Connected socket with *peer set, or -1 (errno EAGAIN on time-out).
int tcp_accept(int listen_fd, Ipv4* peer, int timeout_ms = -1);

// Connects to host:port (name or dotted address) within timeout_ms.
// Connected socket or -1.
int tcp_connect(std::string_view host, uint16_t port, int timeout_ms);

// Sends what it can of data in one call, waiting up to timeout_ms for room
// (-1: no limit). Bytes sent (0 on time-out) or -1 when the connection failed.
int tcp_send(int fd, std::span<const uint8_t> data, int timeout_ms = -1);

// Sends all of data, waiting up to timeout_ms for room each time.
// True when everything was sent.
bool tcp_send_all(int fd, std::span<const uint8_t> data, int timeout_ms = -1);

// Receives up to buf.size() bytes, waiting up to timeout_ms (-1: no limit).
// Byte count, or net_none, net_error or net_closed.
int tcp_recv(int fd, std::span<uint8_t> buf, int timeout_ms);

// Disables Nagle's delay (for interactive lines).
void tcp_nodelay(int fd);

// Shuts both directions down (wakes a thread blocked on the socket).
void tcp_shutdown(int fd);

// Closes the socket; -1 is ignored.
void tcp_close(int fd);

} // namespace kavo
