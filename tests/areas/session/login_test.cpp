// Tests of the login dialogue, its refusals, the session set-up and the
// logout clean-up, on a scripted line with a real user file and access log
// in a temporary directory.
#include "areas/session/access_log.h"
#include "areas/session/command_interpreter.h"
#include "areas/session/login.h"
#include "areas/session/logout.h"
#include "areas/session/session_entry.h"
#include "areas/tree/session_services.h"
#include "areas/tree/system_areas.h"
#include "areas/users/user_file.h"
#include "core/base/time_format.h"
#include "core/lines/session_hooks.h"
#include "tests/areas/interpreter_fixture.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kavo::test {
namespace {

// Plays whole sessions on a scripted line: keys are typed first, then login_user and
// logout_cleanup run on them, and the checks read the printed text, the task, the user file and
// the access log. SetUp fills the global tables the session code works on, and TearDown puts them
// back. load_users must run before a login, since it writes user.dat, loads it and sets up the
// log. A second task, other_, plays an older session of the same user, with its work done from
// hooks that the login calls while it waits.
USER user_record(int serial, const char* id, const char* password, int level)
{
    USER u{};
    u.serial = static_cast<int16_t>(serial);
    field_set(u.id, id);
    field_set(u.handle, std::string("H-") + id);
    field_set(u.password, password);
    u.level = static_cast<int16_t>(level);
    u.version = user_version;
    // mail_last stays 0 from the zeroed record, so first 1 and next 1 describe an empty mailbox
    // whose first mail will get number 1.
    u.mail_first = 1;
    u.mail_next = 1;
    u.width = 80;
    u.lines = 24;
    u.more = 1;
    return u;
}

std::size_t count(const std::string& s, std::string_view what)
{
    std::size_t n = 0;
    // The search goes on one character after each hit, not after its end, so overlapping hits
    // would count separately. The bracketed tags searched for here cannot overlap themselves.
    for (std::size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1))
        ++n;
    return n;
}

// Each test gets two lines: tasks[0] is the one that logs in, tasks[1] is other_, idle until a
// test gives it in_use and a login_serial.
class LoginTest : public InterpreterTest {
protected:
    void SetUp() override
    {
        InterpreterTest::SetUp();
        // The tables and hooks are globals shared by the tests of the process, so they are copied
        // before anything below changes them.
        saved_tasks_ = tasks;
        saved_ntasks_ = ntasks;
        saved_services_ = session_services;
        saved_clock_ = session_clock;
        // The position in this list is the area's index, so the order matters: load_users writes
        // into the directory "user" and sets the log up on the SYS_JOURNAL entry.
        const char* sys_names[] = {"user", "profile", "mbox", "journal", "info", "topic", "group",
                                   "errors", "signup", "velk", "uucp", "voice", "pop"};
        for (int i = 0; i < named_sysareas; ++i) {
            BDATA& a = sysareas[static_cast<std::size_t>(i)];
            use(a, sys_names[i], AREA_SYSTEM, i, node_first_sysarea + i);
            field_set(a.directory, sys_names[i]);
            fs::create_directory(sys_names[i]);
        }
        fs::create_directory("msg");
        spit("msg/LOGIN.TXT", "login-text\n");
        spit("msg/WELCOME.TXT", "welcome-text\n");
        spit("msg/BEGIN.TXT", "begin-text\n");
        spit("msg/LOGOUT.TXT", "logout-text\n");
        sys_def.msgdir = "msg";
        // The failure test types exactly three bad attempts to meet this limit.
        sys_def.login_retry = 3;
        // The limits are in seconds, 14 days being 1209600.
        sys_def.firstlimit = 14 * 86400;
        sys_def.boardlimit = 30 * 86400;
        sys_def.guestlimit = 7 * 86400;
        // Each message prints its own number and its argument, so a test can look for "[182|1]"
        // without knowing the real wording.
        for (int n : {114, 115, 116, 178, 179, 180, 181, 182, 184, 198, 221, 243, 248, 318})
            messages[static_cast<std::size_t>(n)] = "[" + std::to_string(n) + "|%s]";
        // These take a number. The loop has to follow the one above, which gave them %s;
        // formatting an int with %s would be undefined behaviour.
        for (int n : {115, 116, 179, 180, 182, 184})
            messages[static_cast<std::size_t>(n)] = "[" + std::to_string(n) + "|%d]";
        // Set after the loops as well: 198 takes two arguments, and 181 loses the %s it was given
        // above.
        messages[198] = "[198|%s|%s]";
        messages[152] = "[152]";
        messages[181] = "[181]";

        TASK& t = task();
        // A zero serial in the record and in login_serial is the state of a line on which nobody
        // is logged in.
        t.user = USER{};
        t.login_serial = 0;
        t.login_level = 0;
        t.kind_index = 1;
        other_ = std::make_unique<TASK>();
        other_->kind = LINE_NET;
        // Slots left from elsewhere are cleared, so the two tasks set next are the only sessions a
        // login can find.
        tasks.fill(nullptr);
        tasks[0] = &t;
        tasks[1] = other_.get();
        ntasks = 2;
    }
    void TearDown() override
    {
        // TearDown undoes SetUp in reverse: the session's files are closed while the test's tables
        // still stand, and the base class comes last.
        close_session_files();
        // tasks[1] is a bare pointer into other_, which dies with the fixture. Putting the table
        // back here keeps a dangling pointer out of the global.
        tasks = saved_tasks_;
        ntasks = saved_ntasks_;
        session_services = saved_services_;
        session_clock = saved_clock_;
        user_tables_reset();
        log_reset();
        InterpreterTest::TearDown();
    }

