// The UUCP poll and the rmail delivery of received execute files.
#include "network/internet/uucp_poll.h"

#include "areas/tree/area_tree.h"
#include "areas/tree/system_areas.h"
#include "core/base/config.h"
#include "core/base/console_output.h"
#include "core/base/task.h"
#include "core/base/time_format.h"
#include "core/files/error.h"
#include "core/files/file_access.h"
#include "core/term/term_output.h"
#include "network/internet/inet_receive.h"
#include "network/mail/mail_files.h"
#include "network/internet/uucp_area.h"
#include "network/internet/uucp_job.h"
#include "network/internet/uucp_names.h"
#include "platform/console.h"
#include "platform/dir_list.h"
#include "platform/process.h"

#include <vector>

namespace kavo {

UucpDelivery uucp_delivery;

namespace {

constexpr const char* out_dir = "C";
constexpr const char* in_dir = "X";
constexpr const char* bad_dir = "bad";
constexpr int sysop_level = 9;
constexpr int max_bad_copies = 100;

// The delivery acts with the sysop's login level; the line's own level
// comes back afterwards, also when a failure unwinds through it.
class SysopLevel {
public:
    explicit SysopLevel(TASK& t) : task_(t), saved_(t.login_level) { t.login_level = sysop_level; }
    ~SysopLevel() { task_.login_level = saved_; }
    SysopLevel(const SysopLevel&) = delete;
    SysopLevel& operator=(const SysopLevel&) = delete;

private:
    TASK& task_;
    int saved_;
};

// The regular files of dir that are not hidden, in name order.
std::vector<std::string> spool_files(const std::string& dir)
{
    std::vector<DirEntry> entries;
    std::vector<std::string> names;
    if (!list_dir(dir, entries))
        return names;
    for (const DirEntry& e : entries)
        if (e.is_regular && !e.name.empty() && e.name.front() != '.')
            names.push_back(e.name);
    return names;
}

std::string base_name(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A UUCP notice: the log line with its leading '!', the error log without.
void uucp_notice(const std::string& text)
{
    uucp_log("%s", text);
    error_notice(ERR_UUCP_MAIL, std::string_view(text).substr(1));
}

// The directory of jobs set aside for the sysop; empty when it cannot be made.
std::string bad_jobs_dir()
{
    const std::string dir = uucp_server_dir() + "/" + bad_dir;
    if (!make_dir(dir, 0700)) {
        error_notice(ERR_MKDIR, dir);
        return {};
    }
    return dir;
}

// Moves from into the directory of set-aside jobs as name, or name.N when
// that is taken (nothing there is ever overwritten). what: the file's name
// for the log. False when no free name was found.
bool move_aside(const std::string& from, const std::string& dir, const std::string& name, const std::string& what)
{
    const std::string target = dir + "/" + name;
    for (int n = 0; n < max_bad_copies; ++n) {
        const std::string free_name = n == 0 ? target : str_format("%s.%d", target, n);
        if (rename_noreplace(from, free_name)) {
            uucp_log(" set aside %s as %s", what, free_name);
            return true;
        }
    }
    error_notice(ERR_UUCP_MAIL, str_format("cannot set aside %s", what));
    return false;
}

// Moves a file into the directory of malformed jobs under a free name.
void set_aside(const std::string& path)
{
    const std::string dir = bad_jobs_dir();
    if (!dir.empty())
        move_aside(path, dir, base_name(path), path);
}

// Keeps a copy of text beside the set-aside jobs, named after path.
bool copy_aside(const std::string& path, std::string_view text)
{
    const std::string dir = bad_jobs_dir();
    if (dir.empty())
        return false;
    const std::string work = dir + "/." + base_name(path);
    if (!mail_write_file(work, text)) {
        error_notice(ERR_WRITE, work);
        return false;
    }
    if (move_aside(work, dir, base_name(path), path))
        return true;
    mail_remove_file(work);
    return false;
}

void illegal_job(const std::string& path, const UucpJob& job, const std::optional<std::string>& data)
{
    uucp_notice(str_format("!illegal command %s: %s", path, job.last_line));
    set_aside(path);
    if (data && mail_file_exists(*data))
        set_aside(*data);
}

std::string joined(const std::vector<std::string>& words)
{
    std::string out;
    for (const std::string& w : words)
        out += (out.empty() ? "" : " ") + w;
    return out;
}

// The recipients refused for good leave the job: a copy of the job naming
// only them, and of its data, is kept among the set-aside jobs for the sysop.
// False when that copy could not be made (they then stay in the job).
bool refused_job(const std::string& path, std::string_view text, const UucpJob& job, const std::string& data,
                 const std::vector<std::string>& refused)
{
    std::string mail;
    if (!mail_read_file(data, mail) || !copy_aside(data, mail) ||
        !copy_aside(path, uucp_job_with_recipients(text, job, refused)))
        return false;
    uucp_notice(str_format("!rmail to %s refused, not tried again", joined(refused)));
    return true;
}

// Delivers the data file to every recipient; the job and its data go when
// each of them took it or refused it for good, else the job keeps only the
// recipients that may take it later.
void rmail_job(const std::string& path, std::string_view text, const UucpJob& job, const std::string& data)
{
    if (!mail_file_exists(data)) {
        uucp_notice(str_format("!data file %s of %s missing, kept for the next poll", data, path));
        return;
    }
    std::vector<std::string> later;
    std::vector<std::string> refused;
    for (const std::string& r : job.recipients) {
        uucp_log(" rmail %s < %s", r, data);
        std::string to = r;
        const int rc = uucp_delivery.receive ? uucp_delivery.receive(to, data) : RECEIVE_LATER;
        if (rc == RECEIVE_REFUSED)
            refused.push_back(r);
        else if (rc != RECEIVE_DONE)
            later.push_back(r);
    }
    if (!refused.empty() && !refused_job(path, text, job, data, refused))
        later.insert(later.end(), refused.begin(), refused.end());
    if (later.empty()) {
        mail_remove_file(data);
        mail_remove_file(path);
        return;
    }
    if (later.size() < job.recipients.size() && !mail_write_file(path, uucp_job_with_recipients(text, job, later)))
        error_notice(ERR_WRITE, path);
    uucp_notice(str_format("!rmail to %s failed, %s kept for the next poll", joined(later), path));
}

void process_job(const std::string& path)
{
    uucp_log("*processing command file %s", path);
    std::string text;
    if (!mail_read_file(path, text)) {
        uucp_notice(str_format("!cannot read command file %s, skipped", path));
        error_notice(ERR_READ_OPEN, path);
        return;
    }
    const UucpJob job = uucp_parse_job(text);
    for (const std::string& line : job.ignored)
        uucp_log(" command ignored %s: %s", path, line);
    std::optional<std::string> data;
    if (!job.data_name.empty())
        data = uucp_local_name(uucp_def.uucp_spool, job.data_name);
    switch (job.kind) {
    case UucpJob::Nothing:
        mail_remove_file(path);
        break;
    case UucpJob::Rmail:
        if (data)
            rmail_job(path, text, job, *data);
        else
            illegal_job(path, job, data);
        break;
    case UucpJob::Illegal:
        illegal_job(path, job, data);
        break;
    }
}

bool has_outgoing()
{
    return !spool_files(uucp_server_dir() + "/" + out_dir).empty();
}

} // namespace

std::string uucp_server_dir()
{
    return uucp_def.uucp_spool + "/" + uucp_def.uucp_mserv;
}

int uucp_poll_due_at(uint32_t t, int hour)
{
    if (uucp_def.uucp_mail == 0 || !uucp_def.uucp_site.empty())
        return 0;
    if (hour < 0 || hour >= 24 || uucp_def.uucp_hour[static_cast<std::size_t>(hour)] == 0)
        return 0;
    const int interval = has_outgoing() ? uucp_def.uucp_intvf : uucp_def.uucp_intvn;
    if (interval <= 0)
        return 0;
    const uint64_t next = static_cast<uint64_t>(sysareas[SYS_UUCP].last_write) + static_cast<uint64_t>(interval) * 60;
    return next < t ? 1 : 0;
}

int uucp_poll_due()
{
    return uucp_poll_due_at(now(), this_hour());
}

void uucp_poll()
{
    console_cursor(true);
    con_clear();
    BDATA& area = sysareas[SYS_UUCP];
    const uint32_t t = now();
    area.last_write = t;
    system_save(&area);
    uucp_log("\n-- uucp polling %s --", time_format(t, 2));
    if (uucp_def.uucp_cmd.empty())
        fatal_error(ERR_EXIT_UUCP, "");
    term_puts("-- UUCP --\n");
    const int rc = run_shell(uucp_def.uucp_cmd);
    if (rc != 0)
        uucp_log("!uucp command ended with %d", rc);
    uucp_deliver();
}

void uucp_deliver()
{
    uucp_log("-- uucp delivery %s --", time_format(now(), 2));
    const std::string dir = uucp_server_dir() + "/" + in_dir;
    {
        SysopLevel as_sysop(*cur_task);
        for (const std::string& name : spool_files(dir))
            process_job(dir + "/" + name);
    }
    uucp_log("%s", "");
}

} // namespace kavo
