// Telnet lines: the listener that gives each accepted connection a free
// telnet line (or refuses it), and the telnet line driver with its
// per-connection I/O thread moving bytes between the socket and the rings.
#pragma once

#include "core/base/task.h"
#include "platform/socket.h"

#include <cstdint>

namespace kavo {

// Registers the telnet driver operations for telnet lines (before drv_setup).
void telnet_driver_register();

// Opens the listening socket on net_address/net_port of net.def and starts
// the listener thread. Socket failures end the host (error 46); a listener
// thread that cannot start ends it too.
void telnet_start_listener();

// Port the listener is bound to (0 before it runs).
uint16_t telnet_listen_port();

// The session body started for each accepted connection on its claimed line
// (set by the line loop module).
extern void (*telnet_session)(int line_no);

// Claims the first free telnet line for a connection and starts its session;
// otherwise starts a refusal. Used by the listener and by tests.
void telnet_accept_connection(Socket sock, uint32_t peer);

} // namespace kavo