    // Writes user.dat with root, a guest and taro, and loads it.
    void load_users(std::vector<USER> extra = {})
    {
        // The serials follow the order in the file, so extra users have to start at 4. The guest's
        // empty password is what lets a login skip the password prompt.
        std::vector<USER> users = {user_record(1, "root", "rootpw", 9), user_record(2, "guest", "", 0),
                                   user_record(3, "taro", "secret", 2)};
        for (const USER& u : extra)
            users.push_back(u);
        std::string bytes;
        for (const USER& u : users) {
            // The file holds encoded records of user_size bytes each, so the struct goes through
            // user_encode instead of being written as it lies in memory.
            std::array<uint8_t, user_size> b{};
            user_encode(u, b);
            bytes.append(reinterpret_cast<const char*>(b.data()), b.size());
        }
        spit("user/user.dat", bytes);
        // A failing ASSERT leaves only this helper, not the test that called it.
        ASSERT_EQ(user_load("user"), 0);
        log_setup(&sysareas[SYS_JOURNAL]);
        // Drops what was printed so far, so that a test sees only its own login.
        output();
    }

    // Has a side effect: the session's own serial is cleared. Call it before a login or after the
    // logout, never while the session's record is still needed. A failed read is reported, but the
    // test goes on.
    USER stored(int serial)
    {
        USER u{};
        task().user.serial = 0; // read from the file, not the session
        EXPECT_EQ(user_get(serial, &u), 0);
        return u;
    }

    // The first wait for a key is the wait for the password: the older
    // session's logout runs to its end meanwhile, on its own line (other_).
    static void older_logout_during_password(void (*logout)(TASK& line))
    {
        // Static, so that the lambda below can use it without a capture. Calling this helper twice
        // in one test would store the lambda in itself and recurse without end; TearDown puts the
        // real hook back between tests.
        static std::function<void(int)> wait_input;
        wait_input = session_clock.wait_input;
        older_logout() = logout;
        session_clock.wait_input = [](int ms) {
            if (older_logout() != nullptr) {
                // Code that works through cur_task must act on the older line while its logout
                // runs. The login's own task comes back right after.
                TASK* self = std::exchange(cur_task, tasks[1]);
                // The pointer is cleared before the logout is called, so a key wait inside that
                // logout cannot start it a second time.
                std::exchange(older_logout(), nullptr)(*cur_task);
                cur_task = self;
            }
            // The real wait still follows, otherwise the delayed password would not be waited for.
            wait_input(ms);
        };
    }
    // The logout still to run; nullptr once it ran.
    static auto older_logout() -> void (*&)(TASK&)
    {
        // Handed out by reference, so the same function serves to set, test and clear the pointer.
        // The static outlives a test, which is why the helper above sets it anew each time.
        static void (*logout)(TASK&) = nullptr;
        return logout;
    }

