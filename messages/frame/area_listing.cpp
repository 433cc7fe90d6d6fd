// Range and search walk of the list and search commands.
#include "messages/frame/area_listing.h"

#include "areas/tree/access.h"
#include "core/base/task.h"
#include "core/defs/definitions.h"
#include "core/defs/message_numbers.h"
#include "core/term/message_text.h"
#include "core/term/search_terms.h"
#include "core/term/term_output.h"
#include "core/text/fixed_str.h"
#include "core/text/ranges.h"

#include <algorithm>
#include <array>
#include <string>

namespace kavo {

bool listing_range(BDATA* area, const char* arg, int infono, int32_t current, int32_t& from, int32_t& to)
{
    const int32_t last = area_last(area);
    if (last == 0) {
        term_printf(message_text(infono), area->title, area->name);
        return false;
    }
    // Set before parsing as the range to start from: last to first, so newest articles come first
    // unless arg changes it.
    from = last;
    to = area_first(area);
    if (area_parse_range(arg, from, to, area, current) != 0) {
        put_msg(msg_illegal);
        return false;
    }
    return true;
}

long listing_search(BDATA* area, int32_t from, int32_t to, ListingLine line)
{
    std::array<char, 64> title{};
    int author = 0;
    if (input_title_author(title, author) != 0)
        return -1;
    const std::string text(field_view(title));
    // A range of one number gets step -1, which does no harm as the first step leaves the range.
    const int step = from < to ? 1 : -1;
    const int32_t lo = std::min(from, to), hi = std::max(from, to);
    TASK& t = *cur_task;
    t.page_count = 1;
    long count = 0;
    // The bounds are tested on both sides because the walk may go either way.
    for (int32_t n = from; n >= lo && n <= hi;) {
        INDEX rec;
        // The search can find a match beyond the range, so the number found is tested again.
        if (idx_search(area, n, rec, author, text, step) != 0 || rec.number < lo || rec.number > hi)
            break;
        // Counted before it is shown, so the record at which line stops the walk is in the total.
        ++count;
        if (line(area, rec) != 0)
            break;
        // Goes on from the match, not from n: searching down from 40 with a hit at 37 continues at
        // 36.
        n = rec.number + step;
    }
    t.page_count = 0;
    return count;
}

void listing_list(BDATA* area, const char* arg, const ListingKind& kind)
{
    int32_t from = 0, to = 0;
    if (listing_range(area, arg, kind.infono, kind.current(area), from, to))
        kind.list_range(area, from, to);
}

void listing_find(BDATA* area, const char* arg, const ListingKind& kind)
{
    if (cur_task == nullptr)
        return;
    int32_t from = 0, to = 0;
    if (!listing_range(area, arg, kind.infono, kind.current(area), from, to))
        return;
    const long count = listing_search(area, from, to, kind.line);
    // A count of -1 means the search questions were not completed, and nothing is printed; a
    // search without matches does report 0.
    if (count >= 0)
        term_printf(kind.found, count);
}

} // namespace kavo
