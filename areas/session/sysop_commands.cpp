// The sysop's commands on the host: reset (the process ends and the reset
// command takes its place), shutdown (the countdown every line sees, then
// terminate from single-user mode), memory and disk space, and shut.
#include "areas/session/sysop_commands.h"

#include "areas/session/command_interpreter.h"
#include "areas/session/logout.h"
#include "areas/users/user_file.h"
#include "core/base/config.h"
#include "core/base/task.h"
#include "core/defs/definitions.h"
#include "core/defs/message_numbers.h"
#include "core/files/cmdlog.h"
#include "core/files/error.h"
#include "core/files/file_access.h"
#include "core/files/locks.h"
#include "core/files/paths.h"
#include "core/lines/console_status.h"
#include "core/term/message_text.h"
#include "core/term/session_timers.h"
#include "core/term/term_input.h"
#include "core/term/term_output.h"
#include "core/text/formatter.h"
#include "core/text/text_util.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

namespace kavo {

namespace {

// A countdown longer than this many minutes (about ten years) is not taken.
constexpr long shutdown_minutes_max = 5'256'000;

// A number with ',' between groups of three digits.
std::string grouped(int64_t n)
{
    std::string digits = std::to_string(n < 0 ? -n : n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out.push_back(',');
        out.push_back(digits[i]);
    }
    return n < 0 ? "-" + out : out;
}

// The file systems the host works on: its working directory (the site) and
// the temporary directory.
std::vector<std::string> host_disks()
{
    std::vector<std::string> disks;
    std::error_code ec;
    std::string cwd = std::filesystem::current_path(ec).string();
    disks.push_back(ec ? std::string(".") : cwd);
    if (!temp_dir.empty()) {
        std::string tmp = std::filesystem::absolute(temp_dir, ec).lexically_normal().string();
        if (ec)
            tmp = temp_dir;
        if (std::find(disks.begin(), disks.end(), tmp) == disks.end())
            disks.push_back(tmp);
    }
    return disks;
}

void redraw_all_lines()
{
    for (int i = 0; i < ntasks; ++i)
        if (const TASK* t = tasks[static_cast<std::size_t>(i)])
            line_status(*t);
}

int c_reset(const CommandCall& c) { return cmd_reset(c.arg); }
int c_shutdown(const CommandCall& c) { return cmd_shutdown(c.arg); }
int c_mem(const CommandCall&) { return cmd_mem(); }
int c_shut(const CommandCall&) { return cmd_shut(); }

} // namespace

int cmd_reset(const char* arg)
{
    if (!is_sysop())
        return 1;
    if (sys_state != SYS_SINGLE_USER) {
        term_puts("Not in single user mode.  Try 'shutdown'.\n");
        if (ask_yes("Or, reset anyway") != 1)
            return 0;
    }
    std::string command;
    std::string question;
    if (!sys_def.resetcmd.empty()) {
        command = sys_def.resetcmd;
        if (arg != nullptr) {
            command += ' ';
            command += arg;
        }
        question = str_format("execute '%s'", command);
    } else {
        question = "exit KAVO-BBS";
    }
    if (ask_yes(question) != 1)
        return 0;
    cmdlog_event(CMD_RESET, arg != nullptr ? std::string_view(arg) : std::string_view());
    // The logout stores records under the data lock, which comes before
    // sys_mutex; sys_mutex is then held until the process ends.
    logout();
    SysLock lock = lock_sys();
    fatal_error(ERR_RESET, command);
}

int cmd_shutdown(const char* arg)
{
    if (!is_sysop())
        return 1;
    TASK& t = *cur_task;
    if (sys_state == SYS_SINGLE_USER) {
        if (ask_yes("terminate KAVO-BBS") != 1)
            return 0;
        // The sysop's own session is recorded and stored like any logout.
        logout();
        fatal_error(ERR_TERMINATE, {});
    }
    if (sys_state == SYS_SHUTTING_DOWN) {
        term_puts("Already shutting down.\n");
        return 0;
    }
    const long minutes = arg != nullptr ? str_to_num(arg) : -1;
    if (minutes < 0 || minutes > shutdown_minutes_max) {
        term_puts("shutdown [minutes]\n");
        return 0;
    }
    const std::string question = str_format(message_text(msg_askshutdown), static_cast<int>(minutes));
    if (ask_yes(question) != 1)
        return 0;
    {
        SysLock lock = lock_sys();
        if (sys_state != SYS_NORMAL) {
            lock.unlock();
            term_puts("Already shutting down.\n");
            return 0;
        }
        shutdown_deadline = session_clock.now() + static_cast<uint32_t>(minutes) * 60u;
        shutdown_line = t.line_no;
        sys_state = SYS_SHUTTING_DOWN;
    }
    redraw_all_lines();
    return 0;
}

int cmd_mem()
{
    if (!is_sysop())
        return 1;
    const int64_t avail = avail_mem();
    const uint32_t shown =
        static_cast<uint32_t>(std::clamp<int64_t>(avail, 0, std::numeric_limits<uint32_t>::max()));
    if (term_printf(message_text(msg_memfree), shown) != 0)
        return 0;
    for (const std::string& disk : host_disks()) {
        int64_t total = 0, free_kb = 0;
        if (disk_space_kb(disk, total, free_kb) != 0)
            continue;
        if (term_printf("%s total %10sKbytes %10sKbytes free\n", disk, grouped(total), grouped(free_kb)) != 0)
            break;
    }
    return 0;
}

int cmd_shut()
{
    if (!is_sysop())
        return 1;
    TASK& t = *cur_task;
    term_printf("shut %s\n", t.shut ? "off" : "on");
    t.shut = t.shut ? 0 : 1;
    return 0;
}

void sysop_commands_install()
{
    command_register(CC_RESET, c_reset);
    command_register(CC_SHUTDOWN, c_shutdown);
    command_register(CC_MEM, c_mem);
    command_register(CC_SHUT, c_shut);
}

} // namespace kavo
