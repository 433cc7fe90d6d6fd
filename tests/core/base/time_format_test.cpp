// Time and date texts, durations, the log form read back, DOS words and the
// sequencer question, on a fixed time zone.
#include "core/base/config.h"
#include "core/base/task.h"
#include "core/base/time_format.h"
#include "core/defs/definitions.h"
#include "core/text/time_scan.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <ctime>
#include <optional>
#include <string>

namespace kavo {
namespace {

// 1999-12-24 18:05:09 in Japan, a Friday.
constexpr uint32_t xmas_eve = 946026309;

// Pins the zone to Japan and saves sys_def.timeformat around each test, since the time functions
// depend on both process-wide settings. Tests may therefore change either one.
class TimeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Copied into a string, because the pointer from getenv may go stale once setenv changes
        // the variable. An empty optional means TZ was not set, which is not the same as set to
        // nothing.
        if (const char* tz = std::getenv("TZ"))
            saved_tz_ = tz;
        // POSIX zone strings count westward, so -9 means nine hours ahead of UTC.
        use_zone("JST-9");
        saved_format_ = sys_def.timeformat;
    }
    void TearDown() override
    {
        if (saved_tz_)
            setenv("TZ", saved_tz_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        sys_def.timeformat = saved_format_;
    }
    static void use_zone(const char* tz)
    {
        setenv("TZ", tz, 1);
        tzset();
    }

private:
    std::optional<std::string> saved_tz_;
    int saved_format_ = 0;
};

TEST_F(TimeTest, EveryModeInEveryDateOrder)
{
    struct Case {
        int order;
        int mode;
        const char* text;
    };
    // Order 0 puts the year first, 1 the month and 2 the day; mode 0 is the same in all three. The
    // Japanese texts are Shift_JIS bytes, and the literals are split so that digits after an
    // escape are not read as more of it: the 12 after \x4e would otherwise join that escape.
    const Case cases[] = {
        {0, 0, "1999/12/24 18:05:09"},
        {1, 0, "1999/12/24 18:05:09"},
        {2, 0, "1999/12/24 18:05:09"},
        {0, 1, "1999\x94\x4e" "12\x8c\x8e" "24\x93\xfa(\x8b\xe0)18\x8e\x9e 5\x95\xaa"},
        {1, 1, "Fri Dec 24 18:05 1999"},
        {2, 1, "Fri 24 Dec 18:05 1999"},
        {0, 2, "99/12/24 18:05"},
        {1, 2, "12/24/99 18:05"},
        {2, 2, "24/12/99 18:05"},
        {0, 3, "99/12/24"},
        {2, 3, "24/12/99"},
        {0, 4, "12/24"},
        {0, 5, " 6:05pm 12/24/99"},
        {0, 6, "12/24  6:05pm"},
    };
    for (const Case& c : cases) {
        sys_def.timeformat = c.order;
        EXPECT_EQ(time_format(xmas_eve, c.mode), c.text) << "order " << c.order << " mode " << c.mode;
    }
}

TEST_F(TimeTest, ZeroTimeAndTwelveHourClock)
{
    for (int mode = 0; mode <= 6; ++mode)
        EXPECT_EQ(time_format(0, mode), " --- ");
    EXPECT_EQ(time_format(945963000, 5), "12:30am 12/24/99"); // 00:30
    EXPECT_EQ(time_format(946004400, 5), "12:00pm 12/24/99"); // noon
    EXPECT_EQ(time_format(946004400, 6), "12/24 12:00pm");
}

TEST_F(TimeTest, ResultLivesInTheLineBuffer)
{
    TASK line;
    TASK* saved = cur_task;
    cur_task = &line;
    // The view points into the current line's buffer and owns nothing, so a caller who needs the
    // text later must copy it.
    const std::string_view v = time_format(xmas_eve, 0);
    EXPECT_EQ(v.data(), line.timebuf.data());
    cur_task = saved;
}

TEST_F(TimeTest, DurationKeepsFixedColumns)
{
    sys_def.timeformat = 1;
    // 90061 is 86400 + 3600 + 60 + 1: one day, one hour and one minute, and the odd second is
    // dropped. Leading units that are zero turn into blanks, so these three English texts are all
    // 21 columns wide.
    EXPECT_EQ(duration_format(90061), "   1days  1hr.  1min.");
    EXPECT_EQ(duration_format(59), std::string(15, ' ') + " 0min.");
    EXPECT_EQ(duration_format(3600), std::string(9, ' ') + " 1hr.  0min.");
    sys_def.timeformat = 0;
    EXPECT_EQ(duration_format(90061), "   1\x93\xfa 1\x8e\x9e\x8a\xd4 1\x95\xaa");
    EXPECT_EQ(duration_format(120), std::string(12, ' ') + " 2\x95\xaa");
    // The longest stored duration still ends with its minutes.
    sys_def.timeformat = 2;
    // 4294967295 seconds are 49710 days and 23295 seconds, which is 6 hours and 28 minutes with 15
    // seconds left over.
    EXPECT_EQ(duration_format(UINT32_MAX), "49710days  6hr. 28min.");
}

TEST_F(TimeTest, ElapsedClockAndWords)
{
    // 3725 is 3600 + 2 * 60 + 5. Form 3 is a clock that leaves out leading zero units;
    // single-digit minutes are padded with a zero after an hour and with a blank otherwise.
    EXPECT_EQ(elapsed_format(3725, 3), "1:02.05");
    EXPECT_EQ(elapsed_format(125, 3), " 2.05");
    EXPECT_EQ(elapsed_format(5, 3), ".05");
    EXPECT_EQ(elapsed_format(3600, 3), "1:00.00");
    sys_def.timeformat = 1;
    EXPECT_EQ(elapsed_format(3725, 1), "1hr 2min 5sec");
    EXPECT_EQ(elapsed_format(5, 1), " 5sec");
    sys_def.timeformat = 0;
    EXPECT_EQ(elapsed_format(3725, 1), "1\x8e\x9e\x8a\xd4 2\x95\xaa 5\x95\x62");
}

TEST_F(TimeTest, ParseReadsBackTheLogForm)
{
    EXPECT_EQ(parse_datetime("1999/12/24 18:05:09"), xmas_eve);
    EXPECT_EQ(parse_datetime(time_format(xmas_eve, 0)), xmas_eve);
    EXPECT_EQ(parse_datetime("1999/12/24 18:05"), parse_datetime("1999/12/24 18:05:00"));
    EXPECT_EQ(parse_datetime("99/12/24 18:05:09"), xmas_eve);
    EXPECT_EQ(parse_datetime("1999/12/24 18:05:09 console:Read error: x"), xmas_eve);
    // 2071 would still fit in 32 unsigned bits, so this is a year limit of the parser. The 1969
    // date fails for another reason: it lies before the epoch. Zero is the answer for both, as for
    // text that is no date.
    EXPECT_EQ(parse_datetime("2071/01/01 00:00:00"), 0u);
    EXPECT_EQ(parse_datetime("1969/12/31 23:00:00"), 0u);
    EXPECT_EQ(parse_datetime("1999/12/24"), 0u);
    EXPECT_EQ(parse_datetime("not a date"), 0u);
    EXPECT_EQ(parse_datetime(""), 0u);
    EXPECT_NE(parse_datetime("05/01/02 03:04:05"), 0u); // 2005
    EXPECT_EQ(std::string(time_format(parse_datetime("05/01/02 03:04:05"), 0)), "2005/01/02 03:04:05");
}

TEST_F(TimeTest, ParseKeepsTheHourUnderSummerTime)
{
    // Daylight time here runs to 02:00 on the first Sunday of November, which is 2020/11/01. Half
    // past midnight that day is therefore still summer time, and a wrong offset would show as a
    // shifted hour.
    use_zone("EST5EDT,M3.2.0,M11.1.0");
    for (const char* text : {"2020/07/01 12:00:00", "2020/01/15 08:30:00", "2020/11/01 00:30:00"}) {
        const uint32_t t = parse_datetime(text);
        ASSERT_NE(t, 0u) << text;
        EXPECT_EQ(time_format(t, 0), text);
    }
}

TEST_F(TimeTest, ScannerFields)
{
    std::array<int, 6> f{};
    EXPECT_EQ(scan_ints("12/24", "%d/%d/%d %d:%d", f), 2);
    EXPECT_EQ(f[0], 12);
    EXPECT_EQ(f[1], 24);
    EXPECT_EQ(scan_ints("199912", "%04d%02d", f), 2);
    EXPECT_EQ(f[0], 1999);
    EXPECT_EQ(f[1], 12);
    EXPECT_EQ(scan_ints("  -5/x", "%d/%d", f), 1);
    EXPECT_EQ(f[0], -5);
    // Too large for an int: the value is held at the maximum rather than wrapping, and the field
    // still counts as read.
    EXPECT_EQ(scan_ints("99999999999999999999", "%20d", f), 1);
    EXPECT_EQ(f[0], INT32_MAX);
}

TEST_F(TimeTest, DosWordsRoundTripToEvenSeconds)
{
    uint16_t date = 0, time = 0;
    time_to_dos(xmas_eve, date, time);
    EXPECT_EQ(date, ((1999 - 1980) << 9) | (12 << 5) | 24);
    EXPECT_EQ(time, (18 << 11) | (5 << 5) | 4);
    // DOS time stores seconds in units of two: 9 becomes 4 and comes back as 8, one second early.
    // The next second, 10, is even and survives.
    EXPECT_EQ(dos_to_time(date, time), xmas_eve - 1);
    time_to_dos(xmas_eve + 1, date, time);
    EXPECT_EQ(dos_to_time(date, time), xmas_eve + 1);
    // Before 1980: the first DOS second.
    time_to_dos(1000, date, time);
    EXPECT_EQ(date, (1 << 5) | 1);
    EXPECT_EQ(time, 0);
}

TEST_F(TimeTest, AgeOnlyOnTheBirthday)
{
    const std::time_t t = std::time(nullptr);
    std::tm today{};
    localtime_r(&t, &today);
    USER u{};
    u.birth_year = static_cast<int16_t>(today.tm_year + 1900 - 30);
    u.birth_month = static_cast<uint8_t>(today.tm_mon + 1);
    u.birth_day = static_cast<uint8_t>(today.tm_mday);
    EXPECT_EQ(user_age_today(u), 30);
    u.birth_day = static_cast<uint8_t>(today.tm_mday == 1 ? 2 : 1);
    EXPECT_EQ(user_age_today(u), 0);
    u.birth_day = static_cast<uint8_t>(today.tm_mday);
    u.birth_year = 0;
    EXPECT_EQ(user_age_today(u), 0);
    EXPECT_EQ(this_month(), today.tm_mon + 1);
    EXPECT_EQ(this_day(), today.tm_mday);
    EXPECT_EQ(this_year2(), today.tm_year % 100);
}

// A line whose caller types a script and whose output is collected.
class ScriptedLine {
public:
    // The driver hooks capture nothing, so the script and the output sit in statics shared by all
    // instances. One line at a time may be in use, and type must follow construction, since the
    // constructor empties both.
    ScriptedLine() : saved_(cur_task)
    {
        keys().clear();
        out().clear();
        task_.kind = LINE_NET;
        task_.echo_on = 1;
        task_.in_use = 1;
        task_.drv_ops.putc = [](int c) {
            out().push_back(static_cast<char>(c));
            return 0;
        };
        task_.drv_ops.getc = []() {
            if (keys().empty())
                return -1;
            // Goes through unsigned char so that a byte above 0x7f does not turn negative and look
            // like the -1 for no key.
            const int k = static_cast<unsigned char>(keys().front());
            keys().pop_front();
            return k;
        };
        task_.drv_ops.rxcount = []() { return static_cast<int>(keys().size()); };
        task_.drv_ops.carrier = []() { return 1; };
        cur_task = &task_;
    }
    ~ScriptedLine() { cur_task = saved_; }
    ScriptedLine(const ScriptedLine&) = delete;
    ScriptedLine& operator=(const ScriptedLine&) = delete;

