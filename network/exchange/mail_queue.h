// The processing of a mail file received from a neighbour host: mail for
// other hosts is relayed towards them, mail for this host is dispatched to
// local delivery. (The overflow spool of a user has its own flush, which
// reads its frames with the same frame reader.)
#pragma once

#include <string_view>

namespace kavo {

// Processes every frame of a file received from a neighbour at path (raw,
// or coded when its first byte is the marker 0xFF). A frame that claims to
// come from this host or has passed it already goes to the network master
// as dead mail. A frame that could not be relayed or delivered
// for now stays in the file for a later run; the file is removed when none
// stays. A damaged frame ends the run with error 20 (" !data error '%s'");
// the frames before it are handled, the damaged rest is kept aside in the
// mail directory ("velkmail.bad").
void mail_processqueue(std::string_view path);

// After a call: every received mail file of the line, in the order received.
void velk_import_mail();

} // namespace kavo
