// The session entry points that the line loops call.
#include "areas/session/session_entry.h"

#include "areas/session/command_interpreter.h"
#include "areas/session/general_commands.h"
#include "areas/session/login.h"
#include "areas/session/logout.h"
#include "areas/session/reading_commands.h"
#include "core/lines/session_hooks.h"

namespace kavo {

// Installs the table through which the line loops reach the session, then registers the general
// and reading commands; when a session ends, session_logout picks the full logout for reason 0 and
// logout_cleanup for any other value.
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
    reading_commands_install();
}

} // namespace kavo