    // Owns the older session's task; the global table only points to it.
    std::unique_ptr<TASK> other_;
    std::array<TASK*, max_lines> saved_tasks_{};
    int saved_ntasks_ = 0;
    SessionServices saved_services_;
    SessionClock saved_clock_{};
};

TEST_F(LoginTest, PasswordLoginSetsUpTheSession)
{
    load_users();
    line_->type("taro\rsecret\r");
    ASSERT_EQ(login_user(), 0);
    TASK& t = task();
    EXPECT_EQ(t.login_serial, 3);
    EXPECT_EQ(t.login_level, 2);
    // The count was 0 in the file. The unary + makes a plain value of the field, as EXPECT_EQ
    // takes its arguments by reference.
    EXPECT_EQ(+t.user.login_count, 1u);
    std::string out = output();
    for (const char* want : {banner, "login-text", "login: ", "Password: ", "welcome-text", "begin-text",
                             "[179|1]", "[180|1]"})
        EXPECT_NE(out.find(want), std::string::npos) << want << "\n" << out;
    EXPECT_EQ(out.find("secret"), std::string::npos); // never echoed
    EXPECT_EQ(+t.log.log_no, 1u);
    LOG rec{};
    ASSERT_EQ(log_get(1, &rec), 0);
    EXPECT_EQ(+rec.user_serial, 3);
    EXPECT_EQ(std::string(field_view(rec.id)), "taro");
    // First login: every board mark starts firstlimit days back.
    const int32_t tnow = static_cast<int32_t>(now());
    // The login read the clock a moment earlier than this check, hence a tolerance of 5 seconds
    // around now - 1209600.
    EXPECT_LE(std::abs(t.user.sequencers[0] - (tnow - sys_def.firstlimit)), 5);
}

TEST_F(LoginTest, GuestWithoutPasswordAndEmptyPasswordGoesBack)
{
    load_users();
    line_->type("guest\r");
    ASSERT_EQ(login_user(), 0);
    EXPECT_EQ(output().find("Password: "), std::string::npos);
    EXPECT_EQ(task().login_level, 0);
    EXPECT_EQ(task().login_serial, 2);

    // Ends the guest's session first, so that the next login starts on a line with nobody on it.
    logout_cleanup(0);
    // The empty password leads back to the id prompt, where taro is typed again. It must not count
    // as a failure, so message 152 stays away.
    line_->type("taro\r\rtaro\rsecret\r");
    ASSERT_EQ(login_user(), 0);
    EXPECT_EQ(count(output(), "[152]"), 0u);
}

TEST_F(LoginTest, FailuresCountForUnknownIdsAndEndAtTheRetryLimit)
{
    load_users();
    // Three attempts: a known id, an unknown id, and an id of 300 characters with a password of
    // 20. The overlong input has to end as one failed attempt and not spill over into the
    // following prompts.
    line_->type("taro\rbad\rnobody\rbad\r" + std::string(300, 'z') + "\r" + std::string(20, 'p') + "\r");
    EXPECT_EQ(login_user(), 1);
    std::string out = output();
    // One refusal for each attempt, and 181 once when the third reaches login_retry.
    EXPECT_EQ(count(out, "[152]"), 3u);
    EXPECT_EQ(count(out, "[181]"), 1u);
    // Only the first attempt named taro, so his record shows 1 and not 3.
    EXPECT_EQ(+stored(3).pwfail_count, 1);

    // The next good login tells of the failure and clears the count.
    line_->type("taro\rsecret\r");
    ASSERT_EQ(login_user(), 0);
    EXPECT_NE(output().find("[182|1]"), std::string::npos);
    // The failure message had to use the count before it was cleared, so 1 is shown while the
    // session's record holds 0.
    EXPECT_EQ(+task().user.pwfail_count, 0);
}

