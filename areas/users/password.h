// Callers' passwords in their user records. A record never holds a password
// in the clear on disk: USER.password keeps only a marker that a password is
// set, and the salted hash lives at the front of USER.reserved. Every check
// of a typed password (terminal login, su, web login, password change) goes
// through password_check.
#pragma once

#include "core/base/user_record.h"

#include <cstddef>
#include <string_view>

namespace kavo {

// Longest password a caller can have.
constexpr std::size_t password_max = 9;
// Bytes at the front of USER.reserved that hold the hash (NUL-terminated).
constexpr std::size_t password_hash_bytes = 128;
// What USER.password holds once the password is hashed.
inline constexpr std::string_view password_marker = "********";

// The record has a password (hashed, or still in the clear in memory).
bool password_is_set(const USER& u);

// The record's password is in its stored form: the marker and a hash.
bool password_is_hashed(const USER& u);

// Sets the record's password to clear (hashed at once); an empty clear
// removes the password. 0 done; 1 refused (longer than password_max, a
// NUL inside, or no hash could be made), the record unchanged.
int password_set(USER& u, std::string_view clear);

// Removes the password (marker and hash zeroed).
void password_clear(USER& u);

// The one check of a typed password against a record: 1 accepted, 0 not.
// A record without a password lets in only an empty answer, and only when
// the record is a guest's (level 0). A typed text longer than
// password_max never matches.
int password_check(const USER& u, std::string_view typed);

// The check of a password typed for an ID that does not exist: always 0,
// after the same hashing work a wrong password of a real user costs, so the
// time of the answer does not tell whether the ID exists.
int password_check_unknown(std::string_view typed);

// Replaces a password that the record still holds in the clear by its
// hash. 0 nothing to do or done; 1 no hash could be made (record unchanged).
int password_seal(USER& u);

// Zeroes USER.reserved behind the stored hash (the per-login reset of the
// reserved bytes); the hash itself stays.
void user_reserved_clear(USER& u);

} // namespace kavo
