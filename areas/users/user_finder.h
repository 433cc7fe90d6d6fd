// The sysop's user finder: a selection of users narrowed step by step (by
// ID, handle, level, days without access), listed, exported as CSV, or
// changed in bulk (level, deletion).
#pragma once

#include "areas/tree/area_record.h"

#include <string>
#include <string_view>

namespace kavo {

// The user area's read, which the finder's r runs on the user it names;
// filled when the user area is installed.
struct UserFinderHooks {
    AreaReadFn user_read = nullptr;
};
extern UserFinderHooks user_finder_hooks;

// The finder's prompt loop ("FIND>>"). 0.
int user_findex();

// One CSV field (RFC 4180): always quoted, embedded quotes doubled, and a
// leading '=', '+', '-' or '@' preceded by a single quote so that a
// spreadsheet does not take the field for a formula.
std::string csv_field(std::string_view text);

} // namespace kavo
