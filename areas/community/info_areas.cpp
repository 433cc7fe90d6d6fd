// Registers the information, topic, profile, sign-up and journal web modules.
#include "areas/community/info_areas.h"

#include "areas/session/access_log.h"
#include "areas/tree/area_tree.h"
#include "areas/session/general_commands.h"
#include "areas/community/info_pages.h"
#include "areas/community/journal_web.h"
#include "areas/community/profiles.h"
#include "areas/tree/session_services.h"
#include "areas/community/signup.h"
#include "areas/tree/system_areas.h"
#include "areas/community/topics.h"
#include "areas/users/user_file.h"
#include "areas/users/user_settings.h"
#include "areas/web/user_web.h"

namespace kavo {

namespace {

// Hooks the community modules into tables that other code calls through. info_areas_install stores
// one set-up per system area, which receives that area's record and fills its slots, and single
// function pointers for profile, topic, sign-up and information entries. The two small functions
// here adapt calls whose shape differs from what a table expects.
void journal_setup(BDATA* area)
{
    log_setup(area);
    // Set after log_setup, so the slot holds log_www whatever that call put there.
    area->www = log_www;
}

void web_profile(int serial)
{
    // Origin host 0 stands for a local user; with another value prof_show prints nothing.
    prof_show(serial, 0);
}

} // namespace

void info_areas_install()
{
    area_setups.system[SYS_JOURNAL] = journal_setup;
    area_setups.system[SYS_INFO] = info_init;
    area_setups.system[SYS_TOPIC] = topic_init;
    area_setups.system[SYS_PROFILE] = prof_init;
    area_setups.system[SYS_SIGNUP] = signup_init;
    user_settings_hooks.signup_show = signup_show_entry;
    user_links.prof_clear = prof_clear;
    user_web_profile = web_profile;
    general_services.prof_command = prof_command;
    session_services.info_menu = info_menu;
    general_services.topic_command = topic_command;
}

} // namespace kavo
