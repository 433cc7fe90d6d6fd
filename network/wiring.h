// The network layer's wiring, run by main() after the message layer's: the
// mailbox area's set-up, the mail commands, the logout's compaction, flush
// and dead mail, the removal of a deleted user's box, the readers' mail
// keys and the file mail transfers; the chat area, the call answers and
// the web chat's leaving at logout; the network area with its host tables;
// the UUCP area and the UUCP poll.
#pragma once

namespace kavo {

void install_network();

} // namespace kavo
