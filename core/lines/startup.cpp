// Start-up of the host.
#include "core/lines/startup.h"

#include "core/base/config.h"
#include "core/base/console_output.h"
#include "core/base/options.h"
#include "core/base/task.h"
#include "core/base/time_format.h"
#include "core/defs/config_reader.h"
#include "core/defs/definitions.h"
#include "core/defs/options_reader.h"
#include "core/files/cmdlog.h"
#include "core/files/error.h"
#include "core/files/locks.h"
#include "core/files/paths.h"
#include "core/lines/line_loop.h"
#include "core/lines/session_hooks.h"
#include "core/lines/telnet_line.h"
#include "core/term/line_driver.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "core/web/http_server.h"
#include "platform/console.h"
#include "platform/serial.h"
#include "platform/signals.h"
#include "platform/site_lock.h"
#include "platform/thread.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace kavo {

namespace {

// The editor's line-offset tables of every line, alive for the whole run.
std::vector<std::vector<int32_t>> edit_tables;

// The lock file of the site, in the directory the host runs in.
constexpr const char* site_lock_file = "kavobbs.lock";

TASK& new_line(int kind, int kind_index)
{
    TASK* t = task_create(kind, kind_index);
    if (!t)
        fatal_error(11, "");
    return *t;
}

void create_serial_lines()
{
    // Ports beyond the last free line are left out without a message, while too many network lines
    // are an error.
    for (std::size_t i = 0; i < comports.size() && ntasks < max_lines; ++i) {
        TASK& t = new_line(LINE_SERIAL, static_cast<int>(i));
        // port_number in the serial driver reads the number back out of this name.
        field_set(t.device, str_format("COM%d", comports[i].port));
        // A trial open, so that a missing port stops the host now. It is closed again because the
        // line opens the port itself in start_line_threads.
        int fd = serial_open(comports[i].port);
        if (fd < 0)
            fatal_error(12, field_view(t.device));
        serial_close(fd);
    }
}

// Reads one definition file of the data directory after its console line;
// a file that fails ends the host.
void read_definition(std::string_view what, std::string_view file, DefResult (*reader)(std::string_view))
{
    std::string path(data_path(file));
    con_printf("reading %s definition file (%s)\n", what, path);
    DefResult r = reader(path);
    // The report names at least the file when the reader gave no detail.
    if (!r.ok() && r.detail.empty())
        r.detail = path;
    def_require(r);
}

void read_keyword_files()
{
    const auto read = read_definition;
    read("system", sysdef_file, def_system);
    read("UUCP", uucpdef_file, def_uucp);
    read("VELK", velkdef_file, def_velk);
    read("POP", popdef_file, def_pop);
    // This test needs both files read, so it can't move above the POP one.
    if (uucp_def.uucp_mail && pop_def.pop_mail)
        fatal_error(13, "UUCP & POP can't be used at the same time");
    read("network", netdef_file, def_net);
}

// Runs after the network file, which supplies the counts. The telnet lines come first and the WWW
// test sees what they left: with room for 7 more lines, 5 net tasks leave 2, and 3 WWW tasks are
// then refused.
void create_network_lines()
{
    if (net_def.net_use) {
        if (net_def.net_tasks > max_lines - ntasks)
            fatal_error(13, "Too many tasks for network");
        for (int i = 0; i < net_def.net_tasks; ++i)
            new_line(LINE_NET, i);
    }
    if (net_def.net_www) {
        if (net_def.net_wwwtasks > max_lines - ntasks)
            fatal_error(13, "Too many tasks for WWW");
        for (int i = 0; i < net_def.net_wwwtasks; ++i)
            new_line(LINE_WWW, i);
    }
}

void set_up_temp_dir()
{
    // tempdir wins, then a temp_dir that is already set, then the system definition, which must
    // therefore have been read by now.
    if (!tempdir.empty())
        temp_dir = tempdir;
    else if (temp_dir.empty())
        temp_dir = sys_def.tempdir;
    std::string why;
    if (temp_dir_init(&why) != 0)
        fatal_error(25, why);
    temp_cleanup();
}

void read_modem_files()
{
    for (int i = 0; i < ntasks; ++i) {
        TASK& t = *tasks[static_cast<std::size_t>(i)];
        if (t.kind != LINE_SERIAL)
            continue;
        // kind_index is the port's place in comports, as create_serial_lines stored it; i would be
        // wrong here, since the console takes the first place among the tasks.
        std::string path(data_path(comports[static_cast<std::size_t>(t.kind_index)].modemdef));
        con_printf("reading modem definition file (%s)\n", path);
        DefResult r = def_modem(path, t.modemdef);
        if (!r.ok() && r.detail.empty())
            r.detail = path;
        def_require(r);
    }
}

void allocate_editor_tables()
{
    edit_tables.resize(static_cast<std::size_t>(ntasks));
    for (int i = 0; i < ntasks; ++i) {
        auto& table = edit_tables[static_cast<std::size_t>(i)];
        // One entry more than edit_lines, so 200 lines give 201. The task keeps a bare pointer
        // into the table, so growing it later could leave that pointer dangling.
        table.assign(static_cast<std::size_t>(sys_def.edit_lines) + 1, 0);
        tasks[static_cast<std::size_t>(i)]->edit_offsets = table.data();
    }
}

void read_definition_tables()
{
    const auto read = read_definition;
    read("command", "command.def", config_command);
    read("message", "message.def", config_message);
    read("alias", "alias.def", config_alias);
    read("country", "country.def", config_country);
}

// One host per site: a second host would delete the running one's work files
// and fight it over every store. Taken before any file is touched.
void lock_site()
{
    const SiteLockResult r = take_site_lock(site_lock_file);
    if (r.held)
        return;
    if (r.error != 0)
        con_printf("kavobbs: can't lock this site (%s): %s\n", site_lock_file, std::strerror(r.error));
    else if (r.holder > 0)
        con_printf("kavobbs: this site is in use by the host running as process %ld; "
                   "stop that one first (%s names it)\n",
                   r.holder, site_lock_file);
    else
        con_printf("kavobbs: this site is in use by another host (%s is locked); stop that one first\n",
                   site_lock_file);
    std::exit(1);
}

void start_line_threads()
{
    for (int i = 0; i < ntasks; ++i) {
        TASK& t = *tasks[static_cast<std::size_t>(i)];
        cur_task = &t;
        if (set_line_temp_paths() != 0)
            fatal_error(6, temp_private_dir);
        if (t.kind == LINE_SERIAL) {
            // Opened here, before the line's own thread can start to use the port.
            line_open(t.modemdef.cmdbps);
            int line_no = t.line_no;
            if (!thread_start([line_no] { line_thread(line_no); }))
                fatal_error(20, "Can't start a line thread");
        } else if (t.kind == LINE_NET || t.kind == LINE_WWW) {
            // Network lines get no thread yet. For telnet, claim_line takes a line marked free,
            // and the session's thread starts with the connection.
            t.free = 1;
        }
    }
    set_current_line(0);
}

} // namespace

