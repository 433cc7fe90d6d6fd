// Board expiry: when the last caller leaves, each board in use drops its
// oldest index files beyond the hundreds of articles it keeps (an mnotes
// board expires its notes by age instead).
#pragma once

#include "areas/tree/area_record.h"

namespace kavo {

// Expires every board in use: an mnotes board through the mnotes kind's
// hook (mnindex_expire), a plain one with bd_expire. The logout's idle work
// calls it.
void bd_expire_all();

// Removes the oldest index files of a plain board until at most
// BDATA.auto_delete files (hundreds of articles) remain, with a notice per
// file; then the range is rebuilt from the files left and the board saved.
// auto_delete 0 or below expires nothing.
void bd_expire(BDATA* board);

} // namespace kavo
