// Time and date texts in the date order of system.def, durations, elapsed
// times, the log's date-and-time form read back, and DOS date words.
#include "core/base/time_format.h"

#include "core/base/config.h"
#include "core/base/task.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "core/text/time_scan.h"

#include <array>
#include <ctime>
#include <string>

namespace kavo {

namespace {

// Turns stored second counts into display texts and reads dates back into them. time_format,
// duration_format and elapsed_format build a string and pass it through store_result, which copies
// it into the one buffer of the current line, so a caller must use or copy a result before asking
// for the next. Breakdown into date fields goes through local_tm, and its callers that test the
// result fall back to dashes, zeros or the first DOS date. In the other direction parse_datetime
// and dos_to_time fill a tm and give 0 for a time they cannot form.
constexpr std::array<const char*, 7> weekday_en{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> month_en{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Sunday first: 日 月 火 水 木 金 土.
constexpr std::array<const char*, 7> weekday_ja{"\x93\xfa", "\x8c\x8e", "\x89\xce", "\x90\x85",
                                                "\x96\xd8", "\x8b\xe0", "\x93\x79"};

// The line's result buffer; a thread that has no line yet gets its own.
std::array<char, 32>& result_buffer()
{
    thread_local std::array<char, 32> spare{};
    // Both arms must be lvalues of the same array type; otherwise the conditional would yield a
    // temporary and no reference could be returned.
    return cur_task != nullptr ? cur_task->timebuf : spare;
}

// The view returned refers to the buffer and not to text, which is why the formatters may pass a
// temporary string that dies at the end of their return statement.
std::string_view store_result(std::string_view text)
{
    auto& buf = result_buffer();
    field_set(buf, text);
    return field_view(buf);
}

bool japanese() { return sys_def.timeformat == 0; }

// Breaks t down in local time; false when the system cannot.
bool local_tm(uint32_t t, std::tm& out)
{
    const std::time_t tt = static_cast<std::time_t>(t);
    // localtime_r fills the caller's own tm, so threads do not share the static result that
    // localtime would use.
    return localtime_r(&tt, &out) != nullptr;
}

// Date fields of mode 2 in the configured order.
std::string short_form(const std::tm& tm)
{
    // Year first is the fallback order: 24 December 1999 gives 99, 12, 24 here, 12, 24, 99 in
    // order 1 and 24, 12, 99 in order 2.
    int a = tm.tm_year % 100, b = tm.tm_mon + 1, c = tm.tm_mday;
    if (sys_def.timeformat == 1) {
        a = tm.tm_mon + 1;
        b = tm.tm_mday;
        c = tm.tm_year % 100;
    } else if (sys_def.timeformat == 2) {
        a = tm.tm_mday;
        b = tm.tm_mon + 1;
        c = tm.tm_year % 100;
    }
    // Two digits for each date field make the date exactly 8 bytes long; mode 3 of time_format
    // cuts there.
    return str_format("%02d/%02d/%02d %02d:%02d", a, b, c, tm.tm_hour, tm.tm_min);
}

std::string long_form(const std::tm& tm)
{
    const int year = tm.tm_year + 1900;
    const int wd = tm.tm_wday;
    if (sys_def.timeformat == 1)
        return str_format("%s %s %d %02d:%02d %4d", weekday_en[wd], month_en[tm.tm_mon], tm.tm_mday,
                          tm.tm_hour, tm.tm_min, year);
    if (sys_def.timeformat == 2)
        return str_format("%s %d %s %02d:%02d %4d", weekday_en[wd], tm.tm_mday, month_en[tm.tm_mon],
                          tm.tm_hour, tm.tm_min, year);
    // The longest form: 26 bytes, since each kanji takes two, which still fits the 32-byte result
    // buffer.
    return str_format("%4d\x94\x4e%2d\x8c\x8e%2d\x93\xfa(%s)%2d\x8e\x9e%2d\x95\xaa", year, tm.tm_mon + 1,
                      tm.tm_mday, weekday_ja[wd], tm.tm_hour, tm.tm_min);
}

int hour12(int hour)
{
    // Hours 0 and 12 both leave remainder 0 and must read 12, so midnight is 12am and noon 12pm;
    // 18 becomes 6.
    const int h = hour % 12;
    return h == 0 ? 12 : h;
}

const char* am_pm(int hour) { return hour >= 12 ? "pm" : "am"; }

// Pads text with blanks up to column col (never cuts).
void pad_to(std::string& text, std::size_t col)
{
    if (text.size() < col)
        text.append(col - text.size(), ' ');
}

} // namespace

uint32_t now()
{
    return static_cast<uint32_t>(std::time(nullptr));
}

std::string_view time_format(uint32_t t, int mode)
{
    // Zero stands for no time at all and is tested before the mode, so even an unknown mode shows
    // the dashes for it.
    if (t == 0)
        return store_result(" --- ");
    std::tm tm{};
    if (!local_tm(t, tm))
        return store_result(" --- ");
    switch (mode) {
    case 0:
        return store_result(str_format("%04d/%02d/%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                                       tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec));
    case 1:
        return store_result(long_form(tm));
    case 2:
        return store_result(short_form(tm));
    case 3:
        return store_result(short_form(tm).substr(0, 8));
    case 4:
        return store_result(str_format("%2d/%02d", tm.tm_mon + 1, tm.tm_mday));
    case 5:
        return store_result(str_format("%2d:%02d%2s %2d/%02d/%02d", hour12(tm.tm_hour), tm.tm_min,
                                       am_pm(tm.tm_hour), tm.tm_mon + 1, tm.tm_mday, tm.tm_year % 100));
    case 6:
        return store_result(str_format("%2d/%02d %2d:%02d%2s", tm.tm_mon + 1, tm.tm_mday, hour12(tm.tm_hour),
                                       tm.tm_min, am_pm(tm.tm_hour)));
    default:
        return store_result("");
    }
}

std::string_view duration_format(uint32_t seconds)
{
    const bool ja = japanese();
    // 90060 seconds give 1 day, 25 % 24 = 1 hour and 1501 % 60 = 1 minute. Left-over seconds are
    // dropped, not rounded.
    const uint32_t days = seconds / 86400;
    const uint32_t hours = seconds / 3600 % 24;
    const uint32_t minutes = seconds / 60 % 60;

    // Fixed columns: the hours start 6 (Japanese) or 9 bytes in, the minutes
    // 6 bytes after the hours. A field that is not shown stays blank.
    std::string text;
    if (days != 0)
        text = str_format(ja ? "%4d\x93\xfa" : "%4ddays ", days);
    pad_to(text, ja ? 6 : 9);
    // Taken before the hours are added and from the real length: from 10000 days on the number
    // outgrows its four columns, and the minutes then move right with it.
    const std::size_t minutes_col = text.size() + 6;
    // Once days are shown, an hour count of zero is printed too; without days it leaves six
    // blanks.
    if (hours != 0 || days != 0)
        text += str_format(ja ? "%2d\x8e\x9e\x8a\xd4" : "%2dhr. ", hours);
    pad_to(text, minutes_col);
    text += str_format(ja ? "%2d\x95\xaa" : "%2dmin.", minutes);
    return store_result(text);
}

std::string_view elapsed_format(uint32_t seconds, int mode)
{
    const bool clock = mode == 3;
    const bool ja = japanese();
    // Hours are not reduced to days, so 90000 seconds show as 25 hours.
    const uint32_t hours = seconds / 3600;
    const uint32_t minutes = seconds / 60 % 60;
    const uint32_t secs = seconds % 60;

    std::string text;
    if (hours != 0)
        text += str_format(clock ? "%d:" : ja ? "%d\x8e\x9e\x8a\xd4" : "%dhr", hours);
    if (minutes != 0 || hours != 0) {
        // Minutes take a leading zero only behind an hour: 3725 seconds give "1:02.05", while 125
        // give " 2.05".
        const char* fmt = clock ? (hours != 0 ? "%02d" : "%2d") : ja ? "%2d\x95\xaa" : "%2dmin";
        text += str_format(fmt, minutes);
    }
    text += str_format(clock ? ".%02d" : ja ? "%2d\x95\x62" : "%2dsec", secs);
    return store_result(text);
}

uint32_t parse_datetime(std::string_view text)
{
    std::array<int, 6> f{};
    const int n = scan_ints(text, "%04d/%02d/%02d %02d:%02d:%20d", f);
    if (n < 5)
        return 0;
    if (n == 5)
        f[5] = 0;
    int year = f[0];
    // Short years pivot at 70: 69 means 2069, 70 means 1970 and 99 means 1999. Years 100 to 1969
    // and those after 2070 are refused.
    if (year < 70)
        year += 2000;
    else if (year < 100)
        year += 1900;
    else if (year < 1970 || year > 2070)
        return 0;

    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = f[1] - 1;
    tm.tm_mday = f[2];
    tm.tm_hour = f[3];
    tm.tm_min = f[4];
    tm.tm_sec = f[5];
    // Zero declares the fields to be standard time, unlike the -1 in dos_to_time, which leaves
    // that decision to mktime.
    tm.tm_isdst = 0;
    const std::optional<std::time_t> t = local_time_fixed(tm, f[3]);
    return t ? to_stored_time(*t) : 0;
}

uint32_t dos_to_time(uint16_t dos_date, uint16_t dos_time)
{
    std::tm tm{};
    // DOS years count from 1980 and tm years from 1900, hence the 80. The date word 10136 splits
    // into 19, 12 and 24, which is 24 December 1999.
    tm.tm_year = (dos_date >> 9) + 80;
    tm.tm_mon = ((dos_date >> 5) & 0x0f) - 1;
    tm.tm_mday = dos_date & 0x1f;
    tm.tm_hour = dos_time >> 11;
    tm.tm_min = (dos_time >> 5) & 0x3f;
    // The word holds two-second units, so an odd second does not survive a round trip: 9 comes
    // back as 8.
    tm.tm_sec = (dos_time & 0x1f) * 2;
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1))
        return 0;
    return to_stored_time(t);
}

void time_to_dos(uint32_t t, uint16_t& dos_date, uint16_t& dos_time)
{
    std::tm tm{};
    // DOS words start in 1980: earlier times take its first second.
    if (!local_tm(t, tm) || tm.tm_year < 80) {
        dos_date = (1 << 5) | 1;
        dos_time = 0;
        return;
    }
    // Seven bits hold years up to 2107, and an unsigned 32-bit time ends in 2106, so the year
    // cannot spill out of the word.
    dos_date = static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    dos_time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

int user_age_today(const USER& u)
{
    const int birth_year = u.birth_year;
    if (birth_year <= 0)
        return 0;
    std::tm tm{};
    if (!local_tm(now(), tm))
        return 0;
    // Day and month must match exactly, so someone born on 29 February has a birthday here only in
    // leap years.
    if (u.birth_month != tm.tm_mon + 1 || u.birth_day != tm.tm_mday)
        return 0;
    const int age = tm.tm_year + 1900 - birth_year;
    // A birth year equal to or after the current one gives 0, the same answer as on a day that is
    // no birthday.
    return age > 0 ? age : 0;
}

int this_year2()
{
    std::tm tm{};
    return local_tm(now(), tm) ? tm.tm_year % 100 : 0;
}

// Zero reports a failed breakdown and cannot be a real month; in this_hour and this_year2 the same
// 0 is also a valid value. Each of these calls reads the clock anew, so two of them around
// midnight may describe different days.
int this_month()
{
    std::tm tm{};
    return local_tm(now(), tm) ? tm.tm_mon + 1 : 0;
}

void local_weekday_hour(uint32_t t, int& weekday, int& hour)
{
    std::tm tm{};
    local_tm(t, tm);
    weekday = tm.tm_wday;
    hour = tm.tm_hour;
}

int this_day()
{
    std::tm tm{};
    return local_tm(now(), tm) ? tm.tm_mday : 0;
}

int this_hour()
{
    std::tm tm{};
    return local_tm(now(), tm) ? tm.tm_hour : 0;
}

} // namespace kavo