TEST_F(LoginTest, CancelledPromptEndsWithoutMessage)
{
    load_users();
    // ^C at the id prompt ends the login with 1, the same result as reaching the retry limit.
    line_->type("\x03");
    EXPECT_EQ(login_user(), 1);
    EXPECT_EQ(task().login_serial, 0);
}

TEST_F(LoginTest, SecondLoginForcesTheOlderLineOff)
{
    load_users();
    // In use with taro's serial 3 is what makes this line an older session of the same user.
    other_->in_use = 1;
    other_->login_serial = 3;
    // The older line notices its mark and ends while this login waits.
    static TASK* older = nullptr;
    // Assigned apart from the declaration, because a static's initialiser runs once and a repeated
    // run would keep the pointer to a task already destroyed.
    older = other_.get();
    session_clock.sleep = [](int) {
        if (older->kicked)
            older->in_use = 0;
    };
    line_->type("taro\rsecret\r");
    EXPECT_EQ(login_user(), 0);
    EXPECT_EQ(other_->kicked, 1);
}

// The user's previous session ends while the new login waits for its
// password: its logout compacts the mailbox (mails renumbered, read mark
// moved) and stores its counters. The login takes the record as that
// session left it, not the copy it checked the password on, and its own
// logout stores nothing older.
TEST_F(LoginTest, ALoginTakesTheRecordAsThePreviousSessionLeftIt)
{
    USER hana = user_record(4, "hana", "pw", 2);
    // Six mails, read up to 5. The older session's logout will turn 6, 7 and 5 into 3, 4 and 2, so
    // each stale value can be told from its new one.
    hana.mail_last = 6;
    hana.mail_next = 7;
    hana.mail_read = 5;
    load_users({hana});
    TASK& older = *other_;
    older.in_use = 1;
    older.login_serial = 4;
    // The older session holds the record as it stood before the compaction, as a real one would.
    older.user = stored(4);
    older_logout_during_password([](TASK& line) {
        user_update(4, [](USER& u) {
            u.mail_last = 3;
            u.mail_next = 4;
            u.mail_read = 2;
        });
        // Clearing the task makes the line idle, so the login finds no session to force off when
        // the password has been typed.
        line.user = USER{};
        line.login_serial = 0;
        line.in_use = 0;
    });
    line_->type("hana\r");
    // The second argument makes these keys arrive later. The login then really has to wait for the
    // password, and that wait calls the hook that runs the older logout.
    line_->type("pw\r", 5);
    ASSERT_EQ(login_user(), 0);
    // Guards the test itself: without a key wait the logout would not have run and the checks
    // below would prove nothing.
    ASSERT_EQ(older_logout(), nullptr); // the logout ran during the password
    TASK& t = task();
    EXPECT_EQ(int32_t{t.user.mail_last}, 3);
    EXPECT_EQ(int32_t{t.user.mail_next}, 4);
    EXPECT_EQ(int32_t{t.user.mail_read}, 2);
    // The logout writes the session's record back. Had the login kept the copy from the id prompt,
    // 6 and 5 would overwrite the 3 and 2 in the file.
    logout_cleanup(0);
    const USER after = stored(4);
    EXPECT_EQ(int32_t{after.mail_last}, 3);
    EXPECT_EQ(int32_t{after.mail_read}, 2);
    // The older logout left the count at 0, and the login's own addition survives the write at
    // logout.
    EXPECT_EQ(+after.login_count, 1u);
}

