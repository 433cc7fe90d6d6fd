// Fills the hook tables the core and the areas layer call into the boards
// and pools through, and the slots of each kind that its reader, writer and
// web view answer.
#include "messages/wiring.h"

#include "areas/tree/area_tree.h"
#include "areas/community/profiles.h"
#include "areas/tree/session_services.h"
#include "areas/users/user_settings.h"
#include "messages/board/board_area.h"
#include "messages/board/board_expiry.h"
#include "messages/board/board_reader.h"
#include "messages/board/board_web.h"
#include "messages/board/board_writer.h"
#include "messages/mnotes/mnotes_index.h"
#include "messages/mnotes/mnotes_index_reader.h"
#include "messages/mnotes/mnotes_web.h"
#include "messages/pool/pool_area.h"
#include "messages/pool/pool_reader.h"
#include "messages/pool/pool_transfer.h"
#include "messages/pool/pool_web.h"

namespace kavo {

void boards_install()
{
    board_slots.read = bd_read;
    board_slots.write = bd_write;
}

void mnotes_install()
{
    AreaSlots& slots = board_mnotes_hooks.slots;
    slots.welcome = mnindex_welcome;
    slots.policy = mnindex_policy;
    slots.read = mnindex_read;
    slots.write = mnindex_write;
    slots.list = mnindex_list;
    slots.search = mnindex_search;
    slots.www = mn_www;
    board_mnotes_hooks.mnindex_fix_files = mnindex_fix_files;
    board_mnotes_hooks.mnindex_expire = mnindex_expire;
}

void pools_install()
{
    pool_slots.read = pl_read;
    pool_slots.write = pl_write;
    pool_slots.www = pl_www;
    pl_web_install();
}

void install_messages()
{
    area_setups.boards = bd_init;
    board_core_hooks_install();
    boards_install();
    mnotes_install();
    session_services.bd_expire_all = bd_expire_all;
    area_setups.pools = pl_init;
    pools_install();
    install_web();
    board_reader_hooks.prof_show = prof_show;
    // The settings' protocol choice shows the pools' download menu.
    user_settings_hooks.down_menu = [] { down_menu(); };
}

} // namespace kavo
