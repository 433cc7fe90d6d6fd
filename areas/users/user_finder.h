// The sysop's user finder: a selection of users narrowed step by step (by
// ID, handle, level, days without access), listed, exported as CSV, or
// changed in bulk (level, deletion).
#pragma once

#include <string>
#include <string_view>

namespace kavo {

// The finder's prompt loop ("FIND>>"). 0.
int user_findex();

// One CSV field (RFC 4180): always quoted, embedded quotes doubled, and a
// leading '=', '+', '-' or '@' preceded by a single quote so that a
// spreadsheet does not take the field for a formula.
std::string csv_field(std::string_view text);

} // namespace kavo
