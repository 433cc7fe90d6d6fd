// Mail into the network spools: a frame (coded header with its CRC, path
// text and record, then the raw text) appended to the spool of the next
// host towards the destination, under the data lock; a failed write cuts
// the spool back to where it was.
#pragma once

#include "core/files/index_file.h"
#include "network/mail/mail_frame.h"

#include <string_view>

namespace kavo {

struct MailBody;

// Queues a mail composed on this line (text and attachment of body; a mail
// to "#uucp" leaves its attachment behind). hdr holds the destination and
// the sender host. 0 queued; 1 failed (no route, a write error).
int mail_velkqueue(const MailBody& body, WHEADER& hdr, INDEX& rec);

// Relays a stored mail (body.text holds INDEX.text_length bytes) towards
// hdr's destination. sender: for the logs, velk_address of the author when
// empty. 0 relayed; 1 failed (notice 21 recorded).
int mail_velkrelay(const MailBody& body, WHEADER& hdr, INDEX& rec, std::string_view sender);

} // namespace kavo