[[noreturn]] void host_main(int argc, char** argv)
{
    // telnet_accept_connection refuses callers in any other state.
    sys_state = SYS_NORMAL;
    start_time = now();
    velk_last_check = start_time;
    check_line = -1;
    // Without this, a write to a connection the peer has closed could end the whole host.
    signals_ignore_pipe();
    // Blocked before this start-up creates a thread, because a new thread inherits the signal
    // mask; the Ctrl-C thread started further down does the handling.
    signals_block_int();

    std::printf("%s\n\n", banner);
    std::fflush(stdout);
    lock_site();
    get_options(argc, argv);
    if (verbose > 0)
        con_printf("-- verbose level %d --\n", verbose);

    new_line(LINE_CONSOLE, 0);
    set_current_line(0);
    create_serial_lines();
    read_keyword_files();
    create_network_lines();
    set_current_line(0);
    drv_setup();
    set_up_temp_dir();

    // No session is there to catch a SessionDrop during these steps, so it is turned into a fatal
    // error.
    try {
        read_modem_files();
        allocate_editor_tables();
        read_definition_tables();
        // Raw before the areas are built: the questions of a first start
        // (a new user file, the root password) take single keys and echo
        // no password.
        console_raw_on();
        if (session_hooks.build_areas)
            session_hooks.build_areas();
        cmdlog_boot(0, "");

        signals_set_int_handler(console_interrupt);
        if (!signals_start_int_thread())
            fatal_error(20, "Can't start the Ctrl-C thread");
        if (!thread_start(console_keythread))
            fatal_error(20, "Can't start the keyboard thread");
        // Areas and definition tables are complete before a caller can get in. The listeners come
        // after this call because they need lines marked free.
        start_line_threads();
        if (net_def.net_use)
            telnet_start_listener();
        if (net_def.net_www)
            www_start_listener();
    } catch (const SessionDrop& d) {
        fatal_error(d.reason, "");
    }

    set_current_line(0);
    set_line_temp_paths();
    line_open(0);
    line_thread(0);
}

} // namespace kavo
