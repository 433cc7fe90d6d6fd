// Wiring of the information, topic, profile, sign-up and journal web
// modules: their start-up set-ups in the system-area table and the hooks
// the login, the interpreter, the user file and the readers call.
#pragma once

namespace kavo {

// Registers the set-ups and hooks (after users_install).
void info_areas_install();

} // namespace kavo
