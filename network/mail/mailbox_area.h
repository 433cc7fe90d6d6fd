// The mailbox area (system area 2): its set-up and command slots, the check
// command, killing a box, the logout's compaction of the session user's
// box, the removal of a deleted user's box, and the start's check of the
// mail directory.
#pragma once

#include "areas/tree/area_record.h"

namespace kavo {

// Removes a user's box (user deletion).
void mail_remove(int serial);
// The logout's compaction of the session user's box.
void fit_mail();
// Start-up, once the journal has written back what it holds: removes the
// temporary files interrupted rewrites left in the mail directory, finishes
// or undoes each compaction a kill cut short, settles the spooled mails a
// kill left halfway into their box, and sets aside (renamed, with a notice)
// each box too short to hold its record table, whose user's counters start
// again. Run by mail_setup, before any session reads a box.
void mail_start_check();
// Slots and commands.
int mail_enter(BDATA* area, const char* args);
int mail_readmail();
void mail_listcb(BDATA* area, const char* args);
int mail_check(const char* args);
int mail_killbox(BDATA* area, const char* args);
int mail_welcome(BDATA* area);
void mail_policy(BDATA* area);
void mail_setup(BDATA* area);

} // namespace kavo
