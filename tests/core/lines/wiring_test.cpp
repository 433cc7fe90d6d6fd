// The core's wiring: the hooks its lower folders call up through point at
// the lines layer's functions.
#include "core/lines/wiring.h"

#include "core/lines/console_status.h"
#include "core/lines/line_loop.h"
#include "core/lines/modem.h"
#include "core/lines/telnet_line.h"
#include "core/term/session_timers.h"
#include "core/term/term_input.h"
#include "core/web/web_session.h"

#include <gtest/gtest.h>

using namespace kavo;

// The hooks are process-wide variables, so their values are saved first and put back at the end
// for the tests that follow.
TEST(CoreWiring, FillsTheStatusRefreshAndTheWebSessionCalls)
{
    const WebSessionHooks saved_web = web_session_hooks;
    auto* saved_refresh = line_status_refresh;
    auto* saved_telnet = telnet_session;
    // Emptied beforehand, so that the matches below prove install_core filled them and are not
    // left from an earlier call.
    line_status_refresh = nullptr;
    web_session_hooks = WebSessionHooks{};

    install_core();
    // These checks are EXPECT and not ASSERT: a failure must not return before the hooks are
    // restored.
    EXPECT_EQ(line_status_refresh, &line_status_time);
    EXPECT_EQ(web_session_hooks.hangup, &line_hangup);
    EXPECT_EQ(web_session_hooks.line_status, &line_status);
    EXPECT_EQ(web_session_hooks.shutdown_progress, &shutdown_progress);
    EXPECT_EQ(telnet_session, &telnet_task);

    web_session_hooks = saved_web;
    line_status_refresh = saved_refresh;
    telnet_session = saved_telnet;
}
