// Tests of the general commands: help, su, who and memo, the services of
// later layers, the reading walks, the sysop commands and the file commands,
// on a scripted line with a real user file in a temporary directory.
#include "areas/session/access_log.h"
#include "areas/session/general_commands.h"
#include "areas/session/reading_commands.h"
#include "areas/session/sysop_commands.h"
#include "areas/tree/system_areas.h"
#include "areas/users/user_file.h"
#include "areas/wiring.h"
#include "areas/web/www_tags.h"
#include "core/editor/line_editor.h"
#include "core/files/error.h"
#include "core/lines/session_hooks.h"
#include "core/term/session_timers.h"
#include "core/web/http_server.h"
#include "tests/areas/interpreter_fixture.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kavo::test {
namespace {

// Builds a user record for user.dat. The handle comes from the id, so "taro" gets "H-taro"; the
// expected texts below rely on that. Serial and level are narrowed to 16 bits.
USER user_record(int serial, const char* id, const char* password, int level)
{
    USER u{};
    u.serial = static_cast<int16_t>(serial);
    field_set(u.id, id);
    field_set(u.handle, std::string("H-") + id);
    field_set(u.password, password);
    u.level = static_cast<int16_t>(level);
    u.version = user_version;
    u.mail_first = 1;
    u.mail_next = 1;
    u.width = 80;
    u.lines = 24;
    return u;
}

// Runs body in a child process; its exit code, or -1.
int run_child(const std::function<void()>& body)
{
    // Buffered output is flushed before the fork; otherwise parent and child would each hold a
    // copy and could print it twice.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        std::freopen("/dev/null", "w", stdout);
        body();
        // Reached when body returns instead of ending the process. 99 differs from the codes the
        // tests expect (0, 1 and 254), and _exit skips the exit handlers and static destructors
        // copied from the test process.
        _exit(99);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class GeneralCommands : public InterpreterTest {
protected:
    void SetUp() override
    {
        InterpreterTest::SetUp();
        saved_tasks_ = tasks;
        saved_ntasks_ = ntasks;
        saved_services_ = general_services;
        saved_state_ = sys_state.load();
        const char* sys_names[] = {"user", "profile", "mbox", "journal", "info", "topic", "group",
                                   "errors", "signup", "velk", "uucp", "voice", "pop"};
        // Each system area gets a directory of its own name. This has to come before load_users(),
        // which writes into "user" and hands the journal area to log_setup(). The name list must
        // have at least named_sysareas entries.
        for (int i = 0; i < named_sysareas; ++i) {
            BDATA& a = sysareas[static_cast<std::size_t>(i)];
            use(a, sys_names[i], AREA_SYSTEM, i, node_first_sysarea + i);
            field_set(a.directory, sys_names[i]);
            fs::create_directory(sys_names[i]);
        }
        fs::create_directory("help");
        fs::create_directory("msg");
        sys_def.helpdir = "help";
        sys_def.msgdir = "msg";
        sys_def.callwait = 5;
        // Most texts are a bracketed message number followed by the arguments, so a test can tell
        // from the output which message was sent and with what values. For example,
        // "[398|hanako|H-hanako|5]" is message 398 with an id, a handle and the wait in seconds.
        // Numbers 43, 44, 55 and 111, also expected below, are not set here.
        const std::pair<int, const char*> texts[] = {
            {53, "user? "},          {112, "[112|%s]\n"},  {191, "[191|%u]\n"},      {197, "[197|%s|%s]\n"},
            {201, "susure (y/n)"},   {246, "[246|%d]\n"},  {247, "%s%c%-9s %s%*s %s\n"},
            {248, "[248|%s]"},       {262, "[262]"},       {305, " Y/N> "},         {321, "[321|%d] (y/n)"},
            {392, "list? (y/n)"},    {393, "[393]\n"},     {394, "[394|%s|%s]"},     {395, "[395|%s|%s]"},
            {396, "[396|%s|%s]"},    {397, "[397|%s]"},    {398, "[398|%s|%s|%d]\n"}, {399, "[399|%s|%s]"},
            {400, "[400]"},          {401, "[401|%s|%s]"}, {403, "[403]"},          {404, "[404]"},
            {436, "[436]"},          {437, "[437]"},       {232, "[232|%d]\n"},      {190, "[190]"},
            {315, "[315|%d|%d|%d]\n"}, {320, "autosig (y/n)"}, {114, "[114|%s]"},
        };
        for (const auto& [n, text] : texts)
            messages[static_cast<std::size_t>(n)] = text;

        TASK& t = task();
        t.line_no = 0;
        field_set(t.tty, "ttyN01");
        other_ = std::make_unique<TASK>();
        other_->kind = LINE_NET;
        other_->line_no = 1;
        field_set(other_->tty, "ttyN02");
        // Exactly two lines exist: the session under test in slot 0 and other_ in slot 1. Each
        // line_no equals its slot.
        tasks.fill(nullptr);
        tasks[0] = &t;
        tasks[1] = other_.get();
        ntasks = 2;
        load_users();
        general_commands_install();
        reading_commands_install();
    }
    void TearDown() override
    {
        // Takes out the handlers that the two install calls in SetUp registered, so none stays
        // behind for another fixture.
        for (int code = 0; code < command_code_count; ++code)
            command_register(code, nullptr);
        close_session_files();
        // The table is restored while other_ still exists. The fixture frees it later, and
        // tasks[1] would then point to freed memory.
        tasks = saved_tasks_;
        ntasks = saved_ntasks_;
        general_services = saved_services_;
        sys_state = saved_state_;
        // A countdown started by a test must not go on in the next one, so the deadline and its
        // line are cleared along with sys_state.
        shutdown_deadline = 0;
        shutdown_line = 0;
        user_tables_reset();
        log_reset();
        InterpreterTest::TearDown();
    }

    // user.dat with root, a guest, taro and hanako; the session is taro's.
    void load_users()
    {
        std::string bytes;
        for (const USER& u : {user_record(1, "root", "rootpw", 9), user_record(2, "guest", "", 0),
                              user_record(3, "taro", "secret", 2), user_record(4, "hanako", "hanapw", 2)}) {
            // Records are encoded to a fixed user_size bytes each and joined in serial order, 1 to
            // 4, without gaps.
            std::array<uint8_t, user_size> b{};
            user_encode(u, b);
            bytes.append(reinterpret_cast<const char*>(b.data()), b.size());
        }
        spit("user/user.dat", bytes);
        ASSERT_EQ(user_load("user"), 0);
        log_setup(&sysareas[SYS_JOURNAL]);
        login_as(3, 2);
    }
    void login_as(int serial, int level)
    {
        // Replaces the session's user with the stored record, so changes not yet written back are
        // lost. The serial is zeroed first because user_get() would otherwise answer from the
        // session when the serial matches.
        TASK& t = task();
        t.user.serial = 0;
        ASSERT_EQ(user_get(serial, &t.user), 0);
        t.login_serial = serial;
        t.login_level = level;
        // The level given here overrides the one in the file, so a test can choose the rights of
        // any user.
        t.user.level = static_cast<int16_t>(level);
        // output() returns the pending text and empties it; calling it here discards whatever was
        // printed before the login.
        output();
    }
    // Puts a user on the other line.
    void other_on(int serial, bool hidden = false)
    {
        // The record is loaded into a local copy, so the hidden mark is set on the other line's
        // copy and not in the file. Afterwards the session is taro's again at its current login
        // level, whoever it belonged to before; a test that needs another user must call
        // login_as() after this.
        TASK& o = *other_;
        o.in_use = 1;
        o.login_serial = serial;
        task().user.serial = 0;
        USER u{};
        ASSERT_EQ(user_get(serial, &u), 0);
        u.hidden = hidden ? 1 : 0;
        o.user = u;
        login_as(3, task().login_level);
    }
    USER stored(int serial)
    {
        USER u{};
        const int16_t keep = task().user.serial;
        task().user.serial = 0; // read from the file, not the session
        // EXPECT and not ASSERT, since a fatal assertion needs a function that returns void. The
        // session's serial is put back either way.
        EXPECT_EQ(user_get(serial, &u), 0);
        task().user.serial = keep;
        return u;
    }
    // Sends a command through run_command() as if typed. A missing argument is passed as null, not
    // as an empty string, because commands treat the two cases apart. The text lives in a local
    // buffer that lasts until the command returns.
    int run(int code, const char* arg = nullptr)
    {
        std::string text = arg ? arg : "";
        CommandCall c;
        c.code = code;
        c.area = task().cur_area ? task().cur_area : &dirs[0];
        c.arg = arg ? text.data() : nullptr;
        c.line = text.data();
        return run_command(c);
    }

    std::unique_ptr<TASK> other_;
    std::array<TASK*, max_lines> saved_tasks_{};
    int saved_ntasks_ = 0;
    GeneralServices saved_services_;
    int saved_state_ = 0;
};

// ---- help -------------------------------------------------------------------

TEST_F(GeneralCommands, HelpShowsTopicsInsideTheHelpDirectoryOnly)
{
    // secret.txt lies beside the help directory, so "../secret" would reach it if the topic were
    // simply joined to the path.
    spit("help/who.txt", "who-help\n");
    spit("secret.txt", "top-secret\n");
    run(CC_HELP, "who");
    EXPECT_NE(output().find("who-help"), std::string::npos);
    // A topic longer than 8 bytes is cut: "whoXXXXXX" is "whoXXXXX".
    spit("help/whoXXXXX.txt", "cut-help\n");
    run(CC_HELP, "whoXXXXXXXX");
    EXPECT_NE(output().find("cut-help"), std::string::npos);
    // "./who" leads to a help file that exists and is still answered with [262], so such a topic
    // is refused for its form and not because the file is missing.
    for (const char* topic : {"nothing", "../secret", "./who", "a/b"}) {
        run(CC_HELP, topic);
        std::string out = output();
        EXPECT_NE(out.find("[262]"), std::string::npos) << topic;
        EXPECT_EQ(out.find("top-secret"), std::string::npos) << topic;
    }
    // Without a topic the file "help" is shown, created empty when missing.
    run(CC_HELP);
    bool created = false;
    // Matches on the start of the name, so the test does not depend on the extension the file is
    // created with.
    for (const auto& e : fs::directory_iterator("help"))
        created = created || e.path().filename().string().rfind("help", 0) == 0;
    EXPECT_TRUE(created);
    EXPECT_EQ(output().find("[262]"), std::string::npos);
}

// ---- su -------------------------------------------------------------------

TEST_F(GeneralCommands, SuToAnotherUserAndBack)
{
    // The first line answers the "sure" question, the second is the password.
    line_->type("y\rhanapw\r");
    cmd_su("hanako");
    TASK& t = task();
    EXPECT_EQ(t.user.serial, 4);
    // Only the user record changes hands. The login serial and level stay taro's, which is how a
    // later su without argument finds the way back.
    EXPECT_EQ(t.login_serial, 3);
    EXPECT_EQ(t.login_level, 2);
    std::string out = output();
    EXPECT_NE(out.find("susure"), std::string::npos);
    EXPECT_NE(out.find("Password:"), std::string::npos);
    EXPECT_EQ(out.find("hanapw"), std::string::npos); // never echoed

    t.user.write_count = 77; // written back on the way out
    cmd_su(nullptr);
    EXPECT_EQ(t.user.serial, 3);
    // The unary plus makes a plain value of the field, so the assertion binds its reference to
    // that value and not to the record member.
    EXPECT_EQ(+stored(4).write_count, 77u);
    // su without argument while not su'd only writes the record back.
    t.user.topic_count = 5;
    cmd_su(nullptr);
    EXPECT_EQ(t.user.serial, 3);
    EXPECT_EQ(+stored(3).topic_count, 5u);
}

// A failed password ends the session by an exception, not by a return code. The failure is counted
// in the stored record of the caller, serial 3, and the session's user is unchanged.
TEST_F(GeneralCommands, SuWithAWrongPasswordDropsTheLine)
{
    line_->type("y\rwrong\r");
    try {
        cmd_su("root");
        ADD_FAILURE() << "not dropped";
    } catch (const SessionDrop& d) {
        EXPECT_EQ(d.reason, DROP_CARRIER);
    }
    EXPECT_EQ(task().user.serial, 3);
    EXPECT_EQ(+stored(3).pwfail_count, 1u);
    // Refusing the question ends the command with nothing asked.
    output();
    line_->type("n\r");
    cmd_su("root");
    EXPECT_EQ(output().find("Password:"), std::string::npos);
    EXPECT_EQ(task().user.serial, 3);
}

// The three cases differ in what is shown: a user who is online gives [248], a sysop gets through
// without a password prompt, and a guest gets no output whatever.
TEST_F(GeneralCommands, SuRefusedForGuestsAndUsersOnline)
{
    other_on(4);
    cmd_su("hanako");
    EXPECT_NE(output().find("[248|hanako]"), std::string::npos);
    EXPECT_EQ(task().user.serial, 3);
    // A sysop is not asked for the password.
    login_as(1, 9);
    cmd_su("taro");
    EXPECT_EQ(task().user.serial, 3);
    EXPECT_EQ(output().find("Password:"), std::string::npos);
    // A guest: nothing at all.
    login_as(2, 0);
    cmd_su("taro");
    EXPECT_EQ(task().user.serial, 2);
    EXPECT_EQ(output(), "");
}

// ---- who and memo -------------------------------------------------------------

TEST_F(GeneralCommands, WhoListsLoggedInLinesAndHidesHiddenUsers)
{
    other_on(4, true);
    // The session's own line must be in use as well to be listed. Both lines are then counted in
    // [246|2], although the hidden user gets no row.
    task().in_use = 1;
    run(CC_WHO);
    std::string out = output();
    EXPECT_NE(out.find("[246|2]"), std::string::npos) << out;
    EXPECT_NE(out.find("ttyN01 taro      H-taro"), std::string::npos) << out;
    EXPECT_EQ(out.find("hanako"), std::string::npos) << out;
    // The listing must leave no output held back and no page count behind, or the next command
    // would start in the middle of a page.
    EXPECT_EQ(task().out_hold, 0);
    EXPECT_EQ(task().page_count, 0);

    login_as(1, 9);
    run(CC_WHO);
    out = output();
    // A sysop does see hidden users; the character between tty and id is then "?" where a visible
    // user has a space.
    EXPECT_NE(out.find("ttyN02?hanako"), std::string::npos) << out;
}

// The memo "a<b" must arrive as "a&lt;b". Escaping it a second time would turn the ampersand into
// "&amp;", which the last check looks for.
TEST_F(GeneralCommands, WhoTagOnAWebLineEscapesTheTextOnce)
{
    TASK& t = task();
    t.in_use = 1;
    t.kind = LINE_WWW;
    field_set(t.memo, "a<b");
    WWWCONN conn;
    conn.in_session = 1;
    EXPECT_EQ(www_bbs_command(&conn, &dirs[0], "WHO", ""), 0);
    const std::string out = output();
    EXPECT_NE(out.find("H-taro             a&lt;b"), std::string::npos) << out;
    EXPECT_EQ(out.find("&amp;"), std::string::npos) << out;
}

// The two-byte character takes columns 39 and 40. Cutting at 39 would split it, so it is dropped
// whole and 38 letters remain.
TEST_F(GeneralCommands, MemoIsCutTo39ColumnsAndShown)
{
    task().in_use = 1;
    const std::string long_memo = std::string(38, 'm') + "\x82\xa0" + "tail";
    EXPECT_EQ(run(CC_MEMO, long_memo.c_str()), 0);
    EXPECT_EQ(std::string(field_view(task().memo)), std::string(38, 'm'));
    EXPECT_NE(output().find(std::string(38, 'm')), std::string::npos);
    line_->type("asked\r");
    run(CC_MEMO);
    EXPECT_EQ(std::string(field_view(task().memo)), "asked");
    EXPECT_NE(output().find("memo:"), std::string::npos);
}

// ---- services of later layers ---------------------------------------------------

TEST_F(GeneralCommands, ServicesNotThereGiveTypeoffAndRightsComeFirst)
{
    for (int code : {CC_BINMAIL, CC_POSTMAIL, CC_READMAIL, CC_MAILIT, CC_CHECK, CC_PROFILEIT, CC_TOPIC,
                     CC_HANDLE, CC_PASSWD}) {
        // mailit is given an argument so that it takes the sending path; without one it goes to
        // the reading service, as shown further down.
        run(code, code == CC_MAILIT ? "someone" : nullptr);
        EXPECT_EQ(output(), "[43]") << code;
    }
    // With read as the sole right on the user area, handle answers [44] although its service is
    // missing too. The rights check therefore runs before the service check that gives [43].
    sysareas[SYS_USER].flag.fill(FLAG_READ);
    run(CC_HANDLE);
    EXPECT_EQ(output(), "[44]");
    // A service once present is called.
    static std::string seen;
    // The lambdas capture nothing, so the string they write to has to be static.
    general_services.mail_send = [](const char* arg) { seen = arg ? arg : "(none)"; return 0; };
    general_services.mail_readmail = [] { seen = "readmail"; return 0; };
    run(CC_MAILIT, "to-whom");
    EXPECT_EQ(seen, "to-whom");
    run(CC_MAILIT);
    EXPECT_EQ(seen, "readmail");
    // answer with no call pending.
    run(CC_ANSWER);
    EXPECT_EQ(output(), "[403]");
}

// ---- reading walks ------------------------------------------------------------------

TEST_F(GeneralCommands, ReadWalksBoardsInTreeOrderAndHonoursTheReadingList)
{
    slot_calls().clear();
    // Takes board 0, "general", off the reading list. The walk then passes "-s" to the mnotes
    // board "notes" and no argument to "quiet".
    task().user.board_skip[0] = 1;
    cmd_read(&dirs[0], nullptr);
    EXPECT_EQ(slot_calls(), (std::vector<std::string>{"read:notes:-s", "read:quiet"}));
    slot_calls().clear();
    // Inside a board nothing is read; a named pool is no board.
    cmd_read(&boards[0], nullptr);
    EXPECT_TRUE(slot_calls().empty());
    cmd_read(&dirs[0], "pool/files");
    EXPECT_NE(output().find("[55]"), std::string::npos);
    // A board named outright is read even though it is still marked as skipped; the reading list
    // governs just the walk.
    cmd_read(&dirs[0], "board/general");
    EXPECT_EQ(slot_calls(), (std::vector<std::string>{"read:general"}));
    // A board named but not readable is refused.
    slot_calls().clear();
    boards[1].flag.fill(FLAG_LIST);
    cmd_read(&dirs[1], "notes");
    EXPECT_TRUE(slot_calls().empty());
    EXPECT_NE(output().find("[44]"), std::string::npos);
}

TEST_F(GeneralCommands, ReadStopsWhenTheCallerStopsAndDownWalksPools)
{
    slot_calls().clear();
    // A nonzero result from a board's reader means the caller stopped. The walk ends there and
    // hands a nonzero result on, so the boards after "general" are not called.
    boards[0].read = [](BDATA* a, const char*) {
        slot_calls().push_back(call_text("stop", a, nullptr));
        return 1;
    };
    EXPECT_NE(cmd_read(&dirs[0], nullptr), 0);
    EXPECT_EQ(slot_calls(), (std::vector<std::string>{"stop:general"}));
    slot_calls().clear();
    // Records read_mode as the reader sees it: 1 for down and -1 for summary. It must be 0 again
    // after both, or a later read would run in the wrong mode. The stopping board reader is still
    // in place and is not called, since these walks visit pools.
    pools[0].read = [](BDATA* a, const char* arg) {
        slot_calls().push_back(call_text("read", a, arg) + ":" + std::to_string(cur_task->read_mode));
        return 0;
    };
    run(CC_DOWN);
    run(CC_SUMMARY);
    EXPECT_EQ(slot_calls(), (std::vector<std::string>{"read:files:1", "read:files:-1"}));
    EXPECT_EQ(task().read_mode, 0);
    cmd_down(&dirs[0], "board/general");
    EXPECT_NE(output().find("[55]"), std::string::npos);
}

TEST_F(GeneralCommands, OpenReadsMnotesBoardsByPatternOrReadingList)
{
    // Adds a second mnotes board. The links have to be rebuilt afterwards so that the tree walk
    // reaches the new node.
    use(boards[3], "notes2", AREA_BOARD, 3, node_first_board + 3);
    boards[3].mnotes = 1;
    link_default(links);
    slot_calls().clear();
    run(CC_OPEN); // -f: every mnotes board on the reading list
    EXPECT_EQ(slot_calls(), (std::vector<std::string>{"read:notes:-f", "read:notes2:-f"}));
    slot_calls().clear();
    // Takes "notes" off the reading list. The pattern "notes*" still matches it, so names given by
    // the caller override the list, as they do for read.
    task().user.board_skip[1] = 1;
    run(CC_FASTREAD, "-x notes*, general");
    // fastread puts 's' first; "general" is no mnotes board.
    EXPECT_EQ(slot_calls(), (std::vector<std::string>{"read:notes:-sx", "read:notes2:-sx"}));
    EXPECT_NE(output().find("[55]"), std::string::npos);
    slot_calls().clear();
    const std::string too_long(79, 'n');
    // Three refusals with [111]: -f together with a name, an option without any name where one is
    // needed, and a name of 79 characters. No board may have been read by then.
    for (const std::string& bad : {std::string("-f notes"), std::string("-i"), too_long}) {
        run(CC_OPEN, bad.c_str());
        EXPECT_NE(output().find("[111]"), std::string::npos) << bad;
    }
    EXPECT_TRUE(slot_calls().empty());
    EXPECT_EQ(run(CC_OPEN, "-iiiii -iiiii x"), 1);
}

// An unknown option shows the help text and then asks whether to list the boards. The row for
// "notes" ends in "not" because it is off the reading list, and "general" is absent because it is
// no mnotes board.
TEST_F(GeneralCommands, OpenWithAnUnknownLetterOffersTheBoardList)
{
    spit("help/open.txt", "open-help\n");
    task().user.board_skip[1] = 1;
    line_->type("y\r");
    EXPECT_EQ(run(CC_OPEN, "-z"), 0);
    std::string out = output();
    EXPECT_NE(out.find("open-help"), std::string::npos);
    EXPECT_NE(out.find("[393]"), std::string::npos);
    EXPECT_NE(out.find("-notes                 [title of notes] not"), std::string::npos) << out;
    EXPECT_EQ(out.find("general"), std::string::npos);
}

// ---- sysop commands ---------------------------------------------------------------

TEST_F(GeneralCommands, SysopCommandsRefuseOthers)
{
    // The session is taro's at level 2. Each command returns 1 and the system state stays as it
    // was.
    for (int code : {CC_RESET, CC_SHUTDOWN, CC_MEM, CC_SHUT})
        EXPECT_EQ(run(code, "1"), 1) << code;
    EXPECT_EQ(sys_state, SYS_NORMAL);
}

TEST_F(GeneralCommands, ShutdownStartsTheCountdown)
{
    login_as(1, 9);
    task().line_no = 0;
    // No argument, a word and a negative number all lead to the usage line. The cast gives the
    // list one element type, which a bare nullptr would prevent.
    for (const char* bad : {static_cast<const char*>(nullptr), "soon", "-3"}) {
        EXPECT_EQ(run(CC_SHUTDOWN, bad), 0);
        EXPECT_NE(output().find("shutdown [minutes]"), std::string::npos);
    }
    line_->type("n\r");
    run(CC_SHUTDOWN, "10");
    EXPECT_NE(output().find("[321|10]"), std::string::npos);
    EXPECT_EQ(sys_state, SYS_NORMAL);
    line_->type("y\r");
    run(CC_SHUTDOWN, "10");
    EXPECT_EQ(sys_state, SYS_SHUTTING_DOWN);
    EXPECT_EQ(shutdown_line, 0);
    // Ten minutes are 600 seconds from the scripted clock's current time.
    EXPECT_EQ(shutdown_deadline, line_->now() + 600);
    output();
    run(CC_SHUTDOWN, "1");
    EXPECT_NE(output().find("Already shutting down."), std::string::npos);
    // The countdown of another caller's session ends in its cut-off.
    {
        // Makes the other line the current one for this block. It borrows the session's driver so
        // that the warnings have somewhere to go.
        ActAsLine as(other_.get());
        other_->in_use = 1;
        other_->login_serial = 4;
        other_->drv_ops = task().drv_ops;
        check_timers(0); // first warning
        // One second past the 600 second deadline, so the next timer check has to cut the line
        // off.
        line_->advance(601);
        // EXPECT_THROW compares just the exception type, so the inner handler checks the reason
        // and throws again.
        EXPECT_THROW(
            {
                try {
                    check_timers(0);
                } catch (const SessionDrop& d) {
                    EXPECT_EQ(d.reason, DROP_SHUTDOWN);
                    throw;
                }
            },
            SessionDrop);
    }
}

TEST_F(GeneralCommands, ShutAndMem)
{
    login_as(1, 9);
    run(CC_SHUT);
    // The command is a switch: the first call sets the flag and the second clears it.
    EXPECT_EQ(task().shut, 1);
    EXPECT_NE(output().find("shut on"), std::string::npos);
    run(CC_SHUT);
    EXPECT_EQ(task().shut, 0);
    EXPECT_NE(output().find("shut off"), std::string::npos);
    EXPECT_EQ(run(CC_MEM), 0);
    std::string out = output();
    EXPECT_NE(out.find("[191|"), std::string::npos);
    EXPECT_NE(out.find(" total "), std::string::npos) << out;
    EXPECT_NE(out.find("Kbytes free"), std::string::npos);
}

// These commands end the process, so they run in a forked child. The child inherits sys_state and
// the settings made before the fork, and the keys it types change its own copy of the line, not
// the parent's.
TEST_F(GeneralCommands, ResetAndTerminateEndTheProcessWithTheirCodes)
{
    login_as(1, 9);
    // Outside single-user mode the sysop may still say no.
    line_->type("n\r");
    EXPECT_EQ(cmd_reset(nullptr), 0);
    EXPECT_NE(output().find("Not in single user mode.  Try 'shutdown'."), std::string::npos);
    EXPECT_EQ(run_child([this] {
                  // Two answers are needed here, one for leaving outside single-user mode and one
                  // for the reset itself. In single-user mode below, one is enough.
                  line_->type("y\ry\r");
                  cmd_reset(nullptr);
              }),
              254);
    sys_state = SYS_SINGLE_USER;
    EXPECT_EQ(run_child([this] {
                  line_->type("y\r");
                  cmd_shutdown(nullptr);
              }),
              0);
    // The reset command replaces the host (false exits with 1); one that
    // cannot be started leaves the exit code 254.
    sys_def.resetcmd = "false";
    EXPECT_EQ(run_child([this] {
                  line_->type("y\r");
                  cmd_reset("extra");
              }),
              1);
    sys_def.resetcmd = "/nonexistent/kavo-reset";
    EXPECT_EQ(run_child([this] {
                  line_->type("y\r");
                  cmd_reset(nullptr);
              }),
              254);
}

// ---- call -----------------------------------------------------------------------

TEST_F(GeneralCommands, CallFindsTheCalleeAndTakesATextAnswer)
{
    // hanako is not online yet, which gives [404]. Once online on a web line she still cannot be
    // called, which gives [437].
    run(CC_CALL, "hanako hello");
    EXPECT_NE(output().find("[404]"), std::string::npos);
    other_on(4);
    other_->kind = LINE_WWW;
    run(CC_CALL, "hanako");
    EXPECT_NE(output().find("[437]"), std::string::npos);
    other_->kind = LINE_NET;

    // The callee answers with a text while the caller waits.
    static TASK* caller = nullptr;
    caller = &task();
    SessionClock saved = session_clock;
    // Stands in for the wait for input: while the caller waits, the answer appears in the caller's
    // own call text. It is filled in when empty, so it is not overwritten. The lambda captures
    // nothing, hence the static pointer.
    session_clock.wait_input = [](int) {
        if (caller->call_text[0] == '\0')
            field_set(caller->call_text, "[answer text]\n");
    };
    run(CC_CALL, "hanako see you");
    session_clock = saved;
    EXPECT_EQ(std::string(field_view(other_->call_text)), "[394|taro|H-taro][397|see you]");
    EXPECT_EQ(other_->call_waiting, 1); // its key wait looks for the text
    std::string out = output();
    EXPECT_NE(out.find("[398|hanako|H-hanako|5]"), std::string::npos) << out;
    EXPECT_NE(out.find("[answer text]"), std::string::npos) << out;
    // Both sides must be released after the call; a partner left set would still tie the two lines
    // together.
    EXPECT_EQ(task().call_partner, 0);
    EXPECT_EQ(other_->call_partner, 0);

    // A pending call text on the callee: already called.
    run(CC_CALL, "hanako");
    EXPECT_NE(output().find("[399|hanako|H-hanako]"), std::string::npos);
    // No answer within callwait seconds.
    other_->call_text[0] = '\0';
    line_->keep_waiting(true);
    run(CC_CALL, "hanako");
    EXPECT_NE(output().find("[401|hanako|H-hanako]"), std::string::npos);
    EXPECT_GE(line_->elapsed(), 5u);
    EXPECT_EQ(other_->call_partner, 0);
}

// ---- file commands ----------------------------------------------------------------

TEST_F(GeneralCommands, EditKeepsABackupForTheSysopAndSavesTheText)
{
    login_as(1, 9);
    // The editor needs its limits and a work file of its own before it can run; the tests below
    // that edit set the same fields.
    sys_def.edit_lines = 500;
    sys_def.edit_size = 20000;
    sys_def.directedit = 1;
    messages[100] = "";
    field_set(task().edtfile, (dir_ / "k_edt01.tmp").string());
    spit("notes.txt", "old\n");
    // The typed line is added after the existing text. The result "old\nnew\n" is 8 bytes, the
    // number in [232|8], and the old content goes to notes.bak.
    line_->type("new\r.w\r");
    EXPECT_EQ(run(CC_EDIT, "notes.txt"), 0);
    EXPECT_EQ(slurp("notes.txt"), "old\nnew\n");
    EXPECT_EQ(slurp("notes.bak"), "old\n");
    EXPECT_NE(output().find("[232|8]"), std::string::npos);
    // A new file; quitting leaves nothing behind.
    line_->type("text\r.q\ry\r");
    run(CC_EDIT, "fresh");
    EXPECT_NE(output().find("new file"), std::string::npos);
    EXPECT_FALSE(fs::exists("fresh"));
    // A caller who is not a sysop may not name a file.
    login_as(3, 2);
    run(CC_EDIT, "notes.txt");
    EXPECT_NE(output().find("[44]"), std::string::npos);
    run(CC_TYPE, "notes.txt");
    EXPECT_NE(output().find("[44]"), std::string::npos);
    login_as(1, 9);
    run(CC_TYPE, "notes.txt");
    // Line ends are stored as a bare newline and sent to the caller as carriage return and
    // newline.
    EXPECT_NE(output().find("old\r\nnew"), std::string::npos);
}

TEST_F(GeneralCommands, SignatureOfExactlyTheLimitIsRefused)
{
    sys_def.edit_lines = 500;
    sys_def.edit_size = 20000;
    sys_def.directedit = 1;
    sys_def.maxsignature = 6;
    messages[100] = "";
    field_set(task().edtfile, (dir_ / "k_edt01.tmp").string());
    // "abcde\n" is 6 bytes: refused; after deleting a letter 5 bytes fit.
    line_->type("abcde\r.w\r.\rd1\ra\rabcd\r.w\ry\r");
    try {
        EXPECT_EQ(run(CC_SIGNATURE), 0);
    } catch (const SessionDrop&) {
        ADD_FAILURE() << "dropped: " << output();
        return;
    }
    std::string out = output();
    EXPECT_NE(out.find("[315|6|6|0]"), std::string::npos) << out;
    // The file name holds the user's serial in four digits, so taro's serial 3 gives sign0003.txt.
    EXPECT_EQ(slurp("user/sign0003.txt"), "abcd\n");
    EXPECT_EQ(task().user.autosignature, 1);
    EXPECT_FALSE(fs::exists(dir_ / "k_edt01.tmp"));
    // A limit of 0 turns the command off: it is refused with [44] before any editing.
    sys_def.maxsignature = 0;
    run(CC_SIGNATURE);
    EXPECT_NE(output().find("[44]"), std::string::npos);
}

} // namespace
TEST_F(GeneralCommands, AreasWiringGivesTheEditorTheCallersSignatureAndTheTimersTheUserNames)
{
    const EditorHooks saved_editor = editor_hooks;
    const AreaSetups saved_setups = area_setups;
    const SessionHooks saved_session = session_hooks;
    const AreaHooks saved_area = area_hooks;
    auto* saved_mark = on_error_recorded;
    // Emptied first, so the comparison after install_areas() proves that the call itself set the
    // path hook.
    editor_hooks = EditorHooks{};
    install_areas();
    EXPECT_EQ(editor_hooks.signature_path, &signature_path);
    std::string id, handle;
    ASSERT_NE(user_names_by_serial, nullptr);
    EXPECT_TRUE(user_names_by_serial(1, id, handle));
    EXPECT_EQ(id, user_id_of(1));
    EXPECT_EQ(handle, user_handle_of(1));
    // A serial without a user must give false, so a caller can tell a missing user from one with
    // empty names.
    EXPECT_FALSE(user_names_by_serial(9999, id, handle));

    login_as(1, 9);
    sys_def.edit_lines = 500;
    sys_def.edit_size = 20000;
    sys_def.directedit = 1;
    messages[100] = "";
    field_set(task().edtfile, (dir_ / "k_edt01.tmp").string());
    // The session is root's, serial 1, so this is the file that signature_path has to find.
    spit("user/sign0001.txt", "-- sig --\n");
    line_->type("new\r.x\r.w\r");
    EXPECT_EQ(run(CC_EDIT, "notes.txt"), 0);
    EXPECT_EQ(slurp("notes.txt"), "new\n-- sig --\n");

    editor_hooks = saved_editor;
    area_setups = saved_setups;
    session_hooks = saved_session;
    area_hooks = saved_area;
    on_error_recorded = saved_mark;
    user_names_by_serial = nullptr;
}

} // namespace kavo::test
