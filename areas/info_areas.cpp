// Registers the information, topic, profile, sign-up and journal web modules.
#include "areas/info_areas.h"

#include "areas/access_log.h"
#include "areas/area_tree.h"
#include "areas/general_commands.h"
#include "areas/info_pages.h"
#include "areas/journal_web.h"
#include "areas/profiles.h"
#include "areas/session_services.h"
#include "areas/signup.h"
#include "areas/system_areas.h"
#include "areas/topics.h"
#include "areas/user_file.h"
#include "areas/user_settings.h"
#include "areas/user_web.h"

namespace kavo {

namespace {

// Connects these modules to the rest of the program by storing function pointers: setup functions
// go into the system-area table under their SYS_ codes, and menu, command and profile functions go
// into the hook structures that other code calls through. Installing only assigns; a setup
// function does its work when its table entry is called.
void journal_setup(BDATA* area)
{
    log_setup(area);
    area->www = log_www;
}

// Fits prof_show to the one-argument profile hook by fixing its second argument at 0.
void web_profile(int serial)
{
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
