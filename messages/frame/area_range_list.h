// The list of a range of an area's records, one line each and paged: the
// walk behind the list commands and the readers' list key of boards,
// mnotes boards and pools, each kind giving its line and what it passes
// over.
#pragma once

#include "areas/tree/area_record.h"
#include "core/files/index_file.h"

#include <cstdint>
#include <functional>

namespace kavo {

// What a kind gives the walk.
struct RangeListing {
    int newline;                                       // term_newpage's argument at the start
    std::function<bool(int32_t n)> passes_over;        // a number left out; empty: none
    std::function<int(const INDEX& rec)> line;         // one line: 0, or 1 when the caller stopped
};

// Lists from..to (either direction) on a new page with paging on: each
// number not passed over has its record read and listed; a record that
// does not read ends the list. 0, or 1 when the caller stopped.
int area_list_range(BDATA* area, int32_t from, int32_t to, const RangeListing& listing);

} // namespace kavo
