// The errors system area (system area 7): the sysop reads the error reports
// of errors/errors.txt, the new ones since the reading mark or the whole
// list. The error module marks the area whenever it records a report.
#pragma once

#include "areas/tree/area_record.h"

#include <cstdint>
#include <string_view>

namespace kavo {

constexpr const char* errors_area_dir = "errors";
constexpr const char* errors_area_file = "errors/errors.txt";

// Sets up the area at start-up: its slots, its directory "errors", the
// extension ".txt" for the error logs, and BDATA.last_write from the newest
// report in errors.txt (created when missing; fatal 6 when that fails).
void errors_init(BDATA* a);

// Marks the area set up by errors_init as written at `when` (the error
// module's on_error_recorded; nothing before the set-up).
void errors_mark(uint32_t when);

// The newest leading time of the lines of an errors.txt text (0 none).
uint32_t errors_newest(std::string_view text);

// Slots.
int errors_welcome(BDATA* a);
void errors_policy(BDATA* a);
int errors_read(BDATA* a, const char* arg);
void errors_list(BDATA* a, const char* arg);
int errors_add(BDATA* a, const char* arg);

} // namespace kavo
