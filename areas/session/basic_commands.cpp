// The commands the interpreter runs itself: those that hand over to a slot
// of the current area, the interpreter's own state (pushd, popd, batch,
// echo), the clock and version, and the sysop's shell escape. Commands of
// other modules are registered with command_register.
#include "areas/tree/access.h"
#include "areas/tree/aliases.h"
#include "areas/tree/area_tree.h"
#include "areas/session/command_interpreter.h"
#include "areas/tree/directory_area.h"
#include "core/base/task.h"
#include "core/base/time_format.h"
#include "core/defs/message_numbers.h"
#include "core/files/cmdlog.h"
#include "core/files/error.h"
#include "core/files/file_access.h"
#include "core/files/locks.h"
#include "core/lines/console_status.h"
#include "core/term/line_driver.h"
#include "core/term/message_text.h"
#include "core/term/term_output.h"
#include "core/text/fixed_str.h"
#include "platform/console.h"
#include "platform/process.h"

#include <string>

namespace kavo {

namespace {

// Carries out the commands that need no other module. builtin_command turns a command code into a
// handler, and the interpreter calls it with the current area, the argument and the whole line.
// Handlers for reading, writing, listing and finding check the area's access right and then call
// the matching slot, which may be empty. A nonzero result makes the interpreter print msg_typeoff
// for the codes it counts, so a handler that has given its own message, as denied does, returns 0.
int denied()
{
    put_msg(msg_denied);
    return 0;
}

int cmd_nothing(const CommandCall&)
{
    return 0;
}

int cmd_what(const CommandCall& c)
{
    if (c.area->policy)
        c.area->policy(c.area);
    return 0;
}

int cmd_readit(const CommandCall& c)
{
    if (!area_can_read(c.area))
        return denied();
    if (!c.area->read)
        return 0;
    TASK& t = *cur_task;
    int saved = t.read_mode;
    // An argument on a board switches read_mode to -1 for this one call; the old value is put back
    // afterwards so the mode does not reach later reads.
    if (c.arg != nullptr && c.area->kind == AREA_BOARD)
        t.read_mode = -1;
    int rc = c.area->read(c.area, c.arg);
    t.read_mode = saved;
    return rc;
}

int cmd_write(const CommandCall& c)
{
    if (!area_can_write(c.area))
        return denied();
    if (c.area->kind == AREA_GAME)
        cmdlog_event(CMD_PLAY_GAME, field_view(c.area->name));
    if (c.area->write)
        c.area->write(c.area, c.arg, 1);
    return 0;
}

int cmd_list(const CommandCall& c)
{
    if (!area_can_read(c.area))
        return denied();
    if (c.arg != nullptr) {
        // An argument is first tried as the name of an area. Only when no area matches does it go
        // to the current area's list slot as a plain argument.
        if (BDATA* a = find_area(c.area, c.arg)) {
            // Listing what an area holds is reading it.
            if (!area_can_read(a))
                return denied();
            if (a->list)
                a->list(a, nullptr);
            return 0;
        }
    }
    if (c.area->list)
        c.area->list(c.area, c.arg);
    return 0;
}

int cmd_add(const CommandCall& c)
{
    // An area without an add slot gives 1, which the interpreter answers with msg_typeoff.
    return c.area->add ? c.area->add(c.area, c.arg) : 1;
}

int cmd_quit(const CommandCall& c)
{
    BDATA* parent = area_parent(c.area);
    // The top area has no parent to go to; the 1 brings msg_typeoff and the caller stays there.
    if (parent == nullptr)
        return 1;
    cur_task->cur_area = parent;
    if (parent->welcome)
        parent->welcome(parent);
    return 0;
}

int cmd_kill(const CommandCall& c)
{
    if (c.area->del)
        c.area->del(c.area, c.arg);
    return 0;
}

int cmd_number(const CommandCall& c)
{
    if (!area_can_read(c.area))
        return denied();
    // The whole line is handed on, since a bare number is itself the argument.
    return c.area->read ? c.area->read(c.area, c.line) : 0;
}

int cmd_find(const CommandCall& c)
{
    if (!area_can_read(c.area))
        return denied();
    if (c.area->search)
        c.area->search(c.area, c.arg);
    return 0;
}

int cmd_time(const CommandCall&)
{
    std::string when(time_format(now(), 1));
    term_printf(message_text(msg_time), when);
    return 0;
}

int cmd_ver(const CommandCall&)
{
    term_printf("%s\n", banner);
    return 0;
}

// There is one saved place and no stack: a second pushd replaces the first.
int cmd_pushd(const CommandCall& c)
{
    if (InterpreterState* s = interpreter_state())
        s->saved_area = c.area;
    return 0;
}

int cmd_popd(const CommandCall&)
{
    InterpreterState* s = interpreter_state();
    // The saved area is not cleared, so popd can be repeated. It starts as the root, which is
    // where popd leads before any pushd. The area's welcome is not shown.
    if (s != nullptr && s->saved_area != nullptr)
        cur_task->cur_area = s->saved_area;
    return 0;
}

int cmd_echo(const CommandCall& c)
{
    TASK& t = *cur_task;
    if (c.arg == nullptr)
        t.echo_on = t.echo_on ? 0 : 1;
    else
        term_printf("%s\n", c.arg);
    return 0;
}

int cmd_batch(const CommandCall& c)
{
    if (c.arg == nullptr)
        return 0;
    TASK& t = *cur_task;
    field_set(t.batch, c.arg);
    // A line that begins with the privileged mark is run as privileged by the command loop, so
    // text given by the user must not carry the mark into the batch.
    strip_privileged_marks(t.batch.data());
    return 0;
}

// Quotes a path for the shell (our own temporary file name).
std::string shell_quote(std::string_view s)
{
    std::string q = "'";
    for (char ch : s) {
        // A single quote cannot stand inside single quotes, so the string is closed, an escaped
        // quote added and the string opened again: a'b becomes 'a'\''b'.
        if (ch == '\'')
            q += "'\\''";
        else
            q.push_back(ch);
    }
    q.push_back('\'');
    return q;
}

// Shell escapes run one at a time (the console's takes the terminal), under a
// lock of their own: a command may run for minutes, and the lines must go on
// answering callers meanwhile.
LockMutex& shell_mutex()
{
    // One mutex for all lines, made at first use.
    static LockMutex m;
    return m;
}

int cmd_shell(const CommandCall& c)
{
    TASK& t = *cur_task;
    // Besides a sysop, an alias whose expansion carried the privileged mark may get here;
    // otherwise the answer is the same as for an unknown command.
    if (!access_is_sysop() && !c.privileged)
        return 1;
    std::string_view text = c.arg != nullptr ? std::string_view(c.arg) : std::string_view();
    if (!text.empty())
        text.remove_prefix(1); // the '!'
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    const bool console = t.kind == LINE_CONSOLE;
    // An empty command means an interactive shell, which only the console can be given; other
    // lines run with input from /dev/null.
    if (text.empty() && !console)
        return 1;
    std::string command(text);

    TimedLock lock = TimedLock::acquire(shell_mutex(), lock_wait_bound(), "shell escape");
    std::string out_path(field_view(t.tmpfile));
    if (!console) {
        // Opening for writing empties the file and shows before the command runs whether its
        // output can be stored. The error has been reported by then, hence the result 0.
        std::FILE* fp = fopen_retry(out_path, "w");
        if (fp == nullptr) {
            error_report(ERR_WRITE_OPEN, out_path);
            return 0;
        }
        close_file(fp);
    }
    cmdlog_event(CMD_SHELL, command);
    if (console) {
        if (command.empty())
            command = "exec \"${SHELL:-/bin/sh}\"";
        // The command gets the terminal in its restored state; raw mode must come back on
        // afterwards for the line's own input.
        console_restore();
        run_shell(command);
        console_raw_on();
        term_putc('\n');
    } else {
        line_drain();
        // The newline before the brace keeps a command ending in a comment, such as "ls # all",
        // from swallowing it. The braces make the redirections cover the whole command, and the
        // empty input stops it from waiting for keys. Output and errors are typed to the caller
        // only once the command has ended.
        run_shell("{ " + command + "\n} </dev/null >" + shell_quote(out_path) + " 2>&1");
        type_file(out_path, false);
        term_putc('\n');
    }
    lock.unlock();
    line_status(t);
    return 0;
}

} // namespace

CommandFn builtin_command(int code)
{
    switch (code) {
    // The command loop deals with exit and change itself before dispatch, so their entries only
    // have to exist.
    case CC_NONE:
    case CC_EXIT:
    case CC_CHANGE:
        return cmd_nothing;
    case CC_WHAT:
        return cmd_what;
    case CC_READIT:
        return cmd_readit;
    case CC_WRITEIT:
        return cmd_write;
    case CC_LISTIT:
        return cmd_list;
    case CC_ADD:
        return cmd_add;
    case CC_QUIT:
        return cmd_quit;
    case CC_KILLIT:
        return cmd_kill;
    case CC_NUMBER:
        return cmd_number;
    case CC_FIND:
        return cmd_find;
    case CC_TIME:
        return cmd_time;
    case CC_VER:
        return cmd_ver;
    case CC_PUSHD:
        return cmd_pushd;
    case CC_POPD:
        return cmd_popd;
    case CC_ECHO:
        return cmd_echo;
    case CC_BATCH:
        return cmd_batch;
    case CC_SHELL:
        return cmd_shell;
    default:
        // With neither a registered nor a built-in function, run_command prints msg_typeoff.
        return nullptr;
    }
}

} // namespace kavo
