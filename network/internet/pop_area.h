// The POP area (system area 12): its slots.
#pragma once

#include "areas/tree/area_record.h"

namespace kavo {

// Fills the slots of the POP area and renames old POP logs to ".txt".
void pop_setup(BDATA* area);

} // namespace kavo
