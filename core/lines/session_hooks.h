// The calls from the line loops and the start-up up into the areas, message
// and network layers. main() fills the table before the host starts; an
// empty entry means that layer offers nothing of the kind.
#pragma once

namespace kavo {

struct SessionHooks {
    // The login sequence: 0 a caller is logged in, nonzero the login failed.
    int (*login)() = nullptr;
    // The command interpreter, until the caller quits.
    void (*command_loop)() = nullptr;
    // The logout: reason 0 after a normal end, else the drop reason.
    void (*logout)(int reason) = nullptr;
    // Start-up: builds the area tree and runs every area kind's set-up.
    void (*build_areas)() = nullptr;
    // The inter-host network's call scheduler, run on the current line.
    void (*call_scheduler)() = nullptr;
    // The UUCP poll: whether one is due, and the poll itself.
    bool (*uucp_poll_due)() = nullptr;
    void (*uucp_poll)() = nullptr;
};

extern SessionHooks session_hooks;

} // namespace kavo
