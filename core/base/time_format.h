// Times as the host shows, logs and reads them: stored times are unsigned
// 32-bit second counts on the local clock; the texts follow the date order
// of system.def (timeformat 0 year/month/day in Japanese, 1 month/day/year,
// 2 day/month/year). Text results live in the line's TASK.timebuf until the
// next call of any formatter here on the same line.
#pragma once

#include "core/base/user_record.h"

#include <cstdint>
#include <string_view>

namespace kavo {

// The current time.
uint32_t now();

// Formats t in one of the modes 0-6:
//   0 "1999/12/24 18:05:09" (every date order; the error log's form)
//   1 the long form with weekday ("1999年12月24日(金)18時 5分",
//     "Fri Dec 24 18:05 1999", "Fri 24 Dec 18:05 1999")
//   2 "99/12/24 18:05" in the date order, 3 its date alone,
//   4 "12/24", 5 " 6:05pm 12/24/99", 6 "12/24  6:05pm".
// A time of 0 gives " --- "; an unknown mode gives "".
std::string_view time_format(uint32_t t, int mode);

// Days, hours and minutes in fixed columns ("   1days  1hr.  1min.").
std::string_view duration_format(uint32_t seconds);

// Hours, minutes and seconds: mode 3 clock style ("1:02.05", " 2.05",
// ".05"), any other mode words ("1hr 2min 5sec").
std::string_view elapsed_format(uint32_t seconds, int mode);

// Reads back a time in the form of mode 0 (the seconds may be left out);
// 0 when the text is not a date and time.
uint32_t parse_datetime(std::string_view text);

// Asks the caller for the time from which items count as new, offering mark
// as the default. 0 mark was set; 1 cancelled or refused (a future time).
int set_sequencer(uint32_t& mark);

// DOS date and time words ((year-1980)<<9 | month<<5 | day and
// hour<<11 | minute<<5 | second/2), in local time.
uint32_t dos_to_time(uint16_t dos_date, uint16_t dos_time);
void time_to_dos(uint32_t t, uint16_t& dos_date, uint16_t& dos_time);

// The user's age when today is their birthday, else 0.
int user_age_today(const USER& u);

// Parts of the current local date.
int this_year2(); // year modulo 100
int this_month(); // 1-12
int this_day();   // 1-31
// Weekday (0 = Sunday) and hour (0-23) of a time on the local clock.
void local_weekday_hour(uint32_t t, int& weekday, int& hour);
int this_hour();  // 0-23

} // namespace kavo
