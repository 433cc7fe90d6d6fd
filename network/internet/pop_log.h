// The POP area's own files: its directory and the monthly POP log that the
// clients, the delivery of received mail and the hand-off write to.
#pragma once

#include <string>
#include <string_view>

namespace kavo {

// Appends one line to the monthly POP log "plogYYMM.txt" of the POP area.
void pop_log(std::string_view text);
// A path in the POP area's directory.
std::string pop_path(std::string_view name);

} // namespace kavo