    void type(std::string_view s) { keys().insert(keys().end(), s.begin(), s.end()); }
    const std::string& output() const { return out(); }

private:
    static std::deque<char>& keys()
    {
        static std::deque<char> k;
        return k;
    }
    static std::string& out()
    {
        static std::string o;
        return o;
    }
    TASK task_;
    TASK* saved_;
};

class SequencerTest : public TimeTest {
protected:
    void SetUp() override
    {
        TimeTest::SetUp();
        saved_msg_ = messages[113];
        messages[113] = "Not changed.\n";
    }
    void TearDown() override
    {
        messages[113] = saved_msg_;
        TimeTest::TearDown();
    }

private:
    std::string saved_msg_;
};

TEST_F(SequencerTest, PartialDateTakesTheMarksYear)
{
    ScriptedLine line;
    sys_def.timeformat = 1;
    uint32_t mark = 945000000; // 1999-12-12 in Japan
    // 0x15 is Ctrl-U, which clears the date already offered in the field. The literal is split
    // here too, or 12 would join the escape.
    line.type("\x15" "12/24\r");
    EXPECT_EQ(set_sequencer(mark), 0);
    EXPECT_EQ(std::string(time_format(mark, 0)), "1999/12/24 00:00:00");
    EXPECT_NE(line.output().find("              :12/12/99"), std::string::npos);
    EXPECT_NE(line.output().find("sequencer set :12/24/99 00:00"), std::string::npos);
}

TEST_F(SequencerTest, EveryDateOrderAndDefaults)
{
    struct Case {
        int order;
        const char* typed;
        const char* result;
    };
    // The first number is a year, month or day according to the order. Missing months and days
    // become 1, a missing year comes from the mark, and a missing time is 00:00: in order 2 a lone
    // 4 is 4 January 1999.
    const Case cases[] = {
        {0, "98", "1998/01/01 00:00:00"},
        {0, "98/3/4 5:06", "1998/03/04 05:06:00"},
        {1, "3", "1999/03/01 00:00:00"},
        {2, "4/3/05 7:08", "2005/03/04 07:08:00"},
        {2, "4", "1999/01/04 00:00:00"},
    };
    for (const Case& c : cases) {
        ScriptedLine line;
        sys_def.timeformat = c.order;
        uint32_t mark = xmas_eve;
        line.type(std::string("\x15") + c.typed + "\r");
        EXPECT_EQ(set_sequencer(mark), 0) << c.typed;
        EXPECT_EQ(std::string(time_format(mark, 0)), c.result) << c.typed;
    }
}

TEST_F(SequencerTest, FutureCancelAndNonsenseLeaveTheMark)
{
    for (const char* typed : {"\x15" "60/1/1\r", "\x03", "\x15" "abc\r"}) {
        ScriptedLine line;
        sys_def.timeformat = 0;
        uint32_t mark = xmas_eve;
        line.type(typed);
        EXPECT_EQ(set_sequencer(mark), 1);
        EXPECT_EQ(mark, xmas_eve);
        // The message is looked for only after 60/1/1. For the one-byte string holding 0x03 this
        // index reads the terminator, which is in bounds.
        if (typed[1] == '6') {
            EXPECT_NE(line.output().find("Not changed."), std::string::npos);
        }
    }
}

TEST_F(SequencerTest, AcceptingTheDefaultKeepsTheMinute)
{
    ScriptedLine line;
    sys_def.timeformat = 2;
    uint32_t mark = xmas_eve;
    line.type("\r");
    EXPECT_EQ(set_sequencer(mark), 0);
    EXPECT_EQ(mark, xmas_eve - 9); // the seconds are not shown, so not kept
}

} // namespace
} // namespace kavo
