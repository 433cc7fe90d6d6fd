// The command log (session log, monthly log, host and failed-login lines)
// and the raw line logs.
#include "core/base/config.h"
#include "core/base/options.h"
#include "core/base/task.h"
#include "core/base/time_format.h"
#include "core/files/cmdlog.h"
#include "core/files/file_access.h"
#include "core/files/paths.h"
#include "core/text/fixed_str.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace kavo {
namespace {

namespace fs = std::filesystem;

// 1999-12-24 18:05:09 in Japan.
constexpr uint32_t xmas_eve = 946026309;

std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class CmdlogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/kavo_cmd_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        fs::create_directory(dir_ / "cmdlog");
        fs::create_directory(dir_ / "errors");
        old_cwd_ = fs::current_path();
        fs::current_path(dir_);

        if (const char* tz = std::getenv("TZ"))
            saved_tz_ = tz;
        setenv("TZ", "JST-9", 1);
        tzset();

        saved_sys_ = sys_def;
        saved_ttylogdir_ = ttylogdir;
        saved_start_ = start_time;
        sys_def.cmdlogdir = (dir_ / "cmdlog").string();
        sys_def.loglevel = 255;
        sys_def.timeformat = 0;
        ttylogdir.reset();
        start_time = xmas_eve;

        saved_task_ = cur_task;
        line_ = std::make_unique<TASK>();
        line_->kind = LINE_NET;
        line_->line_no = 3;
        field_set(line_->tty, "ttyN01");
        field_set(line_->peer_ip, "192.0.2.7");
        field_set(line_->cmdfile, (dir_ / "k_cmd03.tmp").string());
        line_->connect_time = xmas_eve;
        line_->log.log_no = 42;
        cur_task = line_.get();

        user_ = USER{};
        field_set(user_.id, "sysop");
        field_set(user_.handle, "The Sysop");
        saved_policy_ = set_open_retry_policy({2, std::chrono::milliseconds(10)});
    }
    void TearDown() override
    {
        cur_task = saved_task_;
        sys_def = saved_sys_;
        ttylogdir = saved_ttylogdir_;
        start_time = saved_start_;
        set_open_retry_policy(saved_policy_);
        if (saved_tz_)
            setenv("TZ", saved_tz_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        fs::current_path(old_cwd_);
        fs::remove_all(dir_);
    }

    std::string session() const { return slurp(dir_ / "k_cmd03.tmp"); }
    std::string monthly() const { return slurp(cmdlog_path()); }

    fs::path dir_;
    fs::path old_cwd_;
    std::optional<std::string> saved_tz_;
    SystemDef saved_sys_;
    std::optional<std::string> saved_ttylogdir_;
    uint32_t saved_start_ = 0;
    std::unique_ptr<TASK> line_;
    TASK* saved_task_ = nullptr;
    USER user_{};
    OpenRetryPolicy saved_policy_;
};

TEST_F(CmdlogTest, MonthlyLogPath)
{
    char name[16];
    std::snprintf(name, sizeof name, "cmd%02d%02d.txt", this_year2(), this_month());
    EXPECT_EQ(cmdlog_path(), (dir_ / "cmdlog" / name).string());
    sys_def.cmdlogdir = "logs/";
    EXPECT_EQ(cmdlog_path(), std::string("logs/") + name);
}

TEST_F(CmdlogTest, BootLines)
{
    cmdlog_boot(BOOT_START, {});
    cmdlog_boot(BOOT_KEYBOARD, {});
    cmdlog_boot(BOOT_REMOTE, {});
    cmdlog_boot(BOOT_TEXT, "Fatal error: 'Out of memory:'");
    cmdlog_boot(BOOT_UUCP, {});
    cmdlog_boot(9, {});
    EXPECT_EQ(monthly(),
              "== KAVO-BBS boot on 99/12/24 18:05 ==\n\n"
              "== KAVO-BBS terminated by keyboard on 99/12/24 18:05 ==\n\n"
              "== KAVO-BBS shutdown by remote on 99/12/24 18:05 ==\n\n"
              "== KAVO-BBS Fatal error: 'Out of memory:' on 99/12/24 18:05 ==\n\n"
              "== KAVO-BBS exit for uucp on 99/12/24 18:05 ==\n\n"
              "== KAVO-BBS ??? on 99/12/24 18:05 ==\n\n");
}

TEST_F(CmdlogTest, SessionLogFromLoginToLogout)
{
    cmdlog_boot(BOOT_START, {});
    cmdlog_login(user_);
    EXPECT_EQ(session(), "-- ttyN01 #42 99/12/24 18:05 sysop(The Sysop) from 192.0.2.7 --\n");
    cmdlog_event(CMD_WRITE_MESSAGE, "general", "Hello %s");
    cmdlog_event(CMD_SEND_MAIL, "guest", "unused");
    cmdlog_event(CMD_WRITE_TOPIC, "unused");
    cmdlog_event(CMD_CALL_USER, "guest", "Guest");
    line_->connect_time = now() - 3725;
    cmdlog_logout();
    const std::string expected_session =
        "-- ttyN01 #42 99/12/24 18:05 sysop(The Sysop) from 192.0.2.7 --\n"
        " +write message:general/Hello %s\n"
        "  send mail    :guest\n"
        " +write topic\n"
        "  call user    :guest (Guest)\n";
    const std::string log = session();
    ASSERT_EQ(log.substr(0, expected_session.size()), expected_session);
    const std::string tail = log.substr(expected_session.size());
    EXPECT_TRUE(tail == " *login time   :1:02.05\n\n" || tail == " *login time   :1:02.06\n\n") << tail;
    EXPECT_EQ(monthly(), "== KAVO-BBS boot on 99/12/24 18:05 ==\n\n" + log);
}

