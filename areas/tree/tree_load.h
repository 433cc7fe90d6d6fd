// The start-up load of the whole area tree, which runs every area kind's
// set-up through the registration table.
#pragma once

namespace kavo {

// The start-up load of the whole tree: dir.dat, the set-ups of the system
// areas, boards, pools and game areas, then link.dat.
void dir_init();

} // namespace kavo
