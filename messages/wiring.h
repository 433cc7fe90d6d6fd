// The message layer's wiring, run by main() after the areas': the board
// and pool kinds' set-ups, the index-file and range hooks of the core, the
// slots each kind's reader, writer and web view answer, and the boards' web
// pages.
#pragma once

namespace kavo {

void install_messages();

// The slots of one kind that its reader, writer and web view answer (and,
// for mnotes boards, the repair of their files); install_messages runs all
// three.
void boards_install();
void mnotes_install();
void pools_install();

} // namespace kavo
