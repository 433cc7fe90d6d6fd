// kavobbs: the bulletin board host. This is the one place that wires the
// folders together: it registers the line drivers, the area kinds' set-ups
// and the calls from the line loops into the upper layers, then runs the
// start-up.
#include "areas/access_log.h"
#include "areas/area_modify.h"
#include "areas/area_tree.h"
#include "areas/info_areas.h"
#include "areas/profiles.h"
#include "areas/session_entry.h"
#include "areas/system_areas.h"
#include "areas/user_area.h"
#include "core/lines/line_loop.h"
#include "core/lines/modem.h"
#include "core/lines/serial_line.h"
#include "core/lines/session_hooks.h"
#include "core/lines/startup.h"
#include "core/lines/telnet_line.h"
#include "core/transfer/transfer_line.h"
#include "core/web/http_server.h"
#include "core/web/web_line.h"
#include "messages/board_area.h"
#include "messages/board_reader.h"
#include "messages/board_web.h"
#include "messages/mnotes_index.h"

namespace {

void register_line_drivers()
{
    kavo::serial_driver_register();
    kavo::telnet_driver_register();
    kavo::web_driver_register();
    kavo::telnet_session = kavo::telnet_task;
    kavo::transfer_flow = kavo::modem_flow;
}

void register_area_kinds()
{
    kavo::area_setups.system[kavo::SYS_JOURNAL] = kavo::log_setup;
    kavo::area_setups.boards = kavo::bd_init;
    kavo::mnotes_install();
    kavo::session_hooks.build_areas = kavo::dir_init;
    kavo::area_modify_install();
    kavo::users_install();
    kavo::info_areas_install();
    kavo::board_reader_hooks.prof_show = kavo::prof_show;
}

} // namespace

int main(int argc, char** argv)
{
    register_line_drivers();
    register_area_kinds();
    kavo::install_session_hooks();
    kavo::install_web();
    kavo::host_main(argc, argv);
}
