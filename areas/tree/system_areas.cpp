// System areas: system.dat, the defaults of new records, the shared slots,
// the system and game categories.
#include "areas/tree/system_areas.h"

#include "areas/tree/access.h"
#include "areas/tree/area_tree.h"
#include "areas/tree/directory_area.h"
#include "core/base/config.h"
#include "core/base/console_output.h"
#include "core/files/error.h"
#include "core/files/file_access.h"
#include "core/files/locks.h"
#include "core/files/paths.h"
#include "core/term/message_text.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"

#include <string>

namespace kavo {

// Builds the table of system areas from system.dat at start-up and supplies the slots those areas
// share. system_init reads the file, gives absent records their defaults, stamps number, kind and
// slots on each record, writes a short file back, runs the registered set-ups and then applies the
// configured rights. system_save later writes from the same table under the memory lock. The names
// below are looked up by area index, so their order must match the SystemArea numbers. The game
// part only resets its table and installs typeoff slots.
const std::array<const char*, named_sysareas> system_default_names = {
    "user", "profile", "mbox", "journal", "info", "topic", "group",
    "errors", "signup", "velk", "uucp", "voice", "pop",
};

// The values fill AreaLabels by position, so the nullptr entries have to stay or the labels after
// them move to other fields.
const AreaLabels system_labels = {
    "Name Title Directory Flag Start End neXt Group\nRead-only List Write Quit\n",
    nullptr,
    "Name            : ",
    "Title           : ",
    "Directory       : ",
    "Flag            : ",
    "Start           : ",
    "End             : ",
    "neXt            : ",
    nullptr,
    "read/write Group: ",
    "Readonly group  : ",
    nullptr,
    nullptr,
    "Auto delete     : ",
};

namespace {

constexpr int help_system = 73;

std::string system_path()
{
    return std::string(data_path(system_file));
}

std::string area_file(const BDATA* a, const char* pattern)
{
    // The file name uses the serial, which is the index plus one: SYS_ERRORS has index 7, so its
    // welcome file is s08_welc.
    const std::string name = str_format(pattern, a->serial);
    return std::string(make_path(field_view(a->directory), name));
}

int game_welcome(BDATA*)
{
    area_noop();
    return 0;
}

} // namespace

void system_default(BDATA* a)
{
    const int i = a->index;
    // Needs a->index set beforehand; a record outside the named range is left as the caller
    // cleared it.
    if (i < 0 || i >= named_sysareas)
        return;
    field_set(a->name, system_default_names[static_cast<std::size_t>(i)]);
    field_set(a->title, system_default_names[static_cast<std::size_t>(i)]);
    field_set(a->directory, system_default_names[static_cast<std::size_t>(i)]);
    a->flag.fill(FLAG_WRITE);
    switch (i) {
    case SYS_MBOX:
        a->auto_delete = 20;
        break;
    case SYS_ERRORS:
    case SYS_SIGNUP:
    case SYS_VELK:
    case SYS_UUCP:
        // Only entries 0 to 8 are hidden, so flag[9] keeps the FLAG_WRITE from the fill above.
        for (int l = 0; l <= 8; ++l)
            a->flag[static_cast<std::size_t>(l)] = FLAG_HIDDEN;
        if (i == SYS_SIGNUP)
            a->flag[0] = FLAG_WRITE; // guests may sign up
        break;
    case SYS_VOICE:
        a->end = 20; // the number of chat rooms
        break;
    default:
        break;
    }
}

void system_init(BDATA* category)
{
    con_puts("setting system data ");
    category->policy = system_cat_policy;
    category->add = system_cat_add;

    const std::string path = system_path();
    // Cuts the path after its last slash, so "data/system.dat" would give "data/"; without a
    // slash, npos + 1 wraps to 0 and the directory is empty text.
    remove_rewrite_leftovers(path.substr(0, path.rfind('/') + 1), system_file);
    // The span stops at the named areas, so n is at most 13 and the loop below builds any higher
    // records afresh at each start.
    const int n = area_file_read(path, std::span<BDATA>(sysareas.data(), named_sysareas));
    if (n < 0)
        fatal_error(ERR_CREATE_OPEN, path);

    for (int i = 0; i < sysarea_count; ++i) {
        BDATA& a = sysareas[static_cast<std::size_t>(i)];
        if (i < n) {
            rename_ext(field_view(a.directory), "*.msg", ".txt");
        } else {
            area_clear(a);
            // The index has to be in place before system_default, which picks the name and the
            // special cases from it.
            a.index = static_cast<int16_t>(i);
            a.serial = static_cast<int16_t>(i + 1);
            if (i < named_sysareas) {
                system_default(&a);
            } else {
                a.flag.fill(FLAG_HIDDEN); // in use, never listed or entered
            }
        }
        // Applied to stored and new records alike, so the number and kind follow the place in the
        // table whatever the file held.
        a.empty = 0;
        a.mnotes = 0;
        a.kind = AREA_SYSTEM;
        a.index = static_cast<int16_t>(i);
        a.serial = static_cast<int16_t>(i + 1);
        area_set_typeoff_slots(a);
        a.save = system_save;
        a.www = area_www_default;
        a.labels = &system_labels;
    }
    if (n < named_sysareas) {
        // The named records the file lacked go in as defaults (no gaps).
        const int rc = area_file_write(path, sysareas, named_sysareas - 1);
        if (rc != 0)
            fatal_error(rc == ERR_WRITE_OPEN ? ERR_CREATE_OPEN : ERR_WRITE, path);
    }

    // Runs after the common slots are set, so a set-up can replace them; an area with no set-up
    // keeps its typeoff slots.
    for (int i = 0; i < named_sysareas; ++i)
        if (area_setups.system[static_cast<std::size_t>(i)] != nullptr)
            area_setups.system[static_cast<std::size_t>(i)](&sysareas[static_cast<std::size_t>(i)]);
    con_puts("\n");
    system_config_rights();
}

void system_config_rights()
{
    sysareas[SYS_VELK].flag[9] = FLAG_WRITE;
    // With the mail option at 0 the whole flag array is hidden, flag[9] included. Otherwise only
    // flag[9] is forced to FLAG_WRITE and the other entries keep their stored values. Running last
    // in system_init lets this override both the file and the set-ups.
    for (auto [idx, on] : {std::pair{SYS_UUCP, uucp_def.uucp_mail}, std::pair{SYS_POP, pop_def.pop_mail}}) {
        BDATA& a = sysareas[static_cast<std::size_t>(idx)];
        if (on == 0)
            a.flag.fill(FLAG_HIDDEN);
        else
            a.flag[9] = FLAG_WRITE;
    }
}

int system_save(BDATA* a)
{
    if (a->index < 0 || a->index >= sysarea_count)
        return 1;
    // Held during the write so that no other holder of the lock works on the shared table or the
    // file meanwhile.
    MemLock hold = lock_mem();
    const std::string path = system_path();
    const int rc = area_file_write(path, sysareas, a->index);
    if (rc == 0)
        return 0;
    make_path("", path);
    error_report(rc, path);
    return 1;
}

int sys_welcome(BDATA* a)
{
    return show_msgfile(area_file(a, "s%02d_welc"), true);
}

int sys_policy(BDATA* a)
{
    return show_msgfile(area_file(a, "s%02d_pol"), true);
}

void system_cat_policy(BDATA* a)
{
    // Help follows only when the policy was shown to its end; a stopped reader (1) or a missing
    // file (-1) gets none.
    if (dir_policy_file(a) == 0)
        put_help(help_system, access_is_sysop());
}

int system_cat_add(BDATA*, const char*)
{
    return 1;
}

int game_add(BDATA*, const char*)
{
    return 1;
}

void game_init(BDATA* category)
{
    // dir_init has already given this category the directory slots, so this has to run after it
    // set them.
    category->welcome = game_welcome;
    category->policy = area_typeoff_policy;
    category->read = area_typeoff_read;
    category->write = area_typeoff_write;
    category->list = area_typeoff_list;
    category->search = area_typeoff_search;
    category->del = area_typeoff_del;
    category->add = game_add;
    // The game areas stay blank and unused-looking (all flags 0, never
    // listed or entered); their slots answer typeoff should anything reach them.
    for (int i = 0; i < game_count; ++i) {
        BDATA& g = games[static_cast<std::size_t>(i)];
        g = BDATA{};
        g.kind = AREA_GAME;
        g.index = static_cast<int16_t>(i);
        area_set_typeoff_slots(g);
        // Set after area_set_typeoff_slots, so that game_add is the add slot that stays.
        g.add = game_add;
    }
}

} // namespace kavo
