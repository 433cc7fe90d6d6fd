// The board reader: one article at a time from the caller's first new
// article (or a given number or range), with its one-key commands, and the
// caller's new-article mark that moves when the reading ends normally.
#pragma once

#include "areas/tree/area_record.h"
#include "core/files/index_file.h"
#include "messages/frame/area_reader.h"

namespace kavo {

// The read slot of a plain board. 0 normal end; 1 the caller stopped (which
// ends a walk over several areas).
int bd_read(BDATA* board, const char* arg);

} // namespace kavo
