// Setting a caller's "new from" mark by typing a date and time in the date
// order of system.def.
#include "core/base/config.h"
#include "core/base/time_format.h"
#include "core/defs/message_numbers.h"
#include "core/term/line_editing.h"
#include "core/term/message_text.h"
#include "core/term/term_output.h"
#include "core/text/time_scan.h"

#include <array>
#include <ctime>
#include <string>

namespace kavo {

int set_sequencer(uint32_t& mark)
{
    const std::string shown(time_format(mark, 2));
    term_printf("              :%s\n", shown);
    std::array<char, 512> answer{};
    if (term_getline("set sequencer :", answer, shown) != 0)
        return 1;

    std::array<int, 5> f{};
    const int n = scan_ints(field_view(answer), "%d/%d/%d %d:%d", f);
    if (n < 1)
        return 1;

    std::tm old{};
    const std::time_t old_t = static_cast<std::time_t>(mark);
    localtime_r(&old_t, &old);

    // Fields not typed: the mark's year, month and day 1, 00:00.
    int year = old.tm_year, month = 1, day = 1;
    const auto field = [&](int i, int deflt) { return i < n ? f[static_cast<std::size_t>(i)] : deflt; };
    switch (sys_def.timeformat) {
    case 1:
        month = field(0, 1);
        day = field(1, 1);
        year = field(2, year);
        break;
    case 2:
        day = field(0, 1);
        month = field(1, 1);
        year = field(2, year);
        break;
    default:
        year = field(0, year);
        month = field(1, 1);
        day = field(2, 1);
        break;
    }
    const int hour = field(3, 0);
    const int minute = field(4, 0);
    year += year < 70 ? 2000 : 1900;

    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_isdst = old.tm_isdst;
    // A time the system cannot convert keeps the mark; one before 1970 is 0.
    const std::optional<std::time_t> typed = local_time_fixed(tm, hour);
    const uint32_t t = typed ? to_stored_time(*typed) : mark;
    if (typed && *typed > static_cast<std::time_t>(now())) {
        put_msg(msg_notchange);
        return 1;
    }
    mark = t;
    term_printf("sequencer set :%s\n", time_format(t, 2));
    return 0;
}

} // namespace kavo
