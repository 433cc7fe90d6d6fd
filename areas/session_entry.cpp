// The session entry points that the line loops call.
#include "areas/session_entry.h"

#include "areas/command_interpreter.h"
#include "areas/general_commands.h"
#include "areas/login.h"
#include "areas/logout.h"
#include "core/lines/session_hooks.h"

namespace kavo {

// Hands login, the command loop and logout to the line loops through session_hooks and registers
// the general commands; session_logout chooses between the full logout and the clean-up by reason.
void session_logout(int reason)
{
    if (reason == 0)
        logout();
    else
        logout_cleanup(reason);
}

void install_session_hooks()
{
    session_hooks.login = [] { return login_user(); };
    session_hooks.command_loop = [] { command_loop(); };
    session_hooks.logout = session_logout;
    general_commands_install();
}

} // namespace kavo
