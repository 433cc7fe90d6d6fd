// Fills the hook tables the core and the areas layer call into the boards
// and pools through.
#include "messages/wiring.h"

#include "areas/tree/area_tree.h"
#include "areas/community/profiles.h"
#include "areas/tree/session_services.h"
#include "areas/users/user_settings.h"
#include "messages/board_area.h"
#include "messages/board_expiry.h"
#include "messages/board_reader.h"
#include "messages/board_web.h"
#include "messages/mnotes_index.h"
#include "messages/pool_area.h"
#include "messages/pool_transfer.h"

namespace kavo {

void install_messages()
{
    area_setups.boards = bd_init;
    board_core_hooks_install();
    mnotes_install();
    session_services.bd_expire_all = bd_expire_all;
    area_setups.pools = pl_init;
    install_web();
    board_reader_hooks.prof_show = prof_show;
    // The settings' protocol choice shows the pools' download menu.
    user_settings_hooks.down_menu = [] { down_menu(); };
}

} // namespace kavo