// Before the session takes its record, the login has the user's mailbox
// settled (a compaction a kill cut short finished): the session and its
// notices see the counters the settling wrote, and the settling starts from
// the stored record, not from the copy the prompt read before the older
// session's logout.
TEST_F(LoginTest, TheMailboxIsSettledBeforeTheSessionTakesItsRecord)
{
    USER hana = user_record(4, "hana", "pw", 2);
    hana.mail_last = 30;
    hana.mail_next = 31;
    hana.mail_read = 25;
    load_users({hana});
    static int settled = 0;
    // Reset by a statement of its own, since the initialiser above runs only once in the process.
    settled = 0;
    session_services.mail_settle = [](int serial) {
        settled = serial;
        user_update(serial, [](USER& u) { u.mail_read -= 10; }); // the box renumbered
    };
    // Writes a whole record with a new count and new mail numbers but leaves mail_read at 25. The
    // three sources can then be told apart: the prompt's copy, this record, and what the settling
    // makes of it.
    older_logout_during_password([](TASK&) {
        USER u{};
        user_get_stored(4, &u);
        u.login_count = 9;
        u.mail_last = 20;
        u.mail_next = 21;
        user_put(&u);
    });
    line_->type("hana\r");
    line_->type("pw\r", 5);
    ASSERT_EQ(login_user(), 0);
    EXPECT_EQ(settled, 4);
    const TASK& t = task();
    EXPECT_EQ(int32_t{t.user.mail_last}, 20);
    // 25 less the 10 taken off by the settling. mail_last is 20 and not 30, so the settling worked
    // on the record the older logout stored.
    EXPECT_EQ(int32_t{t.user.mail_read}, 15);
    // The stored 9 plus this login.
    EXPECT_EQ(+t.user.login_count, 10u);
    // 20 - 15 = 5 new mails: the notice counts after the settling. Before it, the numbers 20 and
    // 25 would have given no such result.
    EXPECT_NE(output().find("[115|5]"), std::string::npos);
}

TEST_F(LoginTest, SecondLoginRefusedWhenTheOlderLineStaysOrForAGuest)
{
    load_users();
    other_->in_use = 1;
    other_->login_serial = 3;
    // No sleep hook is set here, so the older line never reacts to its mark. The login gives up
    // with message 248 and stays logged out, though kicked was set.
    line_->type("taro\rsecret\r");
    EXPECT_EQ(login_user(), 1);
    EXPECT_NE(output().find("[248|taro]"), std::string::npos);
    EXPECT_EQ(other_->kicked, 1);
    EXPECT_EQ(task().login_serial, 0);

    // The mark from the first part is cleared to show that a guest's login is refused without
    // forcing the other guest off.
    other_->kicked = 0;
    other_->login_serial = 2;
    line_->type("guest\r");
    EXPECT_EQ(login_user(), 1);
    EXPECT_NE(output().find("[248|guest]"), std::string::npos);
    EXPECT_EQ(other_->kicked, 0);

    // An older web session is ended only through its service.
    other_->kind = LINE_WWW;
    other_->login_serial = 3;
    line_->type("taro\rsecret\r");
    EXPECT_EQ(login_user(), 1);
    // The service frees the line at once and reports success with 0, after which the same keys
    // that were just refused get in.
    session_services.end_web_session = [](TASK& o) {
        o.in_use = 0;
        return 0;
    };
    line_->type("taro\rsecret\r");
    EXPECT_EQ(login_user(), 0);
}

TEST_F(LoginTest, CutOffGate)
{
    USER cut = user_record(4, "cut", "pw", 3);
    // 3 is the value a session dropped for its time limit leaves in cutoff, as the clean-up test
    // below shows. With a logout time of now, the wait set by afteralert has hardly begun.
    cut.cutoff = 3;
    cut.logout_time = now();
    USER boss = user_record(5, "boss", "pw", 9);
    boss.cutoff = 3;
    boss.logout_time = now();
    load_users({cut, boss});
    sys_def.afteralert = 1800;
    line_->type("cut\rpw\r");
    EXPECT_EQ(login_user(), 1);
    EXPECT_NE(output().find("[243|"), std::string::npos);
    // Same cutoff and logout time, but level 9: the gate does not hold a sysop back.
    line_->type("boss\rpw\r");
    EXPECT_EQ(login_user(), 0);
}

