// Error reports: the two logs, the 50-line list, closing the session's
// files, and the fatal exit with its exit codes (run in a child process).
#include "core/base/config.h"
#include "core/base/task.h"
#include "core/base/time_format.h"
#include "core/files/cmdlog.h"
#include "core/files/error.h"
#include "core/files/file_access.h"
#include "core/text/fixed_str.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace kavo {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

// Runs body in a child process with its standard output collected; gives
// the exit code (-1 when it did not exit normally) and the output.
struct ChildResult {
    int exit_code = -1;
    std::string out;
};

ChildResult run_child(const std::function<void()>& body)
{
    int p[2];
    if (pipe(p) != 0)
        return {};
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(p[1], 1);
        close(p[0]);
        close(p[1]);
        body();
        _exit(99);
    }
    close(p[1]);
    ChildResult r;
    char buf[512];
    for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;)
        r.out.append(buf, static_cast<std::size_t>(n));
    close(p[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status))
        r.exit_code = WEXITSTATUS(status);
    return r;
}

// A fresh working directory with "errors" in it, a line record as the
// current line, and short retries.
class ErrorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/kavo_err_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        old_cwd_ = fs::current_path();
        fs::current_path(dir_);
        fs::create_directory("errors");
        saved_task_ = cur_task;
        line_ = std::make_unique<TASK>();
        field_set(line_->tty, "ttyN01");
        cur_task = line_.get();
        saved_policy_ = set_open_retry_policy({2, std::chrono::milliseconds(10)});
        saved_cmdlogdir_ = sys_def.cmdlogdir;
        sys_def.cmdlogdir.clear();
    }
    void TearDown() override
    {
        close_session_files();
        cur_task = saved_task_;
        on_error_recorded = nullptr;
        set_open_retry_policy(saved_policy_);
        sys_def.cmdlogdir = saved_cmdlogdir_;
        fs::current_path(old_cwd_);
        fs::remove_all(dir_);
    }

    static std::string monthly_name()
    {
        char name[32];
        std::snprintf(name, sizeof name, "errors/err%02d%02d.txt", this_year2(), this_month());
        return name;
    }

    fs::path dir_;
    fs::path old_cwd_;
    std::unique_ptr<TASK> line_;
    TASK* saved_task_ = nullptr;
    OpenRetryPolicy saved_policy_;
    std::string saved_cmdlogdir_;
};

TEST_F(ErrorTest, ReportWritesBothLogsAndClosesTheSessionFiles)
{
    std::ofstream("data.bin") << "x";
    line_->fp1 = std::fopen("data.bin", "r");
    line_->fd2 = open_read("data.bin");
    line_->mem1 = std::malloc(16);
    ASSERT_NE(line_->fp1, nullptr);
    ASSERT_GT(line_->fd2, 0);

    field_set(line_->path, "data/user.dat");
    error_report(ERR_READ_OPEN, field_view(line_->path));

    EXPECT_EQ(line_->fp1, nullptr);
    EXPECT_EQ(line_->fd2, -1);
    EXPECT_NE(line_->mem1, nullptr); // freed only by close_session_files
    EXPECT_EQ(line_->err_guard, 0);
    EXPECT_EQ(field_view(line_->path), "data/user.dat");

    const auto recent = lines_of(slurp("errors/errors.txt"));
    ASSERT_EQ(recent.size(), 1u);
    EXPECT_TRUE(std::regex_match(recent[0], std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d ttyN01:Read open error: data/user\.dat)")))
        << recent[0];
    const auto month = lines_of(slurp(monthly_name()));
    ASSERT_EQ(month.size(), 1u);
    EXPECT_TRUE(std::regex_match(month[0], std::regex(R"(\d\d/\d\d/\d\d \d\d:\d\d Read open error: data/user\.dat)")))
        << month[0];
    EXPECT_EQ(parse_datetime(recent[0]) != 0, true);
}

TEST_F(ErrorTest, NoticeKeepsFilesAndRemoveDeletesTheFile)
{
    std::ofstream("half.tmp") << "partial";
    line_->fp3 = std::fopen("half.tmp", "r");
    error_notice(ERR_NOTICE, "a notice with % signs %s");
    EXPECT_NE(line_->fp3, nullptr);
    EXPECT_TRUE(fs::exists("half.tmp"));
    EXPECT_NE(slurp("errors/errors.txt").find("ttyN01:: a notice with % signs %s\n"), std::string::npos);

    error_report_rm(ERR_WRITE, "half.tmp");
    EXPECT_EQ(line_->fp3, nullptr);
    EXPECT_FALSE(fs::exists("half.tmp"));
    EXPECT_NE(slurp(monthly_name()).find(" Write error: half.tmp\n"), std::string::npos);
}

TEST_F(ErrorTest, ListKeepsTheLast50Reports)
{
    for (int i = 1; i <= 51; ++i)
        error_notice(ERR_FILE_DATA, "report " + std::to_string(i));
    const std::string text = slurp("errors/errors.txt");
    const auto recent = lines_of(text);
    ASSERT_EQ(recent.size(), 50u);
    EXPECT_NE(recent.front().find("report 2"), std::string::npos);
    EXPECT_NE(recent.back().find("report 51"), std::string::npos);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(lines_of(slurp(monthly_name())).size(), 51u);
    // No temporary file is left beside it.
    int files = 0;
    for (const auto& e : fs::directory_iterator("errors"))
        files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 2);
}

