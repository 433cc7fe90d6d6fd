// Board expiry: old index files of plain boards, and the dispatch to the
// mnotes boards' expiry (through the mnotes kind's hook).
#include "messages/board/board_expiry.h"

#include "areas/tree/area_tree.h"
#include "core/files/error.h"
#include "core/files/index_file.h"
#include "core/files/locks.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "messages/board/board_area.h"
#include "platform/dir_list.h"
#include "platform/file_share.h"

namespace kavo {

// Deletes whole index files from the oldest end while the board spans too many, then rescans the
// range and saves the board once, and only if something moved. The memory lock is held until
// return, so it covers the deletions as well as the save. bd_expire_all chooses this path for
// boards whose mnotes is 0.
void bd_expire(BDATA* b)
{
    if (b->auto_delete <= 0)
        return;
    MemLock hold = lock_mem();
    const int32_t newest_file = (b->next - 2) / index_slots;
    bool moved = false;
    // File positions count from 0: with auto_delete 3, oldest file 1 and newest file 5, files 1
    // and 2 go.
    while (b->first_stored >= 1 && newest_file - (b->first_stored - 1) / index_slots >= b->auto_delete) {
        const std::string path(idx_path(b, b->first_stored));
        if (path_exists(path) && remove_path(path))
            error_notice(ERR_NOTICE, path + " deleted");
        // Moves on even when the file was missing or could not be removed, so the loop ends.
        b->first_stored += index_slots;
        b->start = b->first_stored;
        moved = true;
    }
    if (!moved)
        return;
    bd_scan_range(b);
    error_notice(ERR_NOTICE, str_format("board '%s' fixed to %ld - %ld", field_view(b->name),
                                        static_cast<long>(b->start), static_cast<long>(b->end)));
    bd_save(b);
}

void bd_expire_all()
{
    for (BDATA& b : boards) {
        if (b.empty != 0)
            continue;
        if (b.mnotes == 0)
            bd_expire(&b);
        else if (board_mnotes_hooks.mnindex_expire != nullptr)
            board_mnotes_hooks.mnindex_expire(&b);
    }
}

} // namespace kavo
