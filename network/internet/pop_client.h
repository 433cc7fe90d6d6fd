// The POP3 client at the socket edge: it runs the dialogue engine against
// the server of pop.def and records every failure as notice 50.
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

} // namespace kavo
