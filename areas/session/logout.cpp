// The logout and the ordered clean-up at the end of every user session.
#include "areas/session/logout.h"

#include "areas/session/access_log.h"
#include "areas/tree/session_services.h"
#include "areas/users/user_file.h"
#include "core/base/config.h"
#include "core/base/task.h"
#include "core/base/time_format.h"
#include "core/files/cmdlog.h"
#include "core/files/error.h"
#include "core/files/file_access.h"
#include "core/files/locks.h"
#include "core/files/paths.h"
#include "core/lines/modem.h"
#include "core/term/line_driver.h"
#include "core/term/message_text.h"
#include "core/term/session_timers.h"
#include "core/text/fixed_str.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

namespace kavo {

namespace {

constexpr uint32_t disk_warning_interval = 86400;
std::atomic<uint32_t> last_disk_warning{0};

// Runs one step of the clean-up; a drop or a failure inside it ends that
// step only (the step has reported what went wrong).
template <class F>
void step(F&& f)
{
    try {
        f();
    } catch (const SessionDrop&) {
    } catch (const std::exception&) {
    }
}

void call(void (*fn)())
{
    if (fn != nullptr)
        fn();
}

void remove_work_file(const std::array<char, 80>& name)
{
    std::string_view path = field_view(name);
    if (!path.empty())
        std::remove(std::string(path).c_str());
}

bool other_line_in_use(const TASK& self)
{
    for (int i = 0; i < ntasks; ++i) {
        const TASK* o = tasks[static_cast<std::size_t>(i)];
        if (o != nullptr && o != &self && o->in_use)
            return true;
    }
    return false;
}

// Reports error 49 when the file system of dir has less than warndisk MB.
// False when its space cannot be read.
bool check_disk(const std::string& dir, int64_t& total_kb, int64_t& free_kb)
{
    if (disk_space_kb(dir, total_kb, free_kb) != 0)
        return false;
    if (free_kb < static_cast<int64_t>(sys_def.warndisk) * 1024)
        error_report(ERR_DISK_FULL, dir);
    return true;
}

void disk_warning()
{
    const uint32_t tnow = now();
    if (sys_def.warndisk <= 0 || tnow - last_disk_warning.load() < disk_warning_interval)
        return;
    std::error_code ec;
    std::string cwd = std::filesystem::current_path(ec).string();
    if (ec)
        cwd = ".";
    int64_t total = 0, free_kb = 0;
    if (!check_disk(cwd, total, free_kb))
        return;
    last_disk_warning = tnow;
    if (!sys_def.tempdir.empty()) {
        int64_t t2 = 0, f2 = 0;
        if (disk_space_kb(sys_def.tempdir, t2, f2) == 0 && (t2 != total || f2 != free_kb))
            check_disk(sys_def.tempdir, t2, f2);
    }
}

// Whether nobody else is on: no other line in use, no web connection.
bool host_idle(const TASK& t)
{
    SysLock lock = lock_sys();
    const int web = session_services.www_connections ? session_services.www_connections() : 0;
    return web == 0 && !other_line_in_use(t);
}

// Work the host does when the last caller leaves. The expiry takes the data
// lock, so sys_mutex is let go first (the data lock comes first, and a line
// holding it while it waited for sys_mutex stopped the whole host).
void idle_maintenance(const TASK& t)
{
    if (!host_idle(t))
        return;
    call(session_services.bd_expire_all);
    call(session_services.mail_checkpoint);
    if (sys_def.autoreboot > 0 && now() - start_time > static_cast<uint32_t>(sys_def.autoreboot) * 3600u) {
        cmdlog_event(CMD_RESET, "automatically");
        fatal_error(ERR_RESET, sys_def.resetcmd);
    }
    disk_warning();
}

} // namespace

void logout()
{
    TASK& t = *cur_task;
    log_endtime();
    show_msgfile(std::string(msgtext_path("LOGOUT")), true);
    line_drain();
    if (t.kind == LINE_SERIAL)
        session_clock.sleep(t.modemdef.endwait);
    line_hangup();
    logout_cleanup(0);
}

void logout_cleanup(int reason)
{
    TASK& t = *cur_task;
    const int login_serial = t.login_serial;
    if (login_serial <= 0)
        return;

    if (t.kind == LINE_WWW)
        step([] { call(session_services.leave_web_chat); });
    t.echo_on = 0;
    step([reason] { log_logout(reason); });
    step([] { cmdlog_logout(); });
    if (t.mail_dirty) {
        step([] { call(session_services.fit_mail); });
        step([] { call(session_services.mail_flushspool); });
    }
    step([&t, login_serial] {
        if (t.user.serial == login_serial)
            return;
        USER other = t.user;
        user_put(&other);
        USER own{};
        if (user_get(login_serial, &own) == 0)
            t.user = own;
    });
    step([&t, login_serial] {
        // The freshest record under the data lock, with only the fields the
        // session's end owns changed: a change another line makes to the
        // same user meanwhile is not overwritten.
        const uint32_t tnow = now();
        const uint32_t connected = t.connect_time;
        const uint8_t cutoff = t.timelimit_warned ? 3 : 0;
        user_update(login_serial, [tnow, connected, cutoff](USER& u) {
            u.last_login = connected;
            u.logout_time = tnow;
            u.cutoff = cutoff;
            u.total_time += tnow - connected;
            if (u.level == 0) {
                field_set(u.handle, "");
                field_set(u.voice_handle, "");
            }
        });
    });
    step([] { call(session_services.note_marks_save); });
    step([] { call(session_services.ignore_save); });
    if (reason != 0 && t.in_editor && t.edit_count >= 1 && t.user.level >= sys_def.mailjunk)
        step([] { call(session_services.mail_deadmail); });
    for (const auto* f : {&t.tmpfile, &t.trnfile, &t.edtfile, &t.cmdfile})
        remove_work_file(*f);
    t.user = USER{};
    t.login_serial = 0;
    t.login_level = 0;
    step([&t] { idle_maintenance(t); });
}

} // namespace kavo
