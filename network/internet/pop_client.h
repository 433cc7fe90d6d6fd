// The POP3 and SMTP clients at the socket edge: they connect to the
// servers of pop.def, run the dialogue engines with the waits of pop.def
// (pop_wait seconds of silence, the line's break flag) and record every
// failure as a notice (50 POP, 51 SMTP). Also the monthly POP log.
#pragma once

#include <string>
#include <string_view>

namespace kavo {

// Fetches the session user's POP mail: every message is delivered to the
// user (mail_receive) and deleted on the server. 0 when every listed
// message was fetched, delivered and deleted; 1 otherwise.
int pop_getmail();

// Shows the server's message list of the session user.
void pop_list();

// Sends one message (the whole RFC 822 text, lines ended by LF) from the
// plain mailbox from to the plain mailbox to. 0 sent (the server accepted
// the message); 1 failed (notice 51 with the reason).
int smtp_send(std::string_view from, std::string_view to, std::string_view message);

// Appends one line to the monthly POP log "plogYYMM.txt" of the POP area.
void pop_log(std::string_view text);
// A path in the POP area's directory.
std::string pop_path(std::string_view name);

} // namespace kavo
