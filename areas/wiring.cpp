// Fills the hook tables the core and the area tree call into the areas
// layer through.
#include "areas/wiring.h"

#include "areas/session/access_log.h"
#include "areas/tree/area_modify.h"
#include "areas/tree/area_tree.h"
#include "areas/tree/errors_area.h"
#include "areas/session/general_commands.h"
#include "areas/community/info_areas.h"
#include "areas/session/session_entry.h"
#include "areas/tree/system_areas.h"
#include "areas/tree/tree_load.h"
#include "areas/users/user_area.h"
#include "areas/users/user_file.h"
#include "areas/users/user_files.h"
#include "areas/users/user_settings.h"
#include "areas/web/user_web.h"
#include "areas/web/web_requests.h"
#include "core/editor/line_editor.h"
#include "core/files/error.h"
#include "core/lines/session_hooks.h"
#include "core/term/session_timers.h"

#include <string>

namespace kavo {

namespace {

// The ID and handle of a live user, from the user tables.
bool names_by_serial(int serial, std::string& id, std::string& handle)
{
    if (user_slot(serial) < 0)
        return false;
    id = user_id_of(serial);
    handle = user_handle_of(serial);
    return true;
}

// The user area's set-up with its web page, which belongs to the web requests.
void user_area_setup(BDATA* area)
{
    user_area_init(area);
    area->www = user_www;
}

} // namespace

void install_areas()
{
    area_setups.system[SYS_ERRORS] = errors_init;
    on_error_recorded = errors_mark;
    area_setups.system[SYS_JOURNAL] = log_setup;
    session_hooks.build_areas = dir_init;
    install_session_hooks();
    install_web_sessions();
    area_modify_install();
    users_install();
    area_setups.system[SYS_USER] = user_area_setup;
    general_services.user_set_handle = user_set_handle;
    general_services.user_set_password = user_change_password;
    general_services.sign_path = sign_path;
    info_areas_install();
    editor_hooks.signature_path = signature_path;
    user_names_by_serial = names_by_serial;
}

} // namespace kavo
