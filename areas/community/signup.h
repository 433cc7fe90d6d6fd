// Sign-up (system area 8): callers apply for an account at a terminal or on
// the web; an application (entry) is stored like an article in the area's
// index files. The sysop reviews the entries, registers applicants or
// deletes entries. With signupreg the account is made when the application
// is filed. Sign-ups are limited per peer address and hour.
#pragma once

#include "areas/tree/area_record.h"
#include "core/base/user_record.h"
#include "core/files/index_file.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace kavo {

struct WWWCONN;

// Entry states (INDEX.deleted).
enum SignupState : int8_t { SU_REGISTERED = -1, SU_PENDING = 0, SU_DELETED = 1 };

// Applications one peer address may file per hour.
constexpr int signup_per_hour = 3;

// Start-up: slots, the entry range from the index files, "infotag.*" given
// the extension ".def" (never over an existing file).
void signup_init(BDATA* area);

// Slots.
int signup_welcome(BDATA* area);
void signup_policy(BDATA* area);
int signup_read(BDATA* area, const char* arg);
int signup_write(BDATA* area, const char* arg, int from_cmd);
void signup_list(BDATA* area, const char* arg);
int signup_www(WWWCONN* conn, BDATA* area, const char* tag, const char* arg);

// An entry's header and text on the terminal, or appended to file (when
// given) with message saved. 0 done; 1 stopped, unreadable or not written.
int signup_show(BDATA* area, const INDEX& h, const char* file);
// The entry a user record names (USER.signup_entry), for the user dialog;
// message nosignupdata when it cannot be read.
void signup_show_entry(uint32_t entry);

// Copies an entry's ID, handle and personal data into rec.
void signup_parse(const INDEX& h, std::string_view text, USER& rec);
// The value after key in an entry or work-file text ("" when none).
std::string signup_value(std::string_view text, std::string_view key);

// The per-address limit: true when one more sign-up from addr is allowed
// at time now (and counts it). Address 0 (the console) is never limited.
bool signup_rate_take(uint32_t addr, std::time_t now);
// Forgets the counts (tests).
void signup_rate_reset();

} // namespace kavo
