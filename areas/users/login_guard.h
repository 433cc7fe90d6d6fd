// Slowing password guessing down, on the terminal and the web alike. An
// address that failed many times within a few minutes, across IDs, is
// refused for a while (and the error log says so): a family or an office
// behind one address is never locked out by one caller's typing slips. An
// ID that keeps failing answers
// after a growing delay, which slows a guesser down but never locks the
// owner out. An unknown ID costs the same hash as a wrong password.
// A guess counts for its address from the moment it arrives, and an ID is
// checked for one guess at a time: guesses sent side by side are neither
// checked side by side nor all counted only once they are answered.
#pragma once

#include "core/base/user_record.h"

#include <cstdint>
#include <string>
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

// One password guess, from its arrival to its answer. On arrival it counts
// for its address at once: guesses still waiting count with the failures,
// and one that would go past the limit makes the address refused. An ID
// takes one guess at a time; a guess that arrives while another waits for
// the same ID is not checked (busy) and counts as a failure of its
// address. A guess that is let go unchecked (its caller gone) counts as a
// failure of its address too.
class LoginAttempt {
public:
    enum class Verdict { check, refused, busy };

    LoginAttempt(std::string_view address, std::string_view id, uint32_t when);
    ~LoginAttempt();
    LoginAttempt(const LoginAttempt&) = delete;
    LoginAttempt& operator=(const LoginAttempt&) = delete;

    Verdict verdict() const { return verdict_; }
    // refused: when the refusal of the address ends.
    uint32_t refused_until() const { return refused_until_; }
    // check: how long to wait before the password is checked (ms).
    int delay_ms() const { return delay_ms_; }

    // The check of a guess whose verdict is `check`: the password against
    // u (or the same work on a dummy hash when the ID is unknown, u null);
    // a failure counts for the address, the ID and a known user's record
    // (USER.pwfail_count). 1 accepted; 0 refused, also for a guess that was
    // not to be checked or was checked already.
    int verify(int serial, const USER* u, std::string_view typed);

private:
    std::string address_;
    std::string id_;
    Verdict verdict_ = Verdict::refused;
    uint32_t refused_until_ = 0;
    int delay_ms_ = 0;
    bool open_ = false; // holds its ID and counts as waiting for its address
};

// The password check of a login from address: waits the ID's delay, then
// checks as LoginAttempt::verify does. 1 accepted; 0 refused (also when the
// address is refused or the ID is being checked for another guess).
int login_check(std::string_view address, std::string_view id, int serial, const USER* u, std::string_view typed);

} // namespace kavo
