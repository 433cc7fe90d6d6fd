// The read command of an mnotes board: the index pages of its notes with
// their one-key commands, the walk through unread notes, and the reader of
// one note for the note chosen.
#pragma once

#include "areas/tree/area_record.h"

namespace kavo {

// The read slot of an mnotes board. 0, or 1 when the caller stopped the
// whole reading.
int mnindex_read(BDATA* board, const char* arg);

} // namespace kavo
