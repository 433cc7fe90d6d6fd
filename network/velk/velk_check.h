// The call scheduler: a pass over the neighbour records that calls, one
// after the other on the current line, every neighbour that is due.
#pragma once

#include "network/velk/host_record.h"

#include <cstdint>

namespace kavo {

// What the decision needs besides the record.
struct VelkDueContext {
    uint32_t now = 0;
    int weekday = 0;     // 0 = Sunday
    int hour = 0;        // 0-23
    bool spool = false;  // mail waits for the neighbour
    int line_kind = 0;   // LINE_SERIAL, LINE_NET, ...
};

// True when the pass calls the neighbour of this (live) record.
bool velk_due(const HOST& h, const VelkDueContext& c);

// The pass on the current line. 1 when at least one neighbour was called.
int velk_check();

} // namespace kavo
