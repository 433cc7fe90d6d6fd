// The login of a caller on a terminal line: the LOGIN text, the "login: "
// and "Password: " dialogue with its retries, the checks that refuse a
// login (a second login of the same user, the cut-off gate), the session's
// set-up, and the texts and notices shown at login.
#pragma once

#include "core/base/user_record.h"

#include <array>
#include <cstdint>
#include <string>

namespace kavo {

// 0 when a user session has begun; 1 when there is none (refused, given up,
// the information menu was used, or an inter-host session ran instead).
int login_user();

// The "login: " / "Password: " dialogue. 0 with the user's record in the
// session (TASK.user); 1 otherwise.
int login_prompt();

// Once no other session of the user is left (after the double-login
// check): the session's copy of its record taken again from user.dat under
// the data lock. The copy the password was checked on may be older than the
// end of the user's previous session, whose mailbox compaction renumbers
// the mails and moves the read mark and whose logout stores its marks.
// Before that, what a kill left of the user's mailbox is settled (the
// mail_settle service). 0; 1 the user is gone.
int login_take_record();

// The session's set-up after a successful login (also the web login's).
void login_setup();

// The date-named message files of this moment; then the caller's note marks
// and ignore list are loaded. Always 1.
int login_datefiles(uint32_t log_no);

// The message file of each of the user's groups. 1 when the caller stopped
// one, else 0.
int login_groupfiles(const USER& u);

// The names of the date files of a local time, in the order they are shown.
std::array<std::string, 7> login_date_names(uint32_t when, uint32_t log_no);

} // namespace kavo
