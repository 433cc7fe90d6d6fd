// The SMTP client at the socket edge: it runs the dialogue engine against
// the server of pop.def and records a failure as notice 51.
#pragma once

#include <string_view>

namespace kavo {

// Sends one message (the whole RFC 822 text, lines ended by LF) from the
// plain mailbox from to the plain mailbox to. 0 sent (the server accepted
// the message); 1 failed (notice 51 with the reason).
int smtp_send(std::string_view from, std::string_view to, std::string_view message);

} // namespace kavo
