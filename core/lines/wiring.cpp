// Fills the core's driver table and the hooks its lower folders call up
// through.
#include "core/lines/wiring.h"

#include "core/lines/console_status.h"
#include "core/lines/line_loop.h"
#include "core/lines/modem.h"
#include "core/lines/serial_line.h"
#include "core/lines/telnet_line.h"
#include "core/term/session_timers.h"
#include "core/term/term_input.h"
#include "core/transfer/transfer_line.h"
#include "core/web/web_line.h"
#include "core/web/web_session.h"

namespace kavo {

void install_core()
{
    serial_driver_register();
    telnet_driver_register();
    web_driver_register();
    telnet_session = telnet_task;
    transfer_flow = modem_flow;
    web_session_hooks.hangup = line_hangup;
    web_session_hooks.line_status = line_status;
    web_session_hooks.shutdown_progress = shutdown_progress;
    line_status_refresh = line_status_time;
}

} // namespace kavo
