// The access log: numbering of sessions, the session's record at login and
// logout, the numbered record files, and the journal area's listing and
// search on the terminal.
#include "areas/session/access_log.h"

#include "areas/tree/access.h"
#include "areas/tree/system_areas.h"
#include "areas/users/user_file.h"
#include "core/base/console_output.h"
#include "core/base/task.h"
#include "core/base/time_format.h"
#include "core/defs/definitions.h"
#include "core/files/error.h"
#include "core/files/file_access.h"
#include "core/files/locks.h"
#include "core/files/paths.h"
#include "core/lines/modem.h"
#include "core/term/message_text.h"
#include "core/term/term_input.h"
#include "core/term/term_output.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "core/text/ranges.h"
#include "platform/fd_write.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

namespace kavo {

// Stores one fixed-size record per session and finds it by number alone: the number gives both the
// file and the offset in it, so no index is kept. log_setup has to run first, as it sets
// the_journal and works out log_next from the files on disk. log_login then takes a number and
// writes the record, and log_logout writes the same record again from the copy kept in TASK.log.
// Listing and searching go the other way, from log_get through log_print to emit, which picks the
// terminal or the session's output file.
long log_next = 1;

namespace {

BDATA* the_journal = nullptr;

int msg_no(std::string_view key)
{
    return message_index(key);
}

std::string journal_dir()
{
    return the_journal ? std::string(field_view(the_journal->directory)) : std::string();
}

// Numbers start at 1, hence the minus one: record 1000 is still in file 0 and record 1001 is the
// first of file 1.
long file_of(long n)
{
    return (n - 1) / log_per_file;
}

// Record 1 is at offset 0, record 3 at 96, and record 1001 at 0 again in the next file.
long offset_of(long n)
{
    return ((n - 1) % log_per_file) * static_cast<long>(log_size);
}

// Writes the session's record at its place. 0; else the error code.
int write_record(const LOG& rec, bool create)
{
    std::array<uint8_t, log_size> buf{};
    log_encode(rec, buf);
    // Copied because the view lies in TASK.path, which the next path made can overwrite.
    const std::string path(log_filename(rec.log_no));
    // Mode r+b keeps the other records of the file. Mode w+b empties a file, so it is tried only
    // after r+b has failed and only when the caller asks for creation.
    std::FILE* fp = fopen_retry(path, "r+b");
    if (fp == nullptr && create)
        fp = fopen_retry(path, "w+b");
    if (fp == nullptr) {
        error_report(create ? ERR_CREATE_OPEN : ERR_WRITE_OPEN, path);
        return 1;
    }
    // The flush belongs to the test: a short write may show only when the buffer goes out, and
    // close_file's result is not looked at.
    const bool ok = std::fseek(fp, offset_of(rec.log_no), SEEK_SET) == 0 &&
                    std::fwrite(buf.data(), 1, buf.size(), fp) == buf.size() && std::fflush(fp) == 0;
    close_file(fp);
    if (!ok) {
        error_report(ERR_WRITE, path);
        return 1;
    }
    return 0;
}

// The range argument of the list and search slots: 0 with from and to set,
// 1 a syntax error.
int range_arg(const BDATA* area, const char* arg, int32_t& from, int32_t& to)
{
    // With no argument from and to stay as the caller set them, so each caller chooses its own
    // default range and direction.
    if (arg == nullptr || arg[0] == '\0')
        return 0;
    return parse_range(arg, from, to, area_first(area), area_last(area), from);
}

// Shows the line to the caller, or writes it into the session's output file.
int emit(const std::string& line)
{
    TASK& t = *cur_task;
    // Both branches give nonzero when the line did not get out, which the listing loops take as
    // the signal to stop.
    if (t.fd2 >= 0)
        return fd_write_all(t.fd2, line) ? 0 : 1;
    return term_puts(line) != 0 ? 1 : 0;
}

// The speed of a stored speed code; its byte is unsigned (codes above 127
// stand for multiples of 2400), and 0xFF marks a speed without a code.
int speed_of(int8_t stored)
{
    // Without the cast a stored -1 would never equal 0xFF, and codes above 127 would reach
    // code_to_bps as negative numbers.
    const int code = static_cast<uint8_t>(stored);
    return code == 0xFF ? 0 : code_to_bps(code);
}

} // namespace

void log_encode(const LOG& r, std::span<uint8_t, log_size> out)
{
    // The copy is byte for byte, so a change to LOG that alters its size must stop the build
    // rather than shift every record in the files.
    static_assert(sizeof(LOG) == log_size);
    std::memcpy(out.data(), &r, log_size);
}

void log_decode(std::span<const uint8_t, log_size> in, LOG& r)
{
    std::memcpy(&r, in.data(), log_size);
}

BDATA* journal_area()
{
    return the_journal;
}

void log_reset()
{
    the_journal = nullptr;
    log_next = 1;
}

std::string_view log_path(std::string_view name)
{
    return make_path(journal_dir(), name);
}

std::string_view log_filename(long n)
{
    // Numbers below 1 are taken as 1 and so name file 0; record 2001 gives log_0002.dat.
    return log_path(str_format("log_%04ld.dat", file_of(n < 1 ? 1 : n)));
}

// Fills the area's slots, then derives the range of numbers from the file names and the length of
// the newest file. No record is read for this.
void log_setup(BDATA* area)
{
    the_journal = area;
    if (area == nullptr)
        return;
    con_putc('.');
    area->welcome = log_info;
    area->policy = log_help;
    area->read = log_read;
    area->write = area_typeoff_write;
    area->list = log_list;
    area->search = log_find;
    area->del = area_typeoff_del;
    area->add = log_nop;
    const std::string dir = journal_dir();
    // Done before the scan below, whose pattern matches only names ending in .dat.
    rename_ext(dir, "log*.*", ".dat");

    log_next = 1;
    int lowest = -1, highest = -1;
    const std::string pattern(make_path(dir, "log_????.dat"));
    // With no numbered file the range is cleared and log_next stays at 1.
    if (file_number_range(pattern, lowest, highest) == 0 || lowest < 0) {
        area_clear_range(area);
        return;
    }
    // The start comes from the file number alone: if the lowest file is 2, start is 2001, whether
    // or not that record was ever written.
    area->first_stored = area->start = lowest * log_per_file + 1;
    const std::string last(make_path(dir, str_format("log_%04d.dat", highest)));
    long length = -1;
    if (std::FILE* fp = fopen_read(last)) {
        if (std::fseek(fp, 0, SEEK_END) == 0)
            length = std::ftell(fp);
        close_file(fp);
    }
    if (length < 0) {
        // The newest file cannot be read: numbering goes on in a new file,
        // so no record in it is written over.
        area->end = 0;
        // If the highest file is 3, the next session gets 4001, the first number of file 4.
        log_next = area->next = (highest + 1) * log_per_file + 1;
        return;
    }
    // For highest file 3 with 480 bytes this gives 3000 + 10 = 3010, and the next number is 3011.
    // The division drops a cut record at the end of the file, so the next login writes over it.
    area->end = static_cast<int32_t>(highest * log_per_file + length / static_cast<long>(log_size));
    log_next = area->end + 1;
    area->next = area->end + 1;
    // An end of 0 is the mark for an empty journal that the listing functions test. A lone empty
    // file 2 gives end 2000 below start 2001; log_next was set before this and stays at 2001.
    if (area->end < area->start)
        area->end = 0;
}

void log_login(int pwfail)
{
    TASK& t = *cur_task;
    t.log = LOG{};
    // Held from taking the number to the end of the write, so that two lines logging in together
    // cannot get the same number or write to the file at once.
    MemLock mem = lock_mem();
    const long n = log_next++;
    // Sessions are numbered even without a journal area; only the area's visible range is skipped
    // then.
    if (the_journal != nullptr) {
        the_journal->end = static_cast<int32_t>(n);
        the_journal->next = static_cast<int32_t>(n + 1);
    }
    LOG& r = t.log;
    r.log_no = static_cast<uint32_t>(n);
    r.hidden = static_cast<int8_t>(t.user.hidden);
    r.pwfail_count = static_cast<uint8_t>(pwfail);
    r.user_serial = static_cast<int16_t>(t.login_serial);
    r.login_time = t.connect_time;
    r.channel = static_cast<int8_t>(t.kind_index);
    r.line_kind = static_cast<int8_t>(t.protocol);
    // Only console and serial lines store a speed code; the other kinds store 0.
    r.speed_code = (t.kind == LINE_CONSOLE || t.kind == LINE_SERIAL)
                       ? static_cast<int8_t>(bps_to_code(t.line_bps))
                       : 0;
    field_set(r.id, user_id_of(t.login_serial));
    field_set(r.handle, user_handle_of(t.login_serial));
    // Creation is allowed here because the first session of each thousand needs a new file.
    write_record(r, true);
}

void log_logout(int reason)
{
    TASK& t = *cur_task;
    LOG& r = t.log;
    if (r.log_no == 0)
        return; // no record was made for this session
    // Looked up again so that the record ends with the id and handle as they are at logout.
    field_set(r.id, user_id_of(t.login_serial));
    field_set(r.handle, user_handle_of(t.login_serial));
    r.logout_time = now();
    r.logout_reason = static_cast<uint8_t>(reason);
    MemLock mem = lock_mem();
    // The file was made at login, so a missing one is reported and not created anew.
    write_record(r, false);
}

void log_endtime()
{
    const uint32_t t = now();
    const std::string spent(duration_format(t - cur_task->connect_time));
    const std::string at(time_format(t, 1));
    term_printf(message_text(msg_no("endtime")), spent, at);
}

// A number past the last record but inside an existing file still returns 0, with a zeroed record
// that carries only its number; log_print then skips it. A caller walking a range therefore stops
// only at a missing file.
int log_get(long n, LOG* out)
{
    if (n < 1 || out == nullptr)
        return 1;
    const std::string path(log_filename(n));
    std::FILE* fp = fopen_read(path);
    if (fp == nullptr)
        return 1;
    std::array<uint8_t, log_size> buf{};
    std::size_t got = 0;
    if (std::fseek(fp, offset_of(n), SEEK_SET) == 0)
        got = std::fread(buf.data(), 1, buf.size(), fp);
    close_file(fp);
    if (got != buf.size())
        buf.fill(0); // never written (past the end, or a cut record)
    log_decode(buf, *out);
    out->log_no = static_cast<uint32_t>(n);
    return 0;
}

// The amount shown depends on the viewer: write access to the journal adds elapsed time, line kind
// and channel, and a sysop also sees the logout reason and who a hidden session belonged to.
int log_print(const LOG& rec, int)
{
    // A serial of 0 is what log_get leaves for a record never written; returning 0 lets the
    // listing go on past it.
    if (rec.user_serial == 0)
        return 0;
    const long no = static_cast<long>(rec.log_no);
    // A logout time of 0 means the record was not completed, as for a session still running, so
    // there is no time to show.
    const std::string elapsed =
        rec.logout_time != 0 ? str_format("(%8s)", elapsed_format(rec.logout_time - rec.login_time, 3))
                             : std::string();
    const bool sysop = is_sysop() != 0;
    std::string line;
    if (the_journal != nullptr && area_can_write(the_journal)) {
        const std::string at(time_format(rec.login_time, 2));
        if (rec.hidden && !sysop) {
            line = str_format("%4ld %s%s\n", no, at, elapsed);
        } else {
            int channel = rec.channel;
            std::string kind;
            if (rec.line_kind == 100 || rec.channel < 0) {
                kind = " telnet   ";
                // A negative channel is turned back to a count from zero: -1 becomes 0 and -3
                // becomes 2.
                if (channel < 0)
                    channel = -1 - channel;
            } else if (rec.line_kind == 101) {
                kind = " http     ";
            } else if (const int bps = speed_of(rec.speed_code); bps == 0) {
                kind = " console  ";
            } else {
                kind = str_format("%5u%-5s", static_cast<unsigned>(bps), proto_name(rec.line_kind));
            }
            const char* reason = "";
            // Other viewers get no reason letter, and for a sysop codes other than 1 to 3 leave it
            // blank.
            if (sysop) {
                switch (rec.logout_reason) {
                case 1: reason = " N"; break;
                case 2: reason = " C"; break;
                case 3: reason = " T"; break;
                default: break;
                }
            }
            line = str_format("%4ld %s%10s%s#%02d%c%-11s(%s)%s\n", no, at, elapsed, kind, channel,
                              rec.hidden ? '?' : ' ', field_view(rec.id), field_view(rec.handle), reason);
        }
    } else {
        // Viewers without write access get the date and the name, and for a hidden session the
        // date alone, even when they are sysop.
        const std::string day(time_format(rec.login_time, 3));
        line = rec.hidden ? str_format("%4ld %s\n", no, day)
                          : str_format("%4ld %s %-11s(%s)\n", no, day, field_view(rec.id), field_view(rec.handle));
    }
    return emit(line);
}

int log_listrange(int mode, long from, long to)
{
    if (the_journal == nullptr || the_journal->end == 0) {
        put_msg(msg_no("log_infono"));
        return 0;
    }
    TASK& t = *cur_task;
    term_newpage(0);
    t.page_count = 1;
    // The direction follows from the arguments, so a list from 50 to 41 runs backwards. The end
    // test is at the bottom of the loop, which includes both ends and prints one record when they
    // are equal.
    const long step = from <= to ? 1 : -1;
    int result = 0;
    for (long n = from;; n += step) {
        LOG r{};
        if (log_get(n, &r) != 0)
            break;
        // The lines go to the output file here, so the terminal shows a running number instead, at
        // 1, 101, 201 and so on, each written over the last.
        if (t.fd2 >= 0 && n % 100 == 1)
            term_printf("%ld\r", n);
        if (log_print(r, mode) != 0) {
            result = mode > 0 ? 1 : 0;
            break;
        }
        if (n == to)
            break;
    }
    t.page_count = 0;
    return result;
}

int log_read(BDATA* area, const char* arg)
{
    log_list(area, arg);
    return 0;
}

void log_list(BDATA* area, const char* arg)
{
    if (area == nullptr)
        return;
    // Without an argument the list runs from the newest record down to the oldest.
    int32_t from = area->end, to = area->start;
    if (range_arg(area, arg, from, to) != 0)
        return;
    log_listrange(-1, from, to);
}

void log_find(BDATA* area, const char* arg)
{
    if (area == nullptr)
        return;
    if (area->end == 0) {
        put_msg(msg_no("log_infono"));
        return;
    }
    int32_t from = area_last(area), to = area_first(area);
    if (range_arg(area, arg, from, to) != 0)
        return;
    std::array<char, 512> answer{};
    if (term_gets("ID  :", answer) != 0)
        return;
    const int serial = input_user(answer.data(), "ID  :");
    if (serial == 0)
        return;
    TASK& t = *cur_task;
    // A hidden user's sessions are found only by a sysop: anyone else would
    // learn from the times what the hidden mark keeps from them.
    const bool see_hidden = is_sysop() != 0;
    t.page_count = 1;
    long found = 0;
    const long step = from <= to ? 1 : -1;
    for (long n = from;; n += step) {
        LOG r{};
        // Records that do not match print nothing, so a stop by the caller is looked for on each
        // turn and not left to log_print.
        if (log_get(n, &r) != 0 || t.break_flag)
            break;
        if (r.user_serial == serial && (!r.hidden || see_hidden)) {
            if (log_print(r, 0) != 0)
                break;
            ++found;
        }
        if (n == to)
            break;
    }
    t.page_count = 0;
    term_printf("%ld found\n", found);
}

int log_info(BDATA* area)
{
    // A nonzero result from sys_welcome ends the welcome here; the journal's own range line is
    // shown only on 0.
    if (sys_welcome(area) != 0)
        return 0;
    if (area->end == 0)
        put_msg(msg_no("log_infono"));
    else
        term_printf(message_text(msg_no("log_info")), static_cast<long>(area->start),
                    static_cast<long>(area->end));
    return 0;
}

void log_help(BDATA* area)
{
    if (sys_policy(area) == 0)
        put_help(msg_no("log_help"), is_sysop() != 0);
}

// The result 1 passes through cmd_add to the command loop, which answers it with msg_typeoff.
int log_nop(BDATA*, const char*)
{
    return 1;
}

int log_command(const char* arg)
{
    // The right is checked here because log_list does not check it.
    if (the_journal != nullptr && area_can_read(the_journal)) {
        log_list(the_journal, arg);
        return 0;
    }
    put_msg(msg_no("denied"));
    return 1;
}

} // namespace kavo
