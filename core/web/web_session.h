// Web sessions on the web lines: the session number and key (from the
// kernel's strong random source) that every URL of a session carries, the
// claim of a free web line by a new session, the binding of one request to
// the session its URL names (one request of a session at a time), the end
// of a session in place (acting as its line), and the watchdog that ends
// idle sessions and those past a shutdown's deadline. What a session does
// with its user and its areas is the areas layer's (web_session_hooks).
#pragma once

#include "core/base/task.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kavo {

struct WWWCONN;

// The characters of a session key and its length.
inline constexpr std::string_view web_key_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int web_key_length = 5;
// TASK.protocol of a web session.
constexpr int web_protocol = 101;

// A key of five characters, each drawn uniformly from web_key_alphabet.
std::string web_new_key();
// A session number: positive, 31 bits, and held by no web line in use
// (the caller holds sys_mutex when it must stay unique).
int web_new_number();
// "&session=%ld&r=%c%c%c%c%c": the tail of every link of a session.
std::string web_session_string(long number, std::string_view key);

// Guest sessions (login level 0, anonymous callers) never hold every web
// line: of L web lines at most L - max(1, L / 4) hold guests at once (one
// line when L is 1), and at most max(1, L / 4) of them guests from one
// address.
int web_guest_limit();
int web_guest_address_limit();

enum WebClaim : int { WEB_CLAIMED = 0, WEB_NO_LINE = 1, WEB_GUESTS_FULL = 2, WEB_ADDRESS_FULL = 3 };

// Claims the first free web line for a new session (a line is free only
// once everything of its old session is gone) and makes it the current
// line of this thread: the line is reset, in use, busy and not free, with
// a fresh number and key; TASK.protocol 101, TASK.request_socket the
// connection's socket, connect and idle times now, the peer address. The
// connection gets in_session 1 and the session string. When no line is free
// but one is being given back, waits for it (at most 2 seconds). A guest's
// session (guest) is held to the guest limits (WEB_GUESTS_FULL,
// WEB_ADDRESS_FULL). A member's session that finds no line free ends the
// guest session idle longest (reason 1) and takes its line. WEB_NO_LINE when
// every web line is in use and no guest's can be ended.
int web_claim_line(WWWCONN& conn, bool guest);

// Gives the current web line back (a session that could not begin): busy
// off, not in use, free, number and key gone.
void web_release_line();

enum WebBind : int { WEB_BOUND = 0, WEB_NO_SESSION = 1, WEB_BUSY = 2 };

// Binds the request to the session of number and key: the web line in use
// holding both (the key compared in full) becomes this thread's current
// line, marked busy, with TASK.request_socket the connection's socket and the idle
// time now; the connection gets in_session 1 and the session string. While
// another request of the session runs it waits, looking again whenever a
// line is let go or 100 ms pass, for at most 100 such steps' time (10 s;
// then WEB_BUSY). WEB_NO_SESSION when no session matches.
int web_bind_session(WWWCONN& conn, long number, std::string_view key);

// The end of a bound request: the answer is ended (web_answer_end: its
// length, its rest), the line holds no socket any more and is no longer busy. Does nothing when the session
// of the request has ended meanwhile (its line may already serve another).
void web_unbind(long number);
// Tells requests waiting for a busy line of their session that a line was
// let go (its busy mark cleared or its session ended).
void web_line_let_go();

// Ends the session of a web line that is in use and not busy, acting as
// that line: busy on, the session's files closed, a logged-in user hung up
// and logged out with reason (web_session_hooks.logout), the record reset,
// the line free, its console field redrawn. 0 ended; 1 the line is busy or
// holds no session (nothing done).
int web_end_session(TASK& line, int reason);

// Ends the session of the current line from inside one of its requests
// (logout verb, a drop): files closed, a logged-in user hung up and logged
// out with reason, the record reset and the line free.
void web_end_current(int reason);

// The layers above: the logout clean-up of a user session on the current
// line (run when a user is logged in on it). The lines layer above: the
// hang-up of a logged-in line, the redraw of a line's console field and the
// count of lines a shutdown still waits for. main() fills them.
struct WebSessionHooks {
    void (*logout)(int reason) = nullptr;
    void (*hangup)() = nullptr;
    void (*line_status)(const TASK& line) = nullptr;
    void (*shutdown_progress)() = nullptr;
};
extern WebSessionHooks web_session_hooks;

// Seconds a session may stay idle: cutoff0 of system.def, 600 when it is 0.
uint32_t web_idle_limit();

// One pass of the watchdog at time t over every web line: a session idle
// past the limit ends with reason 2; else, during a shutdown whose deadline
// has passed, with reason 253 (then the shutdown moves on).
void web_watchdog_pass(uint32_t t);

// The watchdog thread: a pass every 10 seconds, forever.
void web_watchdog();

// Test settings: the wait step and count of a busy session (100 ms, 100;
// the wait lasts at most their product); returns the previous step.
int web_set_busy_wait(int step_ms, int count);

} // namespace kavo
