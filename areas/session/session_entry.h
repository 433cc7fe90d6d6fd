// Wires the areas layer's session into the line loops: the login, the
// command interpreter and the logout.
#pragma once

namespace kavo {

// Fills session_hooks (login, command loop, logout). Called once by main()
// before the lines start.
void install_session_hooks();

// The logout hook: 0 after the exit command (the full logout), any other
// value is a drop reason (the clean-up only).
void session_logout(int reason);

} // namespace kavo
