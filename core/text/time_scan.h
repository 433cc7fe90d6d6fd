// Reading dates and times back from text: a small scanner of decimal fields
// (the "%Nd" fields, blanks and literal bytes of a scanf pattern) and the
// local-time conversion with the host's one-hour summer-time correction.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string_view>

namespace kavo {

// Reads text against pattern, which holds "%d" or "%Nd" fields (N the most
// bytes a field takes, sign included), blanks (any run of white space, also
// none) and literal bytes. A field skips white space first and needs at
// least one digit. Stops at the first mismatch; returns the number of fields
// stored into out (at most out.size()). Values beyond the int range are
// clamped to it.
int scan_ints(std::string_view text, std::string_view pattern, std::span<int> out);

// tm as local time (tm.tm_isdst as given); when the local time of the result
// shows another hour than hour_read, the result moves by one hour (back under
// summer time, forward otherwise). Nothing when the system cannot convert it.
std::optional<std::time_t> local_time_fixed(std::tm tm, int hour_read);

// t as a stored time: 0 when it lies outside the unsigned 32-bit range.
uint32_t to_stored_time(std::time_t t);

} // namespace kavo
