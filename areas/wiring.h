// The areas layer's wiring, run by main() after the core's: the set-ups of
// the system area kinds and the errors area's mark, the area tree, the session entry points, the web
// session requests, the area modify dialogue and the editor's signature.
#pragma once

namespace kavo {

void install_areas();

} // namespace kavo