TEST_F(CmdlogTest, LoglevelMask)
{
    struct Case {
        int type;
        int bit;
    };
    const Case masked[] = {{0, 0x40}, {1, 0x40}, {2, 0x20}, {3, 0x10}, {4, 0x40}, {5, 0x40}, {6, 0x20},
                           {7, 0x10}, {8, 0x10}, {9, 0x02}, {10, 0x01}, {11, 0x08}, {12, 0x01}, {13, 0x01},
                           {22, 0x80}, {23, 0x04}, {24, 0x04}, {25, 0x04}, {26, 0x04}, {27, 0x01}};
    sys_def.loglevel = 0;
    for (int type = 0; type <= 28; ++type)
        cmdlog_event(type, "a", "b");
    EXPECT_EQ(session(),
              " !shell        :a\n !reset        :a\n !modify user  :a\n !return user\n"
              " !modify board :a\n !modify pool  :a\n !modify system:a\n !modify game  :a\n"
              " *login time   :a\n\n");
    for (const Case& c : masked) {
        fs::remove(dir_ / "k_cmd03.tmp");
        sys_def.loglevel = 255 & ~c.bit;
        cmdlog_event(c.type, "a", "b");
        EXPECT_FALSE(fs::exists(dir_ / "k_cmd03.tmp")) << c.type;
        sys_def.loglevel = c.bit;
        cmdlog_event(c.type, "a", "b");
        EXPECT_TRUE(fs::exists(dir_ / "k_cmd03.tmp")) << c.type;
    }
    fs::remove(dir_ / "k_cmd03.tmp");
    cmdlog_event(29, "a", "b");
    cmdlog_event(-1, "a", "b");
    EXPECT_FALSE(fs::exists(dir_ / "k_cmd03.tmp"));
}

TEST_F(CmdlogTest, NothingWhenSwitchedOffOrWithoutSession)
{
    // A session without a login adds nothing to the monthly log.
    cmdlog_logout();
    EXPECT_FALSE(fs::exists(cmdlog_path()));

    sys_def.cmdlogdir.clear();
    cmdlog_boot(BOOT_START, {});
    cmdlog_login(user_);
    cmdlog_event(CMD_SHELL, "ls");
    cmdlog_logout();
    cmdlog_login_failed("intruder");
    EXPECT_TRUE(fs::is_empty(dir_ / "cmdlog"));
    EXPECT_FALSE(fs::exists(dir_ / "k_cmd03.tmp"));
}

TEST_F(CmdlogTest, FailedLoginsCutTheIdAndNameTheSource)
{
    cmdlog_login_failed(std::string(60, 'x'));
    line_->kind = LINE_CONSOLE;
    // 39 columns, then a double-byte character that would end past 40.
    cmdlog_login_failed(std::string(39, 'y') + "\x93\xfa");
    line_->kind = LINE_SERIAL;
    field_set(line_->tty, "ttyR02");
    cmdlog_login_failed("%s%n");
    EXPECT_EQ(monthly(), "! 99/12/24 18:05 login failed: " + std::string(40, 'x') + " from 192.0.2.7\n"
                         "! 99/12/24 18:05 login failed: " + std::string(39, 'y') + " from console\n"
                         "! 99/12/24 18:05 login failed: %s%n from ttyR02\n");
}

TEST_F(CmdlogTest, UnwritableSessionLogIsReported)
{
    field_set(line_->cmdfile, (dir_ / "missing" / "k_cmd03.tmp").string());
    cmdlog_login(user_);
    EXPECT_NE(slurp(dir_ / "errors" / "errors.txt").find("Create open error: "), std::string::npos);
}

TEST_F(CmdlogTest, RawLogIsPrivateAndMasksSecrets)
{
    tty_log("not logged");
    ttylogdir = (dir_ / "raw").string();
    fs::create_directory(dir_ / "raw");
    tty_log("\n>>SEND:ATZ\n");
    tty_log_masked("\n>>SEND:s3cret\r and s3cret\n", "s3cret");
    tty_log_masked("plain", "");
    const fs::path raw = dir_ / "raw" / "tty03.log";
    EXPECT_EQ(slurp(raw), "\n>>SEND:ATZ\n\n>>SEND:********\r and ********\nplain");
    struct stat st {};
    ASSERT_EQ(stat(raw.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // -l without a directory logs into the temporary directory.
    const std::string saved_temp = temp_dir;
    ttylogdir = "";
    temp_dir = dir_.string();
    EXPECT_EQ(tty_log_dir(), dir_.string());
    tty_log("x");
    EXPECT_EQ(slurp(dir_ / "tty03.log"), "x");
    temp_dir = saved_temp;
}

} // namespace
} // namespace kavo
