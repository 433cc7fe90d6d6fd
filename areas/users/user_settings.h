// The terminal dialogues that change a user record: the modify menu, the
// handle and password changes, the terminal questions, the personal data
// (country and address layout, name, telephone, gender, e-mail, birthday),
// and the address text of a record for display.
#pragma once

#include "core/base/user_record.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kavo {

// Dialogues of other modules that the menu offers when they are there: the
// transfer-protocol menu of the pools (key d), a sign-up application (key
// r) and the user area's data sheet of the record (key l).
struct UserSettingsHooks {
    void (*down_menu)() = nullptr;
    void (*signup_show)(uint32_t entry) = nullptr;
    int (*show_info)(USER* rec) = nullptr;
};
extern UserSettingsHooks user_settings_hooks;

// The modify menu on rec. 0 stored; 1 left without storing.
int user_modify(USER* rec);

// The password change on rec (the caller stores the record): the old
// password is checked first when there is one (failures counted, the line
// dropped after login_retry of them), then a new one of at least 3
// characters is asked up to three times and confirmed. Refused to guests.
// 0 changed; 1 unchanged.
int user_set_password(USER* rec);
// "Handle:" into rec, cut at 17 columns, and stored (a guest's handle stays
// in the session). 0 stored; 1 unchanged.
int user_set_handle(USER* rec);
// Asks the handle until one is given and refreshes the user table. 0; 1
// cancelled.
int user_reinput_handle(USER* rec);
// The terminal questions. 0 set; 1 aborted.
int user_term_setup(USER* rec);
// The personal data questions (all answers copied in at the end). 0
// stored; 1 cancelled.
int input_userinfo(USER* rec);
// Name, telephone and gender when the name is missing. 0; 1 cancelled.
int user_require_data(USER* rec);
int input_handle(USER* rec);
int input_gender(USER* rec);
// Year, month and day; stored together only when they make a real date.
// 0 set; 1 unchanged.
int input_birthday(USER* rec);

// The address text of rec after its country's layout (the home country
// when rec has none or an unknown one; the record is not changed).
std::string user_address_text(const USER& rec);

// The name of an ISH mode 0..3 (others: mode 0's).
const char* ish_mode_name(int mode);
// A date that exists (year 1900..2100).
bool birthday_ok(int year, int month, int day);
// The text may be stored as a home-page URL: only URL characters.
bool user_url_ok(std::string_view url);
// Cuts a handle to 17 display columns and at its first control byte.
std::string handle_cut(std::string_view text);
// Whether handle_cut leaves out part of what was typed before its first
// control byte (the caller is told what the handle became).
bool handle_too_long(std::string_view text);

} // namespace kavo
