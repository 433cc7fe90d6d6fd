// The areas layer's wiring, run by main() after the core's: the set-ups of
// the system area kinds (users and groups among them) and the errors area's
// mark, the area tree, the session entry points, the web
// session requests, the area modify dialogue, the editor's signature and the
// user names the session timers log.
#pragma once

namespace kavo {

void install_areas();

} // namespace kavo