TEST_F(LoginTest, NoticesAndNewId)
{
    USER u = user_record(4, "hana", "pw", 2);
    u.login_count = 7;
    // 5 - 2 = 3 new mails for message 115. mail_next is 90 to show that an ordinary user's count
    // stops at mail_last; counting to next - 1 would give 87.
    u.mail_last = 5;
    u.mail_read = 2;
    u.mail_next = 90;
    field_set(u.forward, "hana@example.jp");
    field_set(u.pending_id, "hanako");
    load_users({u});
    sysareas[SYS_TOPIC].end = 10;
    // The topic area ends at 10, and the notice is held to the limit: "[116|4]".
    sys_def.topiclimit = 4;
    // The old id still logs in. The pending one takes its place during this login, so afterwards
    // "hanako" finds serial 4 and "hana" finds 0, nobody.
    line_->type("hana\rpw\r");
    ASSERT_EQ(login_user(), 0);
    std::string out = output();
    for (const char* want : {"[114|", "[115|3]", "[116|4]", "[318|hana@example.jp]", "[221|hanako]"})
        EXPECT_NE(out.find(want), std::string::npos) << want << "\n" << out;
    EXPECT_EQ(out.find("begin-text"), std::string::npos); // not among the first five logins
    EXPECT_EQ(user_find_id("hanako"), 4);
    EXPECT_EQ(user_find_id("hana"), 0);
}

TEST_F(LoginTest, DateAndGroupFiles)
{
    const uint32_t tnow = now();
    std::array<std::string, 7> names = login_date_names(tnow, 123456);
    // The last five digits of the number are kept, 123456 giving 23456, so the name stays at eight
    // characters.
    EXPECT_EQ(names[6], "log23456");
    EXPECT_EQ(names[0].substr(2), "__");
    // names[5] is built from the current time, so the file for it has to be written at run time.
    spit("msg/" + names[5] + ".TXT", "hour-text\n");
    spit("msg/staff.TXT", "staff-text\n");
    USER u = user_record(4, "hana", "pw", 2);
    u.groups[0] = 7;
    u.groups[1] = 8;
    load_users({u});
    // Group 7 yields "staff", and so the login shows msg/staff.TXT.
    session_services.group_name = [](int g) -> const char* { return g == 7 ? "staff" : "../user/user.dat"; };
    line_->type("hana\rpw\r");
    ASSERT_EQ(login_user(), 0);
    std::string out = output();
    EXPECT_NE(out.find("hour-text"), std::string::npos);
    EXPECT_NE(out.find("staff-text"), std::string::npos);
}

TEST_F(LoginTest, CleanupRecordsTheSessionOnce)
{
    load_users();
    line_->type("taro\rsecret\r");
    ASSERT_EQ(login_user(), 0);
    TASK& t = task();
    // Moved back 100 seconds, so that the session has a length to add to total_time.
    t.connect_time = now() - 100;
    const uint32_t connected = t.connect_time;
    // Together with DROP_TIMELIMIT below this gives the stored cutoff of 3.
    t.timelimit_warned = 1;
    spit(std::string(field_view(t.tmpfile)), "work");
    logout_cleanup(DROP_TIMELIMIT);
    EXPECT_EQ(t.login_serial, 0);
    EXPECT_EQ(+t.user.serial, 0);
    // The clean-up deletes the session's work file, while its name stays in the task and can still
    // be checked.
    EXPECT_FALSE(fs::exists(std::string(field_view(t.tmpfile))));
    LOG rec{};
    ASSERT_EQ(log_get(1, &rec), 0);
    EXPECT_EQ(+rec.logout_reason, DROP_TIMELIMIT);
    EXPECT_NE(+rec.logout_time, 0u);
    EXPECT_EQ(+rec.user_serial, 3);
    USER u = stored(3);
    // The login has counted already; the logout must not count the session again.
    EXPECT_EQ(+u.login_count, 1u);
    EXPECT_EQ(+u.cutoff, 3);
    // At least 100, as the clock may have moved on since connect_time was set.
    EXPECT_GE(+u.total_time, 100u);
    EXPECT_EQ(+u.last_login, connected);

    // A second call (a drop during the logout) does nothing more.
    const uint32_t total = +u.total_time;
    // Called with another reason, so that a record written twice would show: the log must keep
    // DROP_TIMELIMIT and the total must not grow.
    logout_cleanup(DROP_CARRIER);
    ASSERT_EQ(log_get(1, &rec), 0);
    EXPECT_EQ(+rec.logout_reason, DROP_TIMELIMIT);
    EXPECT_EQ(+stored(3).total_time, total);
}

