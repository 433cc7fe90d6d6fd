// The message layer's wiring, run by main() after the areas': the board
// kind's set-up, the index-file and range hooks of the core, and the boards'
// web pages.
#pragma once

namespace kavo {

void install_messages();

} // namespace kavo
