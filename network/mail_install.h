// Hands the mail routines to the layers below: the mailbox area's set-up,
// the mail commands, the logout's compaction, flush and dead mail, the
// removal of a deleted user's box and the readers' reply keys.
#pragma once

namespace kavo {

void mail_install();

} // namespace kavo