TEST_F(LoginTest, CleanupAfterSuWritesBothRecords)
{
    load_users();
    line_->type("taro\rsecret\r");
    ASSERT_EQ(login_user(), 0);
    TASK& t = task();
    USER root{};
    ASSERT_EQ(user_get(1, &root), 0);
    field_set(root.handle, "changed");
    USER me = t.user; // su writes the session's record back first
    user_put(&me);
    // From here t.user is root's record while login_serial still names taro. The clean-up has to
    // keep the two apart: the changed handle goes to record 1, the session's times go to record 3.
    t.user = root; // su in force
    logout_cleanup(0);
    EXPECT_EQ(std::string(field_view(stored(1).handle)), "changed");
    USER taro = stored(3);
    EXPECT_EQ(+taro.login_count, 1u);
    EXPECT_EQ(+taro.last_login, t.connect_time);
    EXPECT_NE(+taro.logout_time, 0u);
}

TEST_F(LoginTest, LogoutShowsTheEndAndHooksDispatch)
{
    load_users();
    SessionHooks saved = session_hooks;
    install_session_hooks();
    EXPECT_NE(session_hooks.login, nullptr);
    EXPECT_NE(session_hooks.command_loop, nullptr);
    // "exit" is what makes command_loop return; without it the loop would go on waiting for keys.
    line_->type("taro\rsecret\rexit\r");
    ASSERT_EQ(session_hooks.login(), 0);
    session_hooks.command_loop();
    // Drops the login's output, so that the texts found below come from the logout.
    output();
    // Reason 0 is the ordinary end, which shows the closing message and text before the clean-up.
    session_hooks.logout(0);
    session_hooks = saved;
    for (int code = 0; code < command_code_count; ++code)
        command_register(code, nullptr); // the general commands installed above
    std::string out = output();
    EXPECT_NE(out.find("[198|"), std::string::npos) << out;
    EXPECT_NE(out.find("logout-text"), std::string::npos);
    EXPECT_EQ(task().login_serial, 0);
    LOG rec{};
    ASSERT_EQ(log_get(1, &rec), 0);
    EXPECT_EQ(+rec.logout_reason, 0);
    EXPECT_NE(+rec.logout_time, 0u);
}

TEST_F(LoginTest, DropReasonRunsTheCleanupOnly)
{
    load_users();
    line_->type("guest\r");
    ASSERT_EQ(login_user(), 0);
    output();
    // With a drop reason nothing is shown to the caller, but the log record is still completed.
    session_logout(DROP_IDLE);
    EXPECT_EQ(output().find("logout-text"), std::string::npos);
    LOG rec{};
    ASSERT_EQ(log_get(1, &rec), 0);
    EXPECT_EQ(+rec.logout_reason, DROP_IDLE);
    // A guest's handle is not kept.
    EXPECT_EQ(std::string(field_view(stored(2).handle)), "");
}

} // namespace
} // namespace kavo::test
