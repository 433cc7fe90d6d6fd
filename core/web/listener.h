// The listening side of the host's telnet and web servers: opening a
// listener and the accept loop that hands each connection on. A failed
// accept refuses that connection only.
#pragma once

#include "platform/socket.h"

#include <functional>
#include <string_view>

namespace kavo {

// Listens on addr ("-" means every interface) and port with room for every
// line's caller at once. A socket that cannot be opened ends the host
// (error 46) with a text naming the port, its setting (keyword) and why.
Socket listener_open(std::string_view addr, int port, std::string_view keyword);

// Accepts connections on listener for ever and hands each, with its peer,
// to take. A failed accept (out of descriptors or buffers, a connection
// reset at once) is reported (error 46, "Can't accept: %d") and the loop
// goes on after a short pause; an exception out of take ends that
// connection only.
[[noreturn]] void listener_run(const Socket& listener, const std::function<void(Socket, Ipv4)>& take);

} // namespace kavo
