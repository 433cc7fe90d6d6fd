// Slowing password guessing down, on the terminal and the web alike. An
// address that failed many times within a few minutes, across IDs, is
// refused for a while (and the error log says so): a family or an office
// behind one address is never locked out by one caller's typing slips. An
// ID that keeps failing answers
// after a growing delay, which slows a guesser down but never locks the
// owner out. An unknown ID costs the same hash as a wrong password.
#pragma once

#include "core/base/user_record.h"

#include <cstdint>
#include <string_view>

namespace kavo {

// Failures from one address count for this long.
constexpr uint32_t guard_window = 300;
// An address that failed this often within the window stays refused for
// guard_refusal seconds.
constexpr int guard_address_failures = 20;
constexpr uint32_t guard_refusal = 600;
// The longest delay before an ID's password is checked.
constexpr int guard_delay_cap_ms = 8000;

// When logins from address are refused at `when`: the time the refusal
// ends, else 0 (an empty address, the console or a serial line, is never
// refused).
uint32_t login_guard_refused_until(std::string_view address, uint32_t when);
inline bool login_guard_refused(std::string_view address, uint32_t when)
{
    return login_guard_refused_until(address, when) != 0;
}

// A failed login from address for the typed ID: counted for both. True when
// this failure made the address refused (it is logged then).
bool login_guard_failed(std::string_view address, std::string_view id, uint32_t when);

// A login that passed: the ID's failures are forgotten.
void login_guard_passed(std::string_view id);

// How long to wait before the password typed for id is checked (ms).
int login_guard_delay_ms(std::string_view id, uint32_t when);

// Forgets every address and ID.
void login_guard_reset();

// The password check of a login from address: waits the ID's delay, checks
// the password (or spends the same work on a dummy hash when the ID is
// unknown), counts a failure for the address, the ID and a known user's
// record (USER.pwfail_count). u is null for an unknown ID. 1 accepted.
int login_check(std::string_view address, std::string_view id, int serial, const USER* u, std::string_view typed);

// The same without the wait, for a caller that has waited the ID's delay
// its own way (the web answers later instead of holding a worker).
int login_verify(std::string_view address, std::string_view id, int serial, const USER* u, std::string_view typed);

} // namespace kavo
