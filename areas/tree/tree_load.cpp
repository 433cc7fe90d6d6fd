// The start-up load of the whole area tree: dir.dat, the set-ups of the
// other area kinds, then link.dat.
#include "areas/tree/tree_load.h"

#include "areas/tree/area_tree.h"
#include "areas/tree/directory_area.h"
#include "areas/tree/system_areas.h"
#include "core/base/console_output.h"
#include "core/files/error.h"
#include "core/files/file_access.h"
#include "core/files/locks.h"
#include "core/files/paths.h"
#include "core/text/fixed_str.h"

#include <filesystem>
#include <system_error>

namespace kavo {

namespace {

// A kind whose set-up is not registered: its records are read from its
// file so the tree shows them, and every slot answers typeoff.
void load_unset_kind(std::span<BDATA> table, const char* file, int16_t kind, AreaSaveFn save)
{
    const std::string path(data_path(file));
    // A failed read counts as zero records, so the table comes up cleared and start-up goes on,
    // unlike system_init, where it is fatal.
    int n = area_file_read(path, table);
    if (n < 0)
        n = 0;
    for (std::size_t i = 0; i < table.size(); ++i) {
        BDATA& a = table[i];
        if (static_cast<int>(i) >= n)
            area_clear(a);
        // The position decides the numbers for read and cleared records alike: entry 0 gets index
        // 0 and serial 1.
        a.index = static_cast<int16_t>(i);
        a.serial = static_cast<int16_t>(i + 1);
        a.kind = kind;
        area_set_typeoff_slots(a);
        a.save = save;
    }
}

int save_in(BDATA* a, const char* file, std::span<const BDATA> table)
{
    // An index outside the table gives 1 without a report; a failed write is reported first and
    // then gives 1 as well.
    if (a->index < 0 || static_cast<std::size_t>(a->index) >= table.size())
        return 1;
    MemLock hold = lock_mem();
    const std::string path(data_path(file));
    const int rc = area_file_write(path, table, a->index);
    if (rc == 0)
        return 0;
    error_report(rc, path);
    return 1;
}

// A save slot receives only the record, so these wrappers supply the file and table that belong to
// its kind.
int unset_board_save(BDATA* a) { return save_in(a, "board.dat", boards); }
int unset_pool_save(BDATA* a) { return save_in(a, "pool.dat", pools); }

std::string dir_path()
{
    return std::string(data_path(dir_file));
}

} // namespace

// Directories come first because the later set-ups receive pointers into dirs and replace slots
// there; running dir_set_slots after them would undo that. link_init comes last, when the tables
// of all kinds are filled.
void dir_init()
{
    con_puts("setting directory data ");
    const std::string path = dir_path();
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        // dir.dat is created empty, as the host keeps it.
        AtomicFileWriter out(path);
        if (!out.ok() || !out.commit())
            fatal_error(ERR_CREATE_OPEN, path);
    }
    remove_rewrite_leftovers(path.substr(0, path.rfind('/') + 1), "dir.dat");
    const int n = area_file_read_checked(path, dirs, false);
    for (int i = 0; i < dir_count; ++i) {
        BDATA& d = dirs[static_cast<std::size_t>(i)];
        if (i < n) {
            con_putc('.');
            rename_ext(field_view(d.directory), "*.msg", ".txt");
        } else {
            area_clear(d);
            // The numbers are set before dir_default, which is given nothing but the record to
            // work from.
            d.index = static_cast<int16_t>(i);
            d.serial = static_cast<int16_t>(i + 1);
            dir_default(&d);
        }
    }
    // A second pass over the whole table renumbers the records read from the file too, so stored
    // numbers that disagree with the position do not survive.
    for (int i = 0; i < dir_count; ++i) {
        BDATA& d = dirs[static_cast<std::size_t>(i)];
        d.index = static_cast<int16_t>(i);
        d.serial = static_cast<int16_t>(i + 1);
        d.kind = AREA_DIR;
        d.node = static_cast<uint8_t>(i);
        dir_set_slots(d);
    }
    con_puts("\n");

    system_init(&dirs[DIR_SYSTEM]);
    // Without a registered set-up the boards are still loaded and can be saved, but their other
    // slots answer typeoff; pools work the same way.
    if (area_setups.boards != nullptr)
        area_setups.boards(&dirs[DIR_BOARD]);
    else
        load_unset_kind(boards, "board.dat", AREA_BOARD, unset_board_save);
    if (area_setups.pools != nullptr)
        area_setups.pools(&dirs[DIR_POOL]);
    else
        load_unset_kind(pools, "pool.dat", AREA_POOL, unset_pool_save);
    game_init(&dirs[DIR_GAME]);
    link_init();
}

} // namespace kavo
