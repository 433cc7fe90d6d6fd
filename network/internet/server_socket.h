// The socket edge of the POP3 and SMTP clients: a server of pop.def
// connected, text sent, and bytes awaited with the waits of pop.def
// (pop_wait seconds of silence, the line's break flag).
#pragma once

#include "platform/socket.h"

#include <string>
#include <string_view>

namespace kavo {

// Connects to a server of pop.def; on failure a notice under code.
Socket mail_server_connect(int code, const std::string& host, int port);

// Sends all of text within pop_wait seconds; false when it could not.
bool mail_server_send(const Socket& s, std::string_view text);

enum class ServerWait { data, silent, closed, stopped };

// Waits up to pop_wait seconds in steps of a second for bytes from the
// server; the bytes go into out. A break discards the line's input.
ServerWait mail_server_receive(const Socket& s, std::string& out);

// Shuts the connection down and closes it.
void mail_server_shut(Socket& s);

} // namespace kavo
