// The command log: the session's own log in its work file, the monthly log
// in cmdlogdir that sessions, host starts and stops and failed logins are
// appended to, and the raw line logs.
#include "core/files/cmdlog.h"

#include "core/base/config.h"
#include "core/base/options.h"
#include "core/base/task.h"
#include "core/base/time_format.h"
#include "core/files/error.h"
#include "core/files/file_access.h"
#include "core/files/paths.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "core/text/sjis.h"
#include "platform/file_io.h"
#include "platform/file_share.h"

#include <array>
#include <cstdio>
#include <string>

namespace kavo {

namespace {

// Gathers each session's events in a small log file of its own and copies that file into a shared
// monthly log at logout. cmdlog_login empties and heads the session file, cmdlog_event appends
// lines picked from a table, and cmdlog_logout adds the closing line and does the copy, so they
// belong in that order. Host starts and stops and failed logins skip the session file. Each writer
// opens its file, appends and closes it again, so no log stays open between calls. Raw traffic
// takes a separate path through append_raw.
struct EventFormat {
    const char* format;
    int bit; // loglevel bit that must be set; 0 always written
    int texts; // how many of the two texts the format takes
};

// Indexed by the CmdEvent value, so the rows must stay in the enum's order: CMD_SHELL is 14 and
// takes the fifteenth row. A new event needs a row here, its enum value and a larger array size.
constexpr std::array<EventFormat, 29> events{{
    {" +write message:%s/%s\n", 0x40, 2},
    {" +write page   :%s/%s\n", 0x40, 2},
    {" +make note    :%s/%s\n", 0x20, 2},
    {" +upload file  :%s/%s\n", 0x10, 2},
    {" -del message  :%s/%s\n", 0x40, 2},
    {" -del page     :%s/%s\n", 0x40, 2},
    {" -del note     :%s/%s\n", 0x20, 2},
    {" -del file     :%s/%s\n", 0x10, 2},
    {"  download file:%s/%s\n", 0x10, 2},
    {"  send mail    :%s\n", 0x02, 1},
    {"  edit file    :%s\n", 0x01, 1},
    {"  play game    :%s\n", 0x08, 1},
    {" +write topic\n", 0x01, 0},
    {" +edit profile\n", 0x01, 0},
    {" !shell        :%s\n", 0, 1},
    {" !reset        :%s\n", 0, 1},
    {" !modify user  :%s\n", 0, 1},
    {" !return user\n", 0, 0},
    {" !modify board :%s\n", 0, 1},
    {" !modify pool  :%s\n", 0, 1},
    {" !modify system:%s\n", 0, 1},
    {" !modify game  :%s\n", 0, 1},
    {"  command      :%s\n", 0x80, 1},
    {"  call user    :%s (%s)\n", 0x04, 2},
    {"  called by    :%s (%s)\n", 0x04, 2},
    {"  replied to   :%s (%s)\n", 0x04, 2},
    {"  answer to    :%s (%s)\n", 0x04, 2},
    {"  signup       :%s (%s)\n", 0x01, 2},
    {" *login time   :%s\n\n", 0, 1},
}};

constexpr int failed_id_columns = 40;

bool cmdlog_on() { return !sys_def.cmdlogdir.empty(); }

// dir and name joined with '/' (none after an empty dir or one that already
// ends with a separator).
std::string join_path(std::string_view dir, std::string_view name)
{
    std::string path(dir);
    // A trailing backslash becomes a slash first, so the next test does not add a second one:
    // "logs\" and "a.txt" give "logs/a.txt".
    if (!path.empty() && path.back() == '\\')
        path.back() = '/';
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += name;
    return path;
}

std::string session_log() { return std::string(field_view(cur_task->cmdfile)); }

// A stream that closes itself.
class Stream {
public:
    explicit Stream(std::FILE* fp) : fp_(fp) {}
    ~Stream() { close(); }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    explicit operator bool() const { return fp_ != nullptr; }
    std::FILE* get() const { return fp_; }
    // True only means the stream took the bytes; they may still sit in its buffer, so a caller
    // that must know the outcome also checks close(). The stream must be open.
    bool write(std::string_view s) { return std::fwrite(s.data(), 1, s.size(), fp_) == s.size(); }
    // Closes and tells whether everything reached the file.
    bool close()
    {
        // Already closed counts as success, which lets the destructor run after an explicit
        // close().
        if (fp_ == nullptr)
            return true;
        // ferror stays set after an earlier failed write, so that failure shows here even when the
        // flush itself succeeds.
        const bool ok = std::fflush(fp_) == 0 && std::ferror(fp_) == 0;
        close_file(fp_);
        fp_ = nullptr;
        return ok;
    }

private:
    std::FILE* fp_;
};

// The "from" part of a line: the peer's address on telnet and web lines.
bool networked() { return cur_task->kind == LINE_NET || cur_task->kind == LINE_WWW; }

// The number of arguments passed has to match the conversions in the format, so texts picks the
// call and surplus texts are dropped.
std::string event_line(const EventFormat& ev, std::string_view a, std::string_view b)
{
    switch (ev.texts) {
    case 0: return str_format(ev.format);
    case 1: return str_format(ev.format, a);
    default: return str_format(ev.format, a, b);
    }
}

void append_raw(std::string_view text)
{
    const std::string dir = tty_log_dir();
    // This test comes first because the path below needs the line number from cur_task.
    if (dir.empty() || cur_task == nullptr)
        return;
    const std::string path = join_path(dir, str_format("tty%02d.log", cur_task->line_no));
    const ShareOpen so = share_open(path, O_WRONLY | O_CREAT | O_APPEND, 0600, true);
    if (so.fd < 0)
        return;
    std::FILE* fp = fd_stream(so.fd, "ab");
    if (fp == nullptr)
        return;
    Stream out(fp);
    out.write(text);
}

} // namespace

// The name is worked out on each call, so a session that runs past the end of a month is copied
// whole into the new month's log. July of a year ending in 03 gives "cmd0307.txt".
std::string cmdlog_path()
{
    return join_path(sys_def.cmdlogdir, str_format("cmd%02d%02d.txt", this_year2(), this_month()));
}

void cmdlog_boot(int reason, std::string_view text)
{
    if (!cmdlog_on())
        return;
    std::string_view why;
    switch (reason) {
    case BOOT_START: why = "boot"; break;
    case BOOT_KEYBOARD: why = "terminated by keyboard"; break;
    case BOOT_REMOTE: why = "shutdown by remote"; break;
    // The text argument is used for this reason only; the other cases ignore it.
    case BOOT_TEXT: why = text; break;
    case BOOT_UUCP: why = "exit for uucp"; break;
    default: why = "???"; break;
    }
    const std::string line = str_format("== KAVO-BBS %s on %s ==\n\n", why, time_format(start_time, 2));
    Stream out(fopen_retry(cmdlog_path(), "a"));
    if (out)
        out.write(line);
}

void cmdlog_login(const USER& u)
{
    if (!cmdlog_on() || cur_task == nullptr)
        return;
    const std::string path = session_log();
    // Mode "w" drops whatever an earlier session left in the file, which would otherwise be copied
    // to the monthly log again.
    Stream out(fopen_retry(path, "w"));
    if (!out) {
        error_report(ERR_CREATE_OPEN, path);
        return;
    }
    const std::string from = networked() ? str_format("from %s ", cur_task->peer_ip) : std::string();
    const uint32_t session_no = cur_task->log.log_no;
    const std::string line =
        str_format("-- %s #%ld %s %s(%s) %s--\n", cur_task->tty, session_no,
                   time_format(cur_task->connect_time, 2), u.id, u.handle, from);
    // A failed write skips the explicit close(), and the destructor closes the stream instead.
    if (!out.write(line) || !out.close())
        error_report(ERR_WRITE, path);
}

void cmdlog_event(int type, std::string_view a, std::string_view b)
{
    // The range check must come before the table is indexed, as type is a plain int.
    if (!cmdlog_on() || cur_task == nullptr || type < 0 || type >= static_cast<int>(events.size()))
        return;
    const EventFormat& ev = events[static_cast<std::size_t>(type)];
    // With loglevel 0x41, CMD_WRITE_MESSAGE (0x40) is logged and CMD_UPLOAD (0x10) is dropped,
    // while CMD_SHELL has bit 0 and passes under any mask.
    if (ev.bit != 0 && (sys_def.loglevel & ev.bit) == 0)
        return;
    const std::string path = session_log();
    const std::string line = event_line(ev, a, b);
    Stream out(fopen_retry(path, "a"));
    if (!out)
        return;
    if (!out.write(line) || !out.close())
        error_report(ERR_WRITE, path);
}

void cmdlog_logout()
{
    if (!cmdlog_on() || cur_task == nullptr)
        return;
    const std::string path = session_log();
    {
        // Appending the time line would create a missing log, so its existence is tested first.
        // The inner block closes the probe before cmdlog_event opens the same file.
        Stream probe(fopen_read(path));
        if (!probe)
            return;
    }
    const std::string session_time(elapsed_format(now() - cur_task->connect_time, 3));
    // Must precede the copy below, or the session time would be missing from the monthly log. Its
    // format ends in an empty line, which separates sessions there.
    cmdlog_event(CMD_LOGIN_TIME, session_time);

    Stream in(fopen_read(path));
    if (!in)
        return;
    Stream out(fopen_retry(cmdlog_path(), "ab"));
    if (!out)
        return;
    std::array<char, 4096> chunk{};
    std::size_t n = 0;
    // Copies in blocks: a log of 5000 bytes takes one of 4096 and one of 904, then a read of 0
    // ends the loop.
    while ((n = std::fread(chunk.data(), 1, chunk.size(), in.get())) > 0) {
        if (!out.write(std::string_view(chunk.data(), n)))
            break;
    }
}

void cmdlog_login_failed(std::string_view id)
{
    if (cur_task == nullptr)
        return;
    std::string from;
    if (networked())
        from = std::string(field_view(cur_task->peer_ip));
    else if (cur_task->kind == LINE_CONSOLE)
        from = "console";
    else
        from = std::string(field_view(cur_task->tty));
    cmdlog_login_failed_from(id, from, cur_task->connect_time);
}

void cmdlog_login_failed_from(std::string_view id, std::string_view from, uint32_t when)
{
    if (!cmdlog_on())
        return;
    const std::string path = cmdlog_path();
    Stream out(fopen_retry(path, "a"));
    if (!out) {
        error_report(ERR_CREATE_OPEN, path);
        return;
    }
    // The limit counts display columns, not bytes, so the byte length to keep is worked out first.
    const std::string_view cut = id.substr(0, sjis_width_fit(id, failed_id_columns));
    const std::string line = str_format("! %s login failed: %s from %s\n", time_format(when, 2), cut, from);
    if (!out.write(line) || !out.close())
        error_report(ERR_WRITE, path);
}

void tty_log(std::string_view text)
{
    append_raw(text);
}

void tty_log_masked(std::string_view text, std::string_view secret)
{
    // An empty secret would be found at every position without moving pos forward, and the loop
    // below would not end.
    if (secret.empty()) {
        append_raw(text);
        return;
    }
    std::string shown;
    std::size_t pos = 0;
    // Copies the text between hits and puts eight asterisks for each hit, whatever the secret's
    // length. With secret "abc", "PASS abc!" becomes "PASS ********!"; the rest after the last hit
    // is added below.
    for (std::size_t hit = text.find(secret); hit != std::string_view::npos; hit = text.find(secret, pos)) {
        shown.append(text.substr(pos, hit - pos));
        shown += "********";
        pos = hit + secret.size();
    }
    shown.append(text.substr(pos));
    append_raw(shown);
}

std::string tty_log_dir()
{
    // Three states: no value means logging is off, an empty value selects temp_dir, and anything
    // else is the directory itself.
    if (!ttylogdir.has_value())
        return {};
    return ttylogdir->empty() ? temp_dir : *ttylogdir;
}

} // namespace kavo
