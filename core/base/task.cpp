// The line table, the thread-local current line and the session reset.
#include "core/base/task.h"

#include "core/base/config.h"

#include <cstdio>
#include <memory>
#include <vector>

namespace kavo {

// Line records are built at start-up and bound to threads here. task_create fills the table from
// slot 0 up, so a record's line_no is also its index. set_current_line then points the calling
// thread at one slot, and task_reset works through that pointer, so it needs a bound line first.
std::array<TASK*, max_lines> tasks{};
int ntasks = 0;

// Until set_current_line runs, a new thread has cur_line 0 but a null cur_task, so 0 alone does
// not prove that the console line is bound.
thread_local int8_t cur_line = 0;
thread_local TASK* cur_task = nullptr;

std::atomic<int> sys_state{SYS_NORMAL};
std::atomic<uint32_t> shutdown_deadline{0};
std::atomic<int> shutdown_line{0};
std::atomic<int> check_line{-1};
uint32_t start_time = 0;
std::atomic<uint32_t> velk_last_check{0};

namespace {
// Owns the records; they are never freed before the process ends.
std::vector<std::unique_ptr<TASK>>& task_store()
{
    // Growth of the vector moves only the owning pointers; the records stay put, so the raw
    // pointers in tasks remain valid.
    static std::vector<std::unique_ptr<TASK>> store;
    return store;
}
} // namespace

[[noreturn]] void drop_session(int reason)
{
    throw SessionDrop{reason};
}

TASK* task_create(int kind, int kind_index)
{
    if (ntasks >= max_lines)
        return nullptr;
    auto rec = std::make_unique<TASK>();
    TASK* t = rec.get();
    t->line_no = ntasks;
    t->kind = kind;
    t->kind_index = kind_index;
    switch (kind) {
    case LINE_CONSOLE:
        std::snprintf(t->tty.data(), t->tty.size(), "console");
        break;
    case LINE_SERIAL:
        std::snprintf(t->tty.data(), t->tty.size(), "ttyR%02d", kind_index);
        break;
    case LINE_NET:
        std::snprintf(t->tty.data(), t->tty.size(), "ttyN%02d", kind_index);
        break;
    default:
        std::snprintf(t->tty.data(), t->tty.size(), "ttyW%02d", kind_index);
        break;
    }
    // Ownership is stored before the table changes: if push_back throws, tasks and ntasks are
    // still as they were.
    task_store().push_back(std::move(rec));
    tasks[static_cast<std::size_t>(ntasks)] = t;
    ++ntasks;
    return t;
}

// n must be the number of a line already created, as it is not checked here.
void set_current_line(int n)
{
    cur_line = static_cast<int8_t>(n);
    cur_task = tasks[static_cast<std::size_t>(n)];
}

void task_reset()
{
    TASK& t = *cur_task;
    t.user = USER{};
    t.in_use = 0;
    t.err_guard = 0;
    t.ybatch_open = 0;
    t.login_level = 0;
    t.login_serial = 0;
    t.newmail_pending = 0;
    t.held_lead = 0;
    t.pending_key = 0;
    t.key_answered = 0;
    t.key_taken_ms = 0;
    t.key_followed = 0;
    t.echo_on = 1;
    t.typeahead = nullptr;
    t.page_count = 0;
    t.more_on = 0;
    t.velk_session = 0;
    t.shut = 0;
    t.break_flag = 0;
    // Handles and pointers are only forgotten, not closed or freed, so whoever opened them must
    // release them before the reset.
    t.fd1 = t.fd2 = t.fd3 = -1;
    t.fp1 = t.fp2 = t.fp3 = nullptr;
    t.in_editor = 0;
    t.mem1 = t.mem2 = nullptr;
    t.connect_time = 0;
    t.signup_entry = 0;
    t.memo[0] = '\0';
    t.timelimit_warned = 0;
    t.idle_warned = 0;
    t.shutdown_notice = 0;
    t.call_partner = 0;
    t.call_text[0] = '\0';
    t.call_waiting = 0;
    t.search_author = 0;
    t.search_text[0] = '\0';
    t.in_chat = 0;
    t.room = nullptr;
    t.out_hold = 0;
    t.web_session = 0;
    t.web_guest = 0;
    t.web_signup_done = 0;
    t.kicked = 0;
    t.knock.fill(0);
}

bool can_use_files()
{
    // An equal level is enough: with filelevel 3, level 3 passes and 2 does not. A thread without
    // a line gets false.
    return cur_task != nullptr && cur_task->user.level >= sys_def.filelevel;
}

} // namespace kavo
