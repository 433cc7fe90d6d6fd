// Mail files of users whose records are gone from user.dat: the highest
// user serial that a box, spool or compaction journal in the mail directory
// carries, and setting the files of one serial aside so that no later user
// who gets the serial reads them. Start-up uses both through user_links.
#pragma once

namespace kavo {

// The highest serial named by a "mail%04d.idx", ".spl" or ".fit" file of the
// mail directory; 0 none.
int mail_highest_serial();

// Renames the box, spool and journal of serial to "lost-" names
// (set_aside), each with a notice saying where it went. True when there was
// any.
bool mail_set_aside(int serial);

} // namespace kavo
