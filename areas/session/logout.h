// The end of a user session: the exit command's logout (end time, the
// LOGOUT text, hang-up) and the ordered clean-up that every session gets
// exactly once, after a normal end or after the line dropped.
#pragma once

namespace kavo {

// The exit command's end of the session: the end-time message, "LOGOUT",
// the hang-up, then logout_cleanup(0).
void logout();

// The clean-up of the session on the current line; reason 0 for a normal
// logout, else the drop reason (recorded in the access log). Runs once per
// session: with no session on the line it does nothing. A failure in one
// step is reported by that step and the rest goes on.
void logout_cleanup(int reason);

} // namespace kavo
