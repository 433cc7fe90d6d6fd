// The list, search, dellist and addlist commands that boards, mnotes boards
// and file pools share: the range a command names, the search walk over an
// index, and the caller's skip flag of an area.
#pragma once

#include "areas/tree/area_record.h"
#include "areas/users/user_file.h"
#include "core/base/task.h"
#include "core/defs/message_numbers.h"
#include "core/files/index_file.h"
#include "core/term/message_text.h"

#include <cstdint>
#include <string_view>

namespace kavo {

// The range of a list or search command: from the newest record down to the
// first unless arg names one (current: what "." stands for). False after a
// message: the area is empty (message infono with its title and name) or
// the range is illegal.
bool listing_range(BDATA* area, const char* arg, int infono, int32_t current, int32_t& from, int32_t& to);

// One line of a listing: 0, or 1 when the caller stopped.
using ListingLine = int (*)(BDATA* area, const INDEX& rec);

// Asks for a title and an author and lists every record from from to to
// (either way) that matches, one line each. The number found, or -1 when
// the question was cancelled.
long listing_search(BDATA* area, int32_t from, int32_t to, ListingLine line);

// What a kind gives its list and search slots.
struct ListingKind {
    int infono;                                               // the message of an empty area
    int32_t (*current)(const BDATA* area);                    // what "." stands for
    int (*list_range)(BDATA* area, int32_t from, int32_t to); // the list of a range
    ListingLine line;                                         // one line of it
    std::string_view found;                                   // the count found ("%ld ...")
};

// The list slot: the range arg names, listed.
void listing_list(BDATA* area, const char* arg, const ListingKind& kind);
// The search slot: the range arg names, searched, and the count found.
void listing_find(BDATA* area, const char* arg, const ListingKind& kind);

// The dellist and addlist commands: the caller's skip flag of the area (in
// flags, the USER field of its kind) becomes skip, and message msg says so.
// Guests, and an area that is not valid of its kind, are denied. The
// message's result.
template <std::size_t N>
int listing_set_skip(const BDATA* area, bool valid, uint8_t (USER::*flags)[N], uint8_t skip, int msg)
{
    if (is_guest() || cur_task == nullptr || !valid)
        return put_msg(msg_denied);
    (cur_task->user.*flags)[static_cast<std::size_t>(area->index)] = skip;
    return put_msg(msg);
}

} // namespace kavo