TEST_F(ErrorTest, OverlongOrTornListIsTrimmed)
{
    {
        std::ofstream out("errors/errors.txt", std::ios::binary);
        for (int i = 0; i < 70; ++i)
            out << "old " << i << "\n";
        out << "torn line without end";
    }
    error_notice(ERR_READ, "new");
    const auto recent = lines_of(slurp("errors/errors.txt"));
    ASSERT_EQ(recent.size(), 50u);
    EXPECT_EQ(recent[47], "old 69");
    EXPECT_EQ(recent[48], "torn line without end");
    EXPECT_NE(recent[49].find("Read error: new"), std::string::npos);
}

TEST_F(ErrorTest, MissingListIsCreatedAndHookSeesTheReport)
{
    static uint32_t seen = 0;
    seen = 0;
    on_error_recorded = [](uint32_t when) { seen = when; };
    ASSERT_FALSE(fs::exists("errors/errors.txt"));
    error_notice(ERR_HTML, "x");
    EXPECT_TRUE(fs::exists("errors/errors.txt"));
    EXPECT_NE(seen, 0u);
}

TEST_F(ErrorTest, WorksWithoutALine)
{
    cur_task = nullptr;
    error_notice(ERR_DEFINITION, "bbsdata/system.def");
    EXPECT_NE(slurp("errors/errors.txt").find(" console:Definition file error: bbsdata/system.def\n"),
              std::string::npos);
    cur_task = line_.get();
}

TEST_F(ErrorTest, Texts)
{
    EXPECT_EQ(error_text(4), "Read open error");
    EXPECT_EQ(error_text(29), "Too long sharing time");
    EXPECT_EQ(error_text(49), "Disk near full (< 1Mbytes)");
    EXPECT_EQ(error_text(254), "");
    EXPECT_EQ(error_text(255), "Program terminated");
    EXPECT_EQ(error_text(30), "Unknown error");
    EXPECT_EQ(error_text(-1), "Unknown error");
}

TEST_F(ErrorTest, ErrorWhileRecordingIsFatal)
{
    const ChildResult r = run_child([this] {
        line_->err_guard = 1;
        error_report(ERR_WRITE, "mail/mail0001.idx");
    });
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("Fatal error: 'Write error:mail/mail0001.idx'\n"), std::string::npos) << r.out;
}

TEST_F(ErrorTest, UnwritableMonthlyLogIsFatal)
{
    fs::remove_all("errors");
    const ChildResult r = run_child([] { error_notice(ERR_READ, "x"); });
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("Fatal error: 'Write open error:" + monthly_name() + "'"), std::string::npos) << r.out;
}

