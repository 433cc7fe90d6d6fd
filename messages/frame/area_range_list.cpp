// The paged list of a range of an area's records.
#include "messages/frame/area_range_list.h"

#include "core/base/task.h"
#include "core/term/term_output.h"

namespace kavo {

// Walks an area's records by number from one end of a range to the other and hands each readable
// one to the kind's line callback.
int area_list_range(BDATA* a, int32_t from, int32_t to, const RangeListing& listing)
{
    TASK* t = cur_task;
    if (t == nullptr)
        return 0;
    term_newpage(listing.newline);
    t->page_count = 1;
    const int step = from <= to ? 1 : -1;
    int rc = 0;
    // The end test follows the body, so from == to still lists one record; 5 to 3 visits 5, 4 and
    // 3.
    for (int32_t n = from;; n += step) {
        INDEX rec;
        if (listing.passes_over && listing.passes_over(n)) {
            if (n == to)
                break;
            continue;
        }
        if (idx_read(a, n, rec) != 0)
            break;
        if (listing.line(rec) != 0) {
            rc = 1;
            break;
        }
        if (n == to)
            break;
    }
    t->page_count = 0;
    return rc;
}

} // namespace kavo
