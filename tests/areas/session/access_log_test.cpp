// The access log: numbering across the 1000-record files, the session's
// record at login and logout, the listing as each kind of viewer sees it,
// and the search by user.
#include "areas/session/access_log.h"

#include "areas/users/user_file.h"
#include "core/base/time_format.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "tests/areas/user_test_support.h"
#include "tests/core/timed_line.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kavo {
namespace {

using namespace kavo::test;

// Each test starts with reset user and log tables, a user file of three and a journal area whose
// flags decide who may read. Tests either place stored records with write_log before log_setup
// scans the directory, or let log_login and log_logout write them, and then compare files, ranges
// or printed lines.
class AccessLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        user_tables_reset();
        log_reset();
        fs::create_directory("journal");
        write_users("user/user.dat", {make_user(1, "root", "Boss", 9), make_user(2, "ann", "Annie", 2),
                                      make_user(3, "hid", "Shadow", 2)});
        ASSERT_EQ(user_load("user"), 0);
        field_set(journal.directory, "journal");
        // The index is the caller's level, so the exceptions for 5 and 9 must follow the fill.
        journal.flag.fill(2);    // everybody reads
        journal.flag[5] = 3;     // level 5 writes: a privileged viewer
        journal.flag[9] = 3;
        area_clear_range(&journal);
    }
    void TearDown() override
    {
        log_reset();
        user_tables_reset();
    }
    // A record as a session of the given user leaves it.
    static LOG record(int serial, const char* id, const char* handle, uint32_t in, uint32_t out)
    {
        // Fields not set below stay zero, such as hidden, channel and logout reason, and tests
        // change just those they need. An out of 0 describes a session that is still open.
        LOG r{};
        r.user_serial = static_cast<int16_t>(serial);
        field_set(r.id, id);
        field_set(r.handle, handle);
        r.login_time = in;
        r.logout_time = out;
        return r;
    }
    void write_log(long n, const LOG& r)
    {
        LOG copy = r;
        copy.log_no = static_cast<uint32_t>(n);
        std::array<uint8_t, log_size> b{};
        log_encode(copy, b);
        // Record n lies in file (n - 1) / 1000 at slot (n - 1) % 1000. For 3010 that is
        // log_0003.dat, slot 9, byte offset 432.
        const std::string path = "journal/" + str_format("log_%04ld.dat", (n - 1) / 1000);
        // "r+b" keeps the records already in the file but needs it to exist; "w+b" creates it.
        std::FILE* fp = std::fopen(path.c_str(), fs::exists(path) ? "r+b" : "w+b");
        ASSERT_NE(fp, nullptr);
        // The seek may go past the end, and the write then leaves zero bytes in between: 3010
        // written after 3001 leaves slots 1 to 8 empty.
        std::fseek(fp, ((n - 1) % 1000) * 48, SEEK_SET);
        std::fwrite(b.data(), 1, b.size(), fp);
        std::fclose(fp);
    }
    UserDir dir;
    BDATA journal{};
};

TEST_F(AccessLog, NumberingGoesOnFromTheNewestFile)
{
    TestLines lines;
    log_setup(&journal);
    // Without log files the range is empty: end lies below start, and numbering begins at 1.
    EXPECT_EQ(journal.end, 0);
    EXPECT_EQ(journal.start, 1);
    EXPECT_EQ(log_next, 1);
    EXPECT_EQ(journal.search, log_find);

    for (long n : {2001L, 3001L, 3010L})
        write_log(n, record(2, "ann", "Annie", 1000, 2000));
    std::ofstream("journal/LOG_0001.OLD") << "x"; // an old name is renamed first
    log_setup(&journal);
    EXPECT_TRUE(fs::exists("journal/LOG_0001.dat"));
    // The number of the oldest file sets the start, 1 * 1000 + 1, although that file holds a
    // single byte and no whole record.
    EXPECT_EQ(journal.first_stored, 1001);
    EXPECT_EQ(journal.start, 1001);
    EXPECT_EQ(journal.end, 3010);
    EXPECT_EQ(journal.next, 3011);
    EXPECT_EQ(log_next, 3011);
}

