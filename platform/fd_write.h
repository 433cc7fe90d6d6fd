// Writing bytes to an open descriptor (a session's output file slot).
#pragma once

#include <string_view>

namespace kavo {

// Writes all of bytes to fd, going on after partial writes and interrupts.
// False on any failure (or fd below 0).
bool fd_write_all(int fd, std::string_view bytes);

} // namespace kavo
