// The fatal exit: hangs up the serial lines, restores the console, records
// why the host ends and leaves with the exit code an outside script reads
// (0 terminated, 254 reset, 255 UUCP run due, 1 any other failure).
#include "core/base/options.h"
#include "core/base/task.h"
#include "core/files/cmdlog.h"
#include "core/files/error.h"
#include "core/files/locks.h"
#include "core/files/paths.h"
#include "core/text/formatter.h"
#include "platform/console.h"
#include "platform/process.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace kavo {

namespace {

constexpr std::size_t reset_words_max = 9;

int exit_code_for(int code)
{
    switch (code) {
    case ERR_TERMINATE: return 0;
    case ERR_RESET: return 254;
    case ERR_EXIT_UUCP: return 255;
    default: return 1;
    }
}

// The console line that says why the host ends.
std::string exit_text(int code, std::string_view detail)
{
    switch (code) {
    case ERR_TERMINATE:
    case ERR_RESET:
    case ERR_EXIT_UUCP:
        return str_format("%s\n", error_text(code));
    default:
        return str_format("Fatal error: '%s:%s'\n", error_text(code), detail);
    }
}

// Hangs up every serial line (acting for it) and closes the calling line's
// session files. Other lines' streams belong to their running threads; the
// process end flushes and closes them.
void hang_up_lines()
{
    close_session_files();
    for (int i = 0; i < ntasks; ++i) {
        TASK* t = tasks[static_cast<std::size_t>(i)];
        if (t == nullptr || t->kind != LINE_SERIAL)
            continue;
        ActAsLine as(t);
        try {
            if (t->drv_ops.dtr != nullptr)
                t->drv_ops.dtr(0);
            if (t->drv_ops.close != nullptr)
                t->drv_ops.close();
        } catch (...) {
            // A line that cannot be hung up does not stop the exit.
        }
    }
}

// Splits the reset command at blanks and TABs; at most 9 words.
std::vector<std::string> split_words(std::string_view cmd)
{
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < cmd.size() && words.size() < reset_words_max) {
        while (i < cmd.size() && (cmd[i] == ' ' || cmd[i] == '\t'))
            ++i;
        const std::size_t start = i;
        while (i < cmd.size() && cmd[i] != ' ' && cmd[i] != '\t')
            ++i;
        if (i > start)
            words.emplace_back(cmd.substr(start, i - start));
    }
    return words;
}

[[noreturn]] void leave(int exit_code)
{
    std::fflush(nullptr);
    std::_Exit(exit_code);
}

} // namespace

[[noreturn]] void fatal_error(int code, std::string_view detail_in)
{
    thread_local int depth = 0;
    const std::string detail(detail_in);
    const int exit_code = exit_code_for(code);

    // A failure inside the fatal exit itself: say why and leave at once.
    if (depth++ > 0) {
        try {
            console_write(exit_text(code, detail));
            console_restore();
        } catch (...) {
        }
        leave(exit_code);
    }

    // sys_mutex stays held until the process ends, so no other line claims
    // or changes line records meanwhile.
    std::optional<SysLock> sys;
    try {
        sys.emplace(lock_sys());
    } catch (...) {
        // Not had in time (already reported): go on without it.
    }

    try {
        hang_up_lines();
    } catch (...) {
    }

    try {
        if (console_is_tty())
            console_cursor(true);
        console_write("\n");
        switch (code) {
        case ERR_TERMINATE:
            cmdlog_boot(BOOT_KEYBOARD, {});
            break;
        case ERR_RESET:
            cmdlog_boot(BOOT_REMOTE, {});
            break;
        case ERR_EXIT_UUCP:
            cmdlog_boot(BOOT_UUCP, {});
            break;
        default:
            break;
        }
        const std::string text = exit_text(code, detail);
        console_write(text);
        if (exit_code == 1) {
            cmdlog_boot(BOOT_TEXT, text.substr(0, text.size() - 1));
            if (cur_task != nullptr && cur_task->err_guard == 0)
                error_record(code, detail, false, false);
        }
    } catch (...) {
    }

    try {
        console_restore();
    } catch (...) {
    }

    if (code == ERR_RESET) {
        const std::vector<std::string> words = split_words(detail);
        if (!words.empty()) {
            std::fflush(nullptr);
            exec_replace(words);
        }
    }
    leave(exit_code);
}

[[noreturn]] void fatal_listen(int code, int port, std::string_view keyword, std::string_view reason)
{
    fatal_error(code, str_format("Can't listen on port %d: %s. Set %s in %s to a free port, or end the program "
                                 "that holds this one",
                                 port, reason, keyword, data_path(netdef_file)));
}

} // namespace kavo
