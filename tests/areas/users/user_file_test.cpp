// The user file: the stored record layout, a new file with the root account,
// damaged files, the lookups, creation and deletion, live copies on other
// lines and two lines writing at once.
#include "areas/users/user_file.h"

#include "areas/users/password.h"
#include "core/base/options.h"
#include "core/files/error.h"
#include "core/files/locks.h"
#include "tests/areas/user_test_support.h"

#include <gtest/gtest.h>

#include <fstream>

#include <cstring>
#include <thread>

namespace kavo {
namespace {

using namespace kavo::test;

// Runs the real user store against a user.dat written into a test directory, then judges it three
// ways: by the raw bytes read back with slurp, by the in-memory tables (user_levels, user_order,
// next_serial, user_count) and by the text in errors.txt and on the lines. A typical test calls
// write_users, then user_load, then the lookup, update, creation or deletion under test. Tables,
// links and group data are global, so they are reset around each test, and a test plays a restart
// by calling user_tables_reset before a second user_load.
class UserFile : public ::testing::Test {
protected:
    void SetUp() override { user_tables_reset(); }
    void TearDown() override
    {
        user_tables_reset();
        // The group and mail callbacks that tests install sit in this global, so a fresh value
        // keeps one test's fakes from being called in the next.
        user_links = UserLinks{};
    }
    static std::string dat() { return "user/user.dat"; }
    UserDir dir;
    TestLines lines{3};
    MessageTexts msgs;
    EnvVar pw{"KAVOBBS_ROOT_PASSWORD", "r00tpw"};
    // Creating a missing user file needs a yes from the console and a root password. The fixture
    // answers yes and leaves the environment variable above as the only source of the password.
    ConsoleAnswers console{answer_yes, no_secret};
};

// Each byte goes through unsigned char first, because a plain char of 0x80 or more may be negative
// and would fill the upper bits when widened. Bytes 12 06 at off would give 0x0612, the low byte
// coming first.
uint16_t le16(const std::string& b, std::size_t off)
{
    return static_cast<uint16_t>(static_cast<unsigned char>(b[off]) | static_cast<unsigned char>(b[off + 1]) << 8);
}
// The upper half is widened to uint32_t before the shift, since a uint16_t would be promoted to
// int and 0xFFFF shifted by 16 does not fit there. Bytes 44 33 22 11 give 0x3344 | 0x1122 << 16 =
// 0x11223344.
uint32_t le32(const std::string& b, std::size_t off)
{
    return le16(b, off) | static_cast<uint32_t>(le16(b, off + 2)) << 16;
}

// The offsets are the file format itself: a field that moves or changes size in USER breaks this
// test, and would equally make existing user files unreadable. Values are picked so that swapped
// bytes or neighbouring fields show up.
TEST_F(UserFile, RecordIsStoredByteForByte)
{
    write_users(dat(), {make_user(1, "root", "boss", 9)});
    ASSERT_EQ(user_load("user"), 0);
    USER u = make_user(1, "root", "boss", 9);
    u.last_login = 0x11223344;
    u.level = 7;
    u.groups[0] = 3;
    u.groups[1] = 12;
    // The last entry and a negative value together prove the array's full length and its four-byte
    // width: entry 99 lies at 882 + 396 = 1278 and -2 reads back as 0xFFFFFFFE.
    u.sequencers[99] = -2;
    std::snprintf(u.email, sizeof u.email, "a@b.example");
    u.voice_order = 0x0605;
    ASSERT_EQ(password_set(u, "pw1"), 0);
    ASSERT_EQ(user_put(&u), 0);

    const std::string b = slurp(dat());
    // One user makes exactly 2048 bytes, so the file has no header and the record in slot n starts
    // at n * 2048. The offset sums in later tests rest on this.
    ASSERT_EQ(b.size(), 2048u);
    EXPECT_EQ(le16(b, 0), 1);
    // The length is given explicitly so that the terminating zero is compared too; a string built
    // from the literal alone would stop before it.
    EXPECT_EQ(b.substr(2, 5), std::string("root\0", 5));
    EXPECT_EQ(b.substr(22, 9), std::string("********\0", 9)); // only the marker
    EXPECT_EQ(b.substr(32, 5), std::string("boss\0", 5));
    EXPECT_EQ(le32(b, 50), 0x11223344u);
    EXPECT_EQ(le16(b, 554), 7);
    EXPECT_EQ(b[576], 3);
    EXPECT_EQ(b[577], 12);
    EXPECT_EQ(le16(b, 880), 512);
    EXPECT_EQ(le32(b, 882 + 99 * 4), 0xFFFFFFFEu);
    EXPECT_EQ(b.substr(1700, 11), "a@b.example");
    EXPECT_EQ(le16(b, 1754), 0x0605);
    EXPECT_EQ(b.substr(1756, 3), "$y$"); // the hash at the front of the reserved bytes
    // user_levels is indexed by slot, not by serial: serial 1 sits in slot 0.
    EXPECT_EQ(user_levels[0], 7);        // the tables follow the write
}

TEST_F(UserFile, MissingFileIsCreatedWithRootAndGuest)
{
    ASSERT_EQ(user_load("user"), 0);
    const std::string b = slurp(dat());
    ASSERT_EQ(b.size(), 2 * 2048u);
    EXPECT_EQ(next_serial, 3);
    EXPECT_EQ(user_count, 2);
    EXPECT_EQ(user_slots, 2);
    USER guest{};
    ASSERT_EQ(user_find_id("guest"), 2);
    ASSERT_EQ(user_get(2, &guest), 0);
    EXPECT_EQ(int{guest.level}, 0);
    EXPECT_EQ(password_check(guest, ""), 1); // a guest enters without a password
    EXPECT_EQ(user_capacity, 200);
    EXPECT_EQ(user_find_id("ROOT"), 1);
    USER root{};
    ASSERT_EQ(user_get(1, &root), 0);
    EXPECT_EQ(int{root.level}, 9);
    EXPECT_EQ(int{root.version}, 512);
    EXPECT_EQ(b.find("r00tpw"), std::string::npos);
    EXPECT_EQ(password_check(root, "r00tpw"), 1);
    EXPECT_NE(slurp("errors/errors.txt").find("USER.DAT created"), std::string::npos);
}

TEST_F(UserFile, RootResetFromTheCommandLine)
{
    USER first = make_user(1, "boss", "b", 3);
    std::snprintf(first.password, sizeof first.password, "old");
    write_users(dat(), {first});
    reset_root = 1;
    const int loaded = user_load("user");
    // Cleared before the result is asserted, because a failed ASSERT leaves the test at once and
    // the flag would then reset root in the loads of later tests.
    reset_root = 0;
    ASSERT_EQ(loaded, 0);
    USER u{};
    ASSERT_EQ(user_get(1, &u), 0);
    EXPECT_STREQ(u.id, "root");
    EXPECT_EQ(int{u.level}, 9);
    EXPECT_EQ(password_check(u, "r00tpw"), 1);
    EXPECT_EQ(password_check(u, "old"), 0);
}

// A refused load ends the whole process, so each case runs user_load in a child and compares its
// exit code. The three cases without a file must also leave none behind, or the next start would
// find a half-made one instead of asking again.
TEST_F(UserFile, LoadsThatCannotGoOnEndTheHost)
{
    struct Case {
        const char* what;
        int (*ask)(std::string_view);
        const char* env;
        bool write_bad_version;
        int exit_code;
    };
    const Case cases[] = {
        {"sysop says no", answer_no, "r00tpw", false, 1},
        {"no root password", answer_yes, nullptr, false, 1},
        {"root password too long", answer_yes, "0123456789", false, 1},
        {"wrong version", answer_yes, "r00tpw", true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(dat().c_str());
        if (c.write_bad_version) {
            USER u = make_user(1, "root", "", 9);
            u.version = 300;
            write_users(dat(), {u});
        }
        // Declared inside the loop so that each case has its own environment and console answers
        // in place of the fixture's.
        EnvVar env{"KAVOBBS_ROOT_PASSWORD", c.env};
        ConsoleAnswers answers{c.ask, no_secret};
        EXPECT_EQ(run_child([] { user_load("user"); }), c.exit_code);
        if (!c.write_bad_version) {
            EXPECT_FALSE(fs::exists(dat()));
        }
    }
    EXPECT_NE(slurp("errors/errors.txt").find("Illegal version"), std::string::npos);
}

// An existing file with no whole record is treated differently from a missing one: it ends the
// host and is not replaced by a new file with root and guest, which would wipe out whatever could
// still be recovered. Sizes 0 and 1000 both fall short of the 2048 bytes of one record.
TEST_F(UserFile, FileWithoutAWholeRecordEndsTheHostNamingIt)
{
    for (const std::size_t size : {std::size_t{0}, std::size_t{1000}}) {
        SCOPED_TRACE(size);
        {
            // The inner block closes the stream, and so flushes it, before the child opens the
            // file.
            std::ofstream out(dat(), std::ios::binary | std::ios::trunc);
            out << std::string(size, '\0');
        }
        std::remove("errors/errors.txt");
        EXPECT_EQ(run_child([] { user_load("user"); }), 1);
        const std::string errors = slurp("errors/errors.txt");
        EXPECT_NE(errors.find(dat() + " (" + std::to_string(size) + " bytes: no whole user record)"), std::string::npos)
            << errors;
        EXPECT_EQ(fs::file_size(dat()), size); // left for the sysop as it was
    }
}

TEST_F(UserFile, DamagedRecordsAreReportedAndLeftAlone)
{
    USER bad_level = make_user(2, "wild", "w", 57);
    USER bad_serial = make_user(0, "zero", "z", 3);
    USER twice = make_user(1, "copy", "c", 3);
    write_users(dat(), {make_user(1, "root", "r", 9), bad_level, bad_serial, twice}, std::string(1000, 'x'));
    ASSERT_EQ(user_load("user"), 0);
    // The four whole records take a slot each, damaged or not, while the 1000 trailing bytes take
    // none. Only root counts as a user: the others fail on level 57, serial 0 and a serial already
    // taken.
    EXPECT_EQ(user_slots, 4);
    EXPECT_EQ(user_count, 1);
    EXPECT_EQ(next_serial, 3); // the damaged record's serial is never given again
    EXPECT_EQ(user_find_id("wild"), 0);
    EXPECT_EQ(user_levels[1], user_level_damaged);
    const std::string errors = slurp("errors/errors.txt");
    EXPECT_NE(errors.find("1000 bytes after the last whole record"), std::string::npos);
    EXPECT_NE(errors.find("record 1: level 57"), std::string::npos);
    EXPECT_NE(errors.find("record 2: serial 0"), std::string::npos);
    EXPECT_NE(errors.find("record 3: serial 1 given twice"), std::string::npos);
}

TEST_F(UserFile, ShortRecordReadIsAnError)
{
    write_users(dat(), {make_user(1, "root", "r", 9), make_user(2, "ann", "a", 2)});
    ASSERT_EQ(user_load("user"), 0);
    // The tables still place serial 2 in slot 1, so the lookup succeeds and it is the read that
    // fails, finding 100 bytes where 2048 are needed.
    fs::resize_file(dat(), 2048 + 100); // the file lost the end of Ann's record
    USER u{};
    EXPECT_EQ(user_get(2, &u), 1);
    EXPECT_NE(slurp("errors/errors.txt").find("Read open error"), std::string::npos);
}

TEST_F(UserFile, ReadsAndWritesFollowAFileReplacedUnderIt)
{
    write_users(dat(), {make_user(1, "root", "r", 9), make_user(2, "ann", "Ann", 2)});
    ASSERT_EQ(user_load("user"), 0);
    USER u{};
    ASSERT_EQ(user_get(2, &u), 0); // the file is open from here on
    u.login_count = 5;
    ASSERT_EQ(user_put(&u), 0);

    // Another copy of the file is renamed over it.
    write_users("user/new.dat", {make_user(1, "root", "r", 9), make_user(2, "ann", "Annie", 2)});
    // On POSIX systems a file handle opened before the rename still reaches the old contents. The
    // store therefore has to notice the replacement, or it would return "Ann" with 5 logins and
    // write its updates into a file nobody can open any more.
    fs::rename("user/new.dat", dat());
    ASSERT_EQ(user_get(2, &u), 0);
    EXPECT_STREQ(u.handle, "Annie");
    EXPECT_EQ(uint32_t{u.login_count}, 0u);
    ASSERT_EQ(user_update(2, [](USER& x) { x.login_count = 9; }), 0);
    // Slot 1 starts at 2048 and login_count lies 58 bytes into the record.
    EXPECT_EQ(le32(slurp(dat()), 2048 + 58), 9u);

    // Removed: a clear error, nothing written elsewhere.
    fs::remove(dat());
    EXPECT_EQ(user_update(2, [](USER& x) { x.login_count = 10; }), 1);
    EXPECT_FALSE(fs::exists(dat()));
}

TEST_F(UserFile, LookupsByIdAndHandle)
{
    USER free_slot = make_user(4, "", "nobody", 5); // a level but no ID: free
    USER deleted = make_user(5, "gone", "Gone", -1);
    write_users(dat(), {make_user(1, "root", "Boss", 9), make_user(2, "Bob", "Taro", 2),
                        make_user(3, "al", "Taro2", 2), free_slot, deleted, make_user(6, "Cy", "Hanako", 1)});
    ASSERT_EQ(user_load("user"), 0);
    EXPECT_EQ(user_count, 4);
    EXPECT_EQ(next_serial, 7);

    EXPECT_EQ(user_find_id("bob"), 2);
    EXPECT_EQ(user_find_id("\x82\x61\x82\x8f\x82\x82"), 2); // full-width "Bob" folds too
    EXPECT_EQ(user_find_id("gone"), 0);
    EXPECT_EQ(user_find_id("abcdefghij"), 0);
    // "taro" is also part of "Taro2", but a single exact match wins over partial ones. Partial
    // matches may lie anywhere in the handle, and they count only when there is just one: "tar"
    // fits two users and gives 0.
    EXPECT_EQ(user_find_handle("taro"), 2);  // one exact match
    EXPECT_EQ(user_find_handle("tar"), 0);   // two partial matches
    EXPECT_EQ(user_find_handle("nako"), 6);  // one partial match
    EXPECT_EQ(user_find_handle("nobody"), 0);
    EXPECT_STREQ(user_id_of(0), "");
    EXPECT_STREQ(user_id_of(5), "");
    EXPECT_STREQ(user_id_of(6), "Cy");
    EXPECT_STREQ(user_handle_of(3), "Taro2");
    EXPECT_EQ(user_slot(4), -1);

    // Sorted: live users by ID without regard to case, then the rest.
    std::vector<std::string> order;
    // Only the first user_count entries, four of six here, are live users in sorted order; the
    // free and the deleted record come after them.
    for (int i = 0; i < user_count; ++i)
        order.push_back(user_id_at(user_order[static_cast<std::size_t>(i)]));
    EXPECT_EQ(order, (std::vector<std::string>{"al", "Bob", "Cy", "root"}));

    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "T A");
    int cursor = 0;
    // The search is resumable: the caller's cursor carries the position from call to call, and 0
    // means no further match. The text is folded in place, blanks dropped and letters lowered, so
    // "T A" becomes "ta" and the later calls get the folded form.
    EXPECT_EQ(user_search_handle(text, cursor), 3); // "al" sorts first
    EXPECT_STREQ(text.data(), "ta");
    EXPECT_EQ(user_search_handle(text, cursor), 2);
    EXPECT_EQ(user_search_handle(text, cursor), 0);

    // The lookup alone prints nothing (the chat tells its own way).
    EXPECT_EQ(user_lookup("ta").serials, (std::vector<int>{3, 2}));
    EXPECT_FALSE(user_lookup("ta").named);
    EXPECT_EQ(user_lookup("ha na").serials, (std::vector<int>{6})); // the handle search only
    EXPECT_TRUE(user_lookup("bob").named);
    EXPECT_EQ(lines.take(), "");

    // Starts at -1 so that the 0 below is seen to have been written by user_resolve. A return of 0
    // does not yet mean one user was found: several matches also return 0, with serial set to 0
    // and each candidate listed after a "?". No match and a null name return 1.
    int serial = -1;
    EXPECT_EQ(user_resolve("ta", &serial), 0);
    EXPECT_EQ(serial, 0); // ambiguous
    EXPECT_EQ(lines.take(), "? al        (Taro2)\r\n? Bob       (Taro)\r\n");
    EXPECT_EQ(user_resolve("hana", &serial), 0);
    EXPECT_EQ(serial, 6);
    EXPECT_EQ(lines.take(), "Cy        (Hanako)\r\n");
    EXPECT_EQ(user_resolve("xyz", &serial), 1);
    EXPECT_EQ(user_resolve(nullptr, &serial), 1);
    msgs.set("user_nosuch", "no such user\n");
    // Drops anything the two failed calls above printed, so that the next check sees only the
    // output of input_user.
    lines.take();
    EXPECT_EQ(input_user("xyz", "ID  :"), 0);
    EXPECT_EQ(lines.take(), "no such user\r\n");
}

// A group table of the test for creations.
struct FakeGroups {
    // A creation joins the first two values into the ID, the number padded to four digits: "gu"
    // and 5 give "gu0005". The 2 becomes the new user's level, and group_join then stores 6 as the
    // next number.
    static inline NewUserGroup general{"gu", 5, 2};
    static inline std::vector<int> members;
    static inline bool full = false;
    static void install()
    {
        // Static members outlive a test, so each install starts again from number 5 with no
        // members.
        general = {"gu", 5, 2};
        members.clear();
        full = false;
        user_links.group_find = [](std::string_view n) { return n == "general" ? 1 : 0; };
        user_links.group_read = [](int g, NewUserGroup& out) {
            out = general;
            return g == 1 ? 0 : 1;
        };
        user_links.group_join = [](int, int serial, int32_t next) {
            // Refuses before touching anything, so a failed creation leaves both the member list
            // and the next number as they were.
            if (full)
                return 1;
            members.push_back(serial);
            general.next = next;
            return 0;
        };
        user_links.group_leave = [](int, int serial) {
            std::erase(members, serial);
            return 0;
        };
    }
};

TEST_F(UserFile, SerialsOfRecordsLostFromACutFileAreNeverGivenAgain)
{
    sys_def.def_group = "general";
    FakeGroups::install();
    write_users(dat(), {make_user(1, "root", "r", 9)});
    ASSERT_EQ(user_load("user"), 0);
    EXPECT_EQ(user_new(nullptr), 2);
    EXPECT_EQ(user_new(nullptr), 3);
    EXPECT_EQ(user_new(nullptr), 4);
    // Noted before anything carries the serial, and again once the record is written.
    EXPECT_EQ(slurp("user/serials.txt"), "1 root\n2 gu0005 pending\n2 gu0005\n3 gu0006 pending\n3 gu0006\n"
                                         "4 gu0007 pending\n4 gu0007\n");
    std::ofstream("user/sign0004.txt") << "signed by 4";

    // Mail came for users 4 and 6 (6 by way of a mail file alone).
    static std::vector<int> set_aside;
    // The vector is static so that the callback can reach it without a capture; it therefore keeps
    // its contents if the test runs again in the same process, and has to be emptied.
    set_aside.clear();
    user_links.mail_highest_serial = [] { return 6; };
    user_links.mail_set_aside = [](int serial) {
        set_aside.push_back(serial);
        return serial == 4 || serial == 6;
    };
    // user.dat loses its last two records (and a part of the one before).
    std::string file = slurp(dat());
    // 4096 + 700 bytes keep serials 1 and 2 whole, leave a fragment of serial 3 and lose serial 4
    // entirely.
    file.resize(2 * 2048 + 700);
    std::ofstream(dat(), std::ios::binary | std::ios::trunc) << file;
    fs::remove("errors/errors.txt");
    ASSERT_EQ(user_load("user"), 0);
    EXPECT_EQ(next_serial, 7); // past the mailbox of serial 6 as well
    // Each serial above the last whole record (2) up to the highest one known (6) is offered to
    // the mail callback. Serial 5 was neither noted nor had mail, so it goes unreported; serial 6
    // is known from mail alone and is named without an ID.
    EXPECT_EQ(set_aside, (std::vector<int>{3, 4, 5, 6}));
    EXPECT_FALSE(fs::exists("user/sign0004.txt"));
    EXPECT_EQ(slurp("user/lost-sign0004.txt"), "signed by 4");
    const std::string errors = slurp("errors/errors.txt");
    for (const char* named : {"user 3 (gu0006) is lost", "user 4 (gu0007) is lost", "user 6 is lost"})
        EXPECT_NE(errors.find(named), std::string::npos) << named << errors;
    EXPECT_EQ(errors.find("user 5 "), std::string::npos) << errors;
    EXPECT_EQ(user_new(nullptr), 7);
}

// Users from before serials.txt was kept (an older site, a converted user
// file): the start notes their serials, so a record cut off later is still
// known; a cut record's own serial counts even at the first start.
TEST_F(UserFile, SerialsUserDatCarriesAreNotedSoACutRecordStaysReserved)
{
    const std::vector<USER> users = {make_user(1, "root", "r", 9), make_user(2, "ann", "A", 2),
                                     make_user(3, "bob", "B", 2)};
    for (const bool started_before_the_cut : {true, false}) {
        SCOPED_TRACE(started_before_the_cut ? "started before the cut" : "cut before any start");
        user_tables_reset();
        fs::remove("user/serials.txt");
        write_users(dat(), users);
        if (started_before_the_cut) {
            ASSERT_EQ(user_load("user"), 0);
            EXPECT_EQ(slurp("user/serials.txt"), "1 root\n2 ann\n3 bob\n");
            user_tables_reset();
        }
        std::string file = slurp(dat());
        // The 700 bytes left of the third record still hold its serial at offset 0 and its ID at
        // offset 2. That is how "user 3 (bob)" can be named in the second pass, where no
        // serials.txt exists yet.
        file.resize(2 * 2048 + 700); // cut inside bob's record
        std::ofstream(dat(), std::ios::binary | std::ios::trunc) << file;
        fs::remove("errors/errors.txt");
        ASSERT_EQ(user_load("user"), 0);
        EXPECT_EQ(next_serial, 4);
        EXPECT_NE(slurp("errors/errors.txt").find("the record of user 3 (bob) is lost"), std::string::npos)
            << slurp("errors/errors.txt");
        EXPECT_NE(slurp("user/serials.txt").find("3 bob\n"), std::string::npos);
    }
}

// Lines of serials.txt that cannot be read are named; a line cut off is
// ended before the next; a serial beyond every record is reported and kept,
// and the serials below it are still given.
TEST_F(UserFile, SerialsFileLinesCutGarbledOrBeyondEveryRecord)
{
    sys_def.def_group = "general";
    FakeGroups::install();
    msgs.set("user_cantadd", "cantadd\n");
    write_users(dat(), {make_user(1, "root", "r", 9), make_user(2, "ann", "A", 2)});
    const std::string known = "1 root\n2 ann\n";

    std::ofstream("user/serials.txt", std::ios::binary) << known << "3 gu00";
    ASSERT_EQ(user_load("user"), 0);
    EXPECT_NE(slurp("errors/errors.txt").find("serials.txt: line 3 was cut off in writing"), std::string::npos);
    EXPECT_EQ(user_new(nullptr), 4); // 3 may have been on its way to a user
    // The cut line gets a mark and a line end before the next note is written; otherwise "4 gu0005
    // pending" would run on from "3 gu00" and both serials would be lost to the next reader.
    EXPECT_EQ(slurp("user/serials.txt"), known + "3 gu00 (cut off)\n4 gu0005 pending\n4 gu0005\n");
    fs::remove("errors/errors.txt");
    user_tables_reset();
    ASSERT_EQ(user_load("user"), 0);
    EXPECT_EQ(next_serial, 5);
    // After the restart the marked line is accepted as it stands and is not reported a second
    // time.
    EXPECT_FALSE(fs::exists("errors/errors.txt")) << slurp("errors/errors.txt");

    write_users(dat(), {make_user(1, "root", "r", 9), make_user(2, "ann", "A", 2)});
    std::ofstream("user/serials.txt", std::ios::binary | std::ios::trunc)
        << "\x01\x02\xff\n" << known << "ann 2\n2 two words\n9999 zz\n";
    user_tables_reset();
    ASSERT_EQ(user_load("user"), 0);
    const std::string errors = slurp("errors/errors.txt");
    for (const char* named : {"serials.txt: line 1 cannot be read", "serials.txt: line 4 cannot be read",
                              "serials.txt: line 5 cannot be read", "the record of user 9999 (zz) is lost"})
        EXPECT_NE(errors.find(named), std::string::npos) << named << errors;
    EXPECT_EQ(errors.find("line 2 "), std::string::npos) << errors;
    // Serial 9999 is reported as lost but does not push next_serial to 10000, which would leave no
    // serial to give to any new user.
    EXPECT_EQ(next_serial, 3);
    EXPECT_EQ(user_new(nullptr), 3);
    next_serial = 9998;
    EXPECT_EQ(user_new(nullptr), 9998);
    EXPECT_EQ(user_new(nullptr), 0); // 9999 is taken
    EXPECT_EQ(lines.take(), "cantadd\r\n");
}

// A stop after a serial was noted, before the account's record was
// written: the start reports nothing lost and keeps the serial; a record
// that did get written makes the note whole.
TEST_F(UserFile, SerialOfAnAccountNeverMadeIsKeptWithoutAWord)
{
    sys_def.def_group = "general";
    FakeGroups::install();
    msgs.set("user_cantadd", "cantadd\n");
    write_users(dat(), {make_user(1, "root", "r", 9), make_user(2, "ann", "A", 2)});
    ASSERT_EQ(user_load("user"), 0);
    // group_join now refuses after the serial has been noted, which leaves the same trace as a
    // stop at that point: a pending line without the plain line that follows a written record.
    FakeGroups::full = true; // the creation stops after the note
    EXPECT_EQ(user_new(nullptr), 0);
    FakeGroups::full = false;
    EXPECT_EQ(slurp("user/serials.txt"), "1 root\n2 ann\n3 gu0005 pending\n");
    // Serial 4 has only its pending line, but its record is in the user file below. The load
    // completes the note by adding the plain "4 eve" line.
    std::ofstream("user/serials.txt", std::ios::binary | std::ios::app) << "4 eve pending\n";
    write_users(dat(), {make_user(1, "root", "r", 9), make_user(2, "ann", "A", 2), make_user(4, "eve", "E", 2)});

    fs::remove("errors/errors.txt");
    user_tables_reset();
    ASSERT_EQ(user_load("user"), 0);
    EXPECT_EQ(slurp("errors/errors.txt").find(" lost"), std::string::npos) << slurp("errors/errors.txt");
    EXPECT_NE(slurp("errors/errors.txt").find("serials.txt: noted 1 serial that user.dat carries"),
              std::string::npos);
    EXPECT_EQ(slurp("user/serials.txt"), "1 root\n2 ann\n3 gu0005 pending\n4 eve pending\n4 eve\n");
    EXPECT_EQ(next_serial, 5);
    // Without eve's record, 3 is still an account never made, 4 one lost.
    write_users(dat(), {make_user(1, "root", "r", 9), make_user(2, "ann", "A", 2)});
    // The difference now lies in the notes alone: serial 3 has just a pending line and stays
    // silent, while serial 4 also has a plain one and is reported. Both remain reserved, so
    // next_serial is still 5.
    user_tables_reset();
    ASSERT_EQ(user_load("user"), 0);
    const std::string errors = slurp("errors/errors.txt");
    EXPECT_EQ(errors.find("user 3"), std::string::npos) << errors;
    EXPECT_NE(errors.find("the record of user 4 (eve) is lost"), std::string::npos) << errors;
    EXPECT_EQ(next_serial, 5);
}

TEST_F(UserFile, CreationAndDeletion)
{
    sys_def.def_group = "general";
    FakeGroups::install();
    msgs.set("user_cantadd", "cantadd\n");
    msgs.set("group_nosuch", "nogroup\n");
    write_users(dat(), {make_user(1, "root", "r", 9), make_user(2, "", "", 5)});
    ASSERT_EQ(user_load("user"), 0);

    // The free record carries serial 2, so the new user takes over its slot but gets serial 3.
    EXPECT_EQ(user_new(nullptr), 3); // into the free slot 1
    EXPECT_EQ(user_slot(3), 1);
    USER u{};
    ASSERT_EQ(user_get(3, &u), 0);
    EXPECT_STREQ(u.id, "gu0005");
    EXPECT_EQ(int{u.level}, 2);
    EXPECT_EQ(int{u.groups[0]}, 1);
    EXPECT_EQ(FakeGroups::general.next, 6);
    EXPECT_EQ(FakeGroups::members, std::vector<int>{3});
    EXPECT_EQ(user_new(nullptr), 4); // a new slot at the end
    EXPECT_EQ(user_slots, 3);
    EXPECT_EQ(fs::file_size(dat()), 3u * 2048);
    EXPECT_EQ(user_count, 3);

    EXPECT_EQ(user_new("nosuch"), 0);
    EXPECT_EQ(lines.take(), "nogroup\r\n");
    FakeGroups::full = true;
    EXPECT_EQ(user_new(nullptr), 0);
    EXPECT_EQ(lines.take(), "cantadd\r\n");
    FakeGroups::full = false;

    ASSERT_EQ(user_get(3, &u), 0);
    user_delete(&u);
    EXPECT_EQ(user_count, 2);
    EXPECT_EQ(user_slot(3), -1);
    EXPECT_STREQ(user_id_of(3), "");
    EXPECT_TRUE(FakeGroups::members == std::vector<int>{4});
    // Serial 5 shows two things: the deleted 3 is not handed out again, and the creation refused
    // while the group was full used up no serial in the running host.
    EXPECT_EQ(user_new(nullptr), 5); // the deleted slot is reused with a new serial
    EXPECT_EQ(user_slot(5), 1);

    // After a restart a deleted record's slot is free and its serial stays used.
    ASSERT_EQ(user_get(5, &u), 0);
    user_delete(&u);
    user_tables_reset();
    ASSERT_EQ(user_load("user"), 0);
    EXPECT_EQ(user_count, 2);
    EXPECT_EQ(next_serial, 6);

    // With next_serial at 10000 no serial is left, and the creation fails with the same message as
    // a full group.
    next_serial = 10000;
    EXPECT_EQ(user_new(nullptr), 0);
    EXPECT_EQ(lines.take(), "cantadd\r\n");
}

TEST_F(UserFile, GroupList)
{
    USER u{};
    // The list holds 50 groups; 51 and 52 are dropped without any sign to the caller, as the
    // lookup of 51 below confirms.
    for (int g = 1; g <= 52; ++g)
        user_group_add(&u, g);
    EXPECT_EQ(u.groups[49], 50);
    user_group_add(&u, 7); // already there
    EXPECT_EQ(user_in_group(&u, 50), 1);
    EXPECT_EQ(user_in_group(&u, 51), 0);
    EXPECT_EQ(user_in_group(&u, 0), 0);
    // Removing an entry closes the gap: the later ones move down by one, so group 50 goes from
    // index 49 to 48 and a 0 fills the end. Removing a group that is not in the list changes
    // nothing.
    user_group_remove(&u, 1);
    EXPECT_EQ(u.groups[0], 2);
    EXPECT_EQ(u.groups[48], 50);
    EXPECT_EQ(u.groups[49], 0);
    user_group_remove(&u, 99);
    EXPECT_EQ(u.groups[48], 50);
}

TEST_F(UserFile, LiveCopiesFollowEveryWrite)
{
    write_users(dat(), {make_user(1, "root", "r", 9), make_user(2, "ann", "Ann", 2)});
    ASSERT_EQ(user_load("user"), 0);
    TASK& other = lines.line(1);
    other.in_use = 1;
    other.login_serial = 2;
    ASSERT_EQ(user_get(2, &other.user), 0);

    USER u{};
    ASSERT_EQ(user_get(2, &u), 0);
    u.level = 4;
    std::snprintf(u.handle, sizeof u.handle, "Annie");
    ASSERT_EQ(user_put(&u), 0);
    EXPECT_EQ(int{other.user.level}, 4);
    EXPECT_STREQ(user_handle_of(2), "Annie");
    EXPECT_EQ(user_find_handle("annie"), 2);

    USER live{};
    // On success the caller holds sys_mutex until user_unlock_online, which also copies the
    // changed record back into the session. On failure nothing is held and there must be no
    // unlock.
    ASSERT_EQ(user_lock_online(2, &live), 0);
    live.mail_last = 9;
    EXPECT_EQ(user_unlock_online(&live), 0);
    EXPECT_EQ(int32_t{other.user.mail_last}, 9);
    EXPECT_EQ(user_lock_online(1, &live), 1); // root is on no line
    // sys_mutex is free again: another thread can take it at once.
    std::thread([] { EXPECT_TRUE(sys_mutex().try_lock()); sys_mutex().unlock(); }).join();

    // The session's own record: read from its copy, login level follows.
    TASK& me = lines.line(0);
    me.in_use = 1;
    me.login_serial = 1;
    me.login_level = 9;
    ASSERT_EQ(user_get(1, &me.user), 0);
    // Here the record handed to user_put is the session's own copy. Lowering it from 9 to 8 has to
    // reach login_level at once, so that is_sysop stops granting sysop rights without a new login.
    me.user.level = 8;
    ASSERT_EQ(user_put(&me.user), 0);
    EXPECT_EQ(me.login_level, 8);
    EXPECT_EQ(is_sysop(), 0);
}

TEST_F(UserFile, TwoLinesWritingAtOnceLoseNothing)
{
    write_users(dat(), {make_user(1, "root", "r", 9), make_user(2, "ann", "Ann", 2), make_user(3, "bo", "Bo", 2)});
    ASSERT_EQ(user_load("user"), 0);
    TASK& online = lines.line(2); // Ann is logged in on line 2
    online.in_use = 1;
    ASSERT_EQ(user_get(2, &online.user), 0);

    constexpr int rounds = 200;
    auto worker = [&](int line, int own_serial, char mark) {
        // Each thread acts as a line of its own and has to say which one before its first call
        // into the store.
        cur_task = &lines.line(line);
        for (int i = 0; i < rounds; ++i) {
            // Both threads raise the same counter, so reading, changing and writing the record
            // must be one step. If one thread read between the other's read and write, the total
            // would end below 400.
            ASSERT_EQ(user_update(2, [](USER& u) { ++u.login_count; }), 0);
            // Each thread also fills the name of a record only it writes, leaving the last byte as
            // terminator. Mixed letters would show one record's write landing in the other.
            ASSERT_EQ(user_update(own_serial, [mark](USER& u) { std::memset(u.name, mark, sizeof u.name - 1); }), 0);
        }
    };
    std::thread a(worker, 0, 1, 'a');
    std::thread b(worker, 1, 3, 'b');
    a.join();
    b.join();

    EXPECT_EQ(uint32_t{online.user.login_count}, 2u * rounds);
    const std::string file = slurp(dat());
    ASSERT_EQ(file.size(), 3u * 2048);
    // The count must agree in the live copy and in the file. The names are read at offset 648 of
    // slots 0 and 2, on either side of the shared record in slot 1.
    EXPECT_EQ(le32(file, 2048 + 58), 2u * rounds);
    EXPECT_EQ(file.substr(648, 25), std::string(25, 'a'));
    EXPECT_EQ(file.substr(2 * 2048 + 648, 25), std::string(25, 'b'));
}

} // namespace
} // namespace kavo