// The list held by another line through every attempt: the report of that
// is made while the first is being recorded, so it ends the process.
TEST_F(ErrorTest, HeldErrorListIsFatal)
{
    std::ofstream("errors/errors.txt") << "old\n";
    const ChildResult r = run_child([] {
        const int holder = open_retry("errors/errors.txt", O_RDWR);
        if (holder < 0)
            _exit(98);
        error_notice(ERR_READ, "x");
    });
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("Fatal error: 'Too long sharing time:errors/errors.txt'"), std::string::npos) << r.out;
}

TEST_F(ErrorTest, FatalExitCodes)
{
    struct Case {
        int code;
        int exit_code;
        const char* text;
    };
    const Case cases[] = {
        {ERR_TERMINATE, 0, "Program terminated\n"},
        {ERR_RESET, 254, "Program terminated for reset\n"},
        {ERR_EXIT_UUCP, 255, "Program terminated for UUCP\n"},
        {ERR_NO_MEMORY, 1, "Fatal error: 'Out of memory:'\n"},
        {77, 1, "Fatal error: 'Unknown error:detail'\n"},
    };
    for (const Case& c : cases) {
        const ChildResult r = run_child([&c] { fatal_error(c.code, c.code == 77 ? "detail" : ""); });
        EXPECT_EQ(r.exit_code, c.exit_code) << c.code;
        EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out;
    }
}

TEST_F(ErrorTest, FatalErrorIsRecordedAndBootLineWritten)
{
    fs::create_directory("cmdlog");
    const ChildResult r = run_child([] {
        sys_def.cmdlogdir = "cmdlog";
        fatal_error(ERR_PARAMETER, "Too many tasks for network");
    });
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(slurp("errors/errors.txt").find("ttyN01:Parameter error: Too many tasks for network\n"),
              std::string::npos);
    char name[32];
    std::snprintf(name, sizeof name, "cmdlog/cmd%02d%02d.txt", this_year2(), this_month());
    EXPECT_NE(slurp(name).find("== KAVO-BBS Fatal error: 'Parameter error:Too many tasks for network' on "),
              std::string::npos);

    const ChildResult t = run_child([] {
        sys_def.cmdlogdir = "cmdlog";
        fatal_error(ERR_TERMINATE, "");
    });
    EXPECT_EQ(t.exit_code, 0);
    EXPECT_NE(slurp(name).find("== KAVO-BBS terminated by keyboard on "), std::string::npos);
}

TEST_F(ErrorTest, FatalBeforeAnyLineExists)
{
    const ChildResult r = run_child([] {
        cur_task = nullptr;
        ntasks = 0;
        fatal_error(ERR_RS232C_OPEN, "COM1");
    });
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("Fatal error: 'RS-232C open error:COM1'"), std::string::npos);
}

TEST_F(ErrorTest, FatalHangsUpSerialLines)
{
    const ChildResult r = run_child([] {
        TASK* serial = task_create(LINE_SERIAL, 1);
        task_create(LINE_NET, 0);
        serial->drv_ops.dtr = [](int on) { std::printf("dtr %d on %s\n", on, cur_task->tty.data()); };
        serial->drv_ops.close = [] {
            std::printf("close %s\n", cur_task->tty.data());
            return 0;
        };
        fatal_error(ERR_TERMINATE, "");
    });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("dtr 0 on ttyR01\nclose ttyR01\n"), std::string::npos) << r.out;
}

TEST_F(ErrorTest, ResetRunsTheCommandInPlaceOfTheHost)
{
    {
        std::ofstream script("reset.sh");
        script << "#!/bin/sh\necho \"reset $# $1 $2\"\nexit 7\n";
    }
    fs::permissions("reset.sh", fs::perms::owner_all);
    const std::string cmd = (dir_ / "reset.sh").string() + " one\ttwo";
    const ChildResult r = run_child([&cmd] { fatal_error(ERR_RESET, cmd); });
    EXPECT_EQ(r.exit_code, 7);
    EXPECT_NE(r.out.find("reset 2 one two\n"), std::string::npos) << r.out;

    const ChildResult missing = run_child([] { fatal_error(ERR_RESET, "/nonexistent/kavo-reset a b"); });
    EXPECT_EQ(missing.exit_code, 254);
}

} // namespace
} // namespace kavo