TEST_F(AccessLog, SessionRecordAtLoginAndLogout)
{
    TestLines lines;
    log_setup(&journal);
    TASK& t = lines.line(0);
    t.kind = LINE_SERIAL;
    t.kind_index = 4;
    t.line_bps = 9600;
    t.protocol = -5;
    // This value is stored as the login time, not the moment of the log_login call, so the test
    // can compare it exactly.
    t.connect_time = 1'000'000'000;
    t.login_serial = 2;
    t.user = make_user(2, "ann", "Annie", 2);
    t.user.hidden = 1;

    log_next = 1000; // the last record of the first file
    log_login(3);
    EXPECT_EQ(journal.end, 1000);
    EXPECT_EQ(journal.next, 1001);
    std::string f = slurp("journal/log_0000.dat");
    // One write in slot 999 gives the file its full length: 999 * 48 + 48 = 48000. The record
    // itself starts at 47952.
    ASSERT_EQ(f.size(), 48000u);
    const std::string rec = f.substr(47952);
    // out starts at 1, so the check for 0 shows that the bytes were really copied.
    uint32_t no = 0, in = 0, out = 1;
    std::memcpy(&no, rec.data(), 4);
    std::memcpy(&in, rec.data() + 4, 4);
    std::memcpy(&out, rec.data() + 8, 4);
    EXPECT_EQ(no, 1000u);
    EXPECT_EQ(in, 1'000'000'000u);
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(rec[12], 7);   // speed code of 9600
    EXPECT_EQ(rec[13], -5);  // the connect protocol
    EXPECT_EQ(rec[15], 3);   // wrong passwords before this login
    EXPECT_EQ(rec[16], 1);   // hidden
    EXPECT_EQ(rec[17], 4);   // channel
    EXPECT_EQ(rec[18], 2);
    // The explicit length keeps the closing zero byte in the comparison; without it the literal
    // would end after "ann".
    EXPECT_EQ(rec.substr(20, 4), std::string("ann\0", 4));
    EXPECT_EQ(rec.substr(30, 6), std::string("Annie\0", 6));

    log_logout(2);
    LOG back{};
    // The logout fills in the record written at login and adds none, so number 1000 still finds
    // it.
    ASSERT_EQ(log_get(1000, &back), 0);
    EXPECT_NE(back.logout_time, 0u);
    EXPECT_EQ(back.logout_reason, 2);

    // The next session starts the second file.
    log_login(0);
    // Record 1001 is slot 0 of file 1, so that file is one record long.
    EXPECT_EQ(fs::file_size("journal/log_0001.dat"), 48u);
    EXPECT_EQ(t.log.log_no, 1001u);
    EXPECT_EQ(log_get(5001, &back), 1); // no such file
}

TEST_F(AccessLog, ListingAsEachViewerSeesIt)
{
    TestLines lines;
    log_setup(&journal);
    const uint32_t in = 1'000'000'000;
    // 65 seconds print as 1.05, that is minutes and seconds.
    LOG telnet = record(2, "ann", "Annie", in, in + 65);
    telnet.line_kind = 100;
    telnet.channel = 3;
    telnet.logout_reason = 2;
    LOG hidden = record(3, "hid", "Shadow", in, in + 5);
    hidden.hidden = 1;
    hidden.channel = -3; // a telnet line marked by a negative channel
    // A logout time of 0 leaves the column for the duration blank.
    LOG open = record(2, "ann", "Annie", in, 0);
    open.speed_code = 7; // 9600
    open.line_kind = -5; // V34
    LOG console = record(1, "root", "Boss", in, in + 3600);
    console.speed_code = 10; // no speed
    LOG web = record(2, "ann", "Annie", in, in + 1);
    web.line_kind = 101;
    telnet.log_no = 11, hidden.log_no = 12, open.log_no = 13, console.log_no = 14, web.log_no = 15;

    // The expected texts come from the formatter itself, so the time zone of the host does not
    // matter.
    const std::string at(time_format(in, 2));
    const std::string day(time_format(in, 3));
    TASK& t = lines.line(0);
    struct Viewer {
        const char* what;
        int level;
        std::vector<std::string> want;
    };
    // Levels 5 and 9 both have flag 3, so the level alone sets the sysop's view apart. Of the
    // hidden record the ordinary viewer gets number and date, the privileged one the time and
    // duration, and the sysop the name too, marked with a question mark. The C on the sysop's
    // telnet line goes with logout reason 2.
    const Viewer viewers[] = {
        {"ordinary", 2,
         {"  11 " + day + " ann        (Annie)\r\n", "  12 " + day + "\r\n",
          "  13 " + day + " ann        (Annie)\r\n", "  14 " + day + " root       (Boss)\r\n",
          "  15 " + day + " ann        (Annie)\r\n"}},
        {"privileged", 5,
         {"  11 " + at + "(    1.05) telnet   #03 ann        (Annie)\r\n", "  12 " + at + "(     .05)\r\n",
          "  13 " + at + "           9600V34  #00 ann        (Annie)\r\n",
          "  14 " + at + "( 1:00.00) console  #00 root       (Boss)\r\n",
          "  15 " + at + "(     .01) http     #00 ann        (Annie)\r\n"}},
        {"sysop", 9,
         {"  11 " + at + "(    1.05) telnet   #03 ann        (Annie) C\r\n",
          "  12 " + at + "(     .05) telnet   #02?hid        (Shadow)\r\n",
          "  13 " + at + "           9600V34  #00 ann        (Annie)\r\n",
          "  14 " + at + "( 1:00.00) console  #00 root       (Boss)\r\n",
          "  15 " + at + "(     .01) http     #00 ann        (Annie)\r\n"}},
    };
    for (const Viewer& v : viewers) {
        SCOPED_TRACE(v.what);
        t.login_level = v.level;
        t.user.level = static_cast<int16_t>(v.level);
        std::size_t i = 0;
        for (const LOG* r : {&telnet, &hidden, &open, &console, &web}) {
            lines.take();
            EXPECT_EQ(log_print(*r, 0), 0);
            EXPECT_EQ(lines.take(), v.want[i++]);
        }
    }
    EXPECT_EQ(log_print(LOG{}, 0), 0); // an empty record prints nothing
    EXPECT_EQ(lines.take(), "");
}

TEST_F(AccessLog, ListRangesAndSearchByUser)
{
    TimedLine line;
    line.task().login_level = 2;
    line.task().user.width = 80;
    const uint32_t in = 1'000'000'000;
    // Odd numbers go to ann and even ones to root, so ann has 1, 3 and 5, and the hidden 7 is hers
    // as well.
    for (long n = 1; n <= 6; ++n)
        write_log(n, record(n % 2 ? 2 : 1, n % 2 ? "ann" : "root", n % 2 ? "Annie" : "Boss", in, in + 1));
    LOG hidden = record(2, "ann", "Annie", in, in + 1);
    hidden.hidden = 1;
    write_log(7, hidden);
    log_setup(&journal);
    ASSERT_EQ(journal.end, 7);

    // Reads the four columns after each line end. Text before the first line end is skipped, so
    // the callers put one in front; the empty rest after the last is too short to count.
    auto numbers = [](const std::string& out) {
        std::vector<int> got;
        std::size_t pos = 0;
        while ((pos = out.find("\r\n", pos)) != std::string::npos) {
            pos += 2;
            if (pos + 4 <= out.size())
                got.push_back(std::atoi(out.substr(pos, 4).c_str()));
        }
        return got;
    };
    log_list(&journal, "5-3");
    EXPECT_EQ(numbers("\r\n" + line.take_output()), (std::vector<int>{5, 4, 3}));
    // Without a range the whole log is listed. The hidden 7 is included, since hiding takes away
    // the name and not the line.
    log_list(&journal, nullptr);
    EXPECT_EQ(numbers("\r\n" + line.take_output()), (std::vector<int>{7, 6, 5, 4, 3, 2, 1}));

    // Ann's sessions, newest first; her hidden one is not shown to others.
    line.type("ann\r");
    log_find(&journal, nullptr);
    const std::string out = line.take_output();
    EXPECT_NE(out.find("   5 "), std::string::npos);
    EXPECT_EQ(out.find("   7 "), std::string::npos);
    EXPECT_NE(out.find("3 found"), std::string::npos);

    line.task().login_level = 9;
    line.type("ann\r");
    // The range leaves out 7, so even the sysop finds three; without a range the hidden session
    // makes it four.
    log_find(&journal, "6-1");
    EXPECT_NE(line.take_output().find("3 found"), std::string::npos);
    line.type("ann\r");
    log_find(&journal, nullptr);
    EXPECT_NE(line.take_output().find("4 found"), std::string::npos);

    line.task().login_level = 0;
    journal.flag[0] = 0;
    journal.flag[2] = 0;
    line.task().user.level = 0;
    EXPECT_EQ(log_command(nullptr), 1); // the journal is not readable for a guest
}

} // namespace
} // namespace kavo
