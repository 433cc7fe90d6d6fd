// The errors system area: new reports since the sysop's mark, the whole
// list, and the mark of the newest report kept in BDATA.last_write.
#include "areas/tree/errors_area.h"

#include "areas/tree/access.h"
#include "areas/tree/system_areas.h"
#include "core/base/console_output.h"
#include "core/base/task.h"
#include "core/base/time_format.h"
#include "core/files/error.h"
#include "core/files/file_access.h"
#include "core/term/message_text.h"
#include "core/term/term_output.h"
#include "core/text/fixed_str.h"
#include "platform/file_io.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace kavo {

namespace {

// Gives the sysop the error log in two ways, only what is newer than a personal mark or the whole
// file. errors_init fills the slots and takes last_write from the newest time in the log, and
// errors_mark moves it on later. errors_read compares last_write with the caller's sys_marks entry
// and advances that entry as lines go out, while errors_list types the file and leaves the mark
// alone. Until errors_init has stored the record, errors_mark does nothing.
constexpr int help_errors = 87;

// The errors area's record, for the error module's mark.
std::atomic<BDATA*> errors_record{nullptr};

// Calls fn(line) for every line of text (no line end, a CR before the LF
// dropped); fn returns false to stop.
template <class F>
void each_line(std::string_view text, F fn)
{
    // "a\r\nb\n" gives "a" and "b": the final LF adds no empty line, but an empty line in the
    // middle is passed on as empty text.
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? text.size() : nl + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!fn(line))
            return;
    }
}

// The leading "yyyy/mm/dd hh:mm:ss" of a report line, 0 when it has none.
uint32_t line_time(std::string_view line)
{
    // The length test comes first because the indexes up to 16 and the substr below rely on it.
    if (line.size() < 19 || line[4] != '/' || line[7] != '/' || line[10] != ' ' || line[13] != ':' ||
        line[16] != ':')
        return 0;
    return parse_datetime(line.substr(0, 19));
}

} // namespace

void errors_mark(uint32_t when)
{
    BDATA* a = errors_record.load();
    // last_write is a plain field, so this store and the load in errors_read both use atomic_ref;
    // plain access on either side would be a data race between threads.
    if (a != nullptr)
        std::atomic_ref<uint32_t>(a->last_write).store(when);
}

uint32_t errors_newest(std::string_view text)
{
    uint32_t newest = 0;
    each_line(text, [&](std::string_view line) {
        const uint32_t t = line_time(line);
        if (t > newest)
            newest = t;
        return true;
    });
    return newest;
}

int errors_welcome(BDATA* a)
{
    return sys_welcome(a);
}

void errors_policy(BDATA* a)
{
    if (sys_policy(a) == 0)
        put_help(help_errors, access_is_sysop());
}

int errors_read(BDATA* a, const char*)
{
    if (cur_task == nullptr)
        return 1;
    USER& u = cur_task->user;
    uint32_t mark = static_cast<uint32_t>(u.sys_marks[SYS_ERRORS]);
    const uint32_t newest = std::atomic_ref<uint32_t>(a->last_write).load();
    // When nothing is newer than the mark, the call ends here without opening the file.
    if (newest <= mark)
        return 0;
    std::FILE* fp = fopen_retry(errors_area_file, "rb");
    if (fp == nullptr)
        return 1;
    std::string text;
    {
        FileCloser closer{fp};
        text = read_all(fp);
    }
    cur_task->page_count = 1;
    int stopped = 0;
    each_line(text, [&](std::string_view line) {
        const uint32_t t = line_time(line);
        if (t <= mark)
            return true;
        if (term_puts(line) != 0 || term_puts("\n") != 0) {
            stopped = 1;
            return false;
        }
        // The mark moves only after the line and its LF went out, so a reading stopped halfway
        // starts again at the line that was cut.
        mark = t;
        u.sys_marks[SYS_ERRORS] = static_cast<int32_t>(t);
        return true;
    });
    cur_task->page_count = 0;
    return stopped;
}

void errors_list(BDATA*, const char*)
{
    if (cur_task == nullptr)
        return;
    TASK& t = *cur_task;
    const int fd = open_retry(errors_area_file, O_RDONLY);
    if (fd < 0)
        return;
    t.fd3 = fd; // an error report on the way closes it
    t.page_count = 1;
    fd_type(fd, INT64_MAX, 0);
    t.page_count = 0;
    // Closed here only while fd3 still holds it; closing it a second time could hit a number
    // already reused for another file.
    if (t.fd3 == fd) {
        close_fd(fd);
        t.fd3 = -1;
    }
}

int errors_add(BDATA*, const char*)
{
    return 1;
}

void errors_init(BDATA* a)
{
    con_putc('.');
    a->welcome = errors_welcome;
    a->policy = errors_policy;
    a->read = errors_read;
    a->write = area_typeoff_write;
    a->list = errors_list;
    a->search = area_typeoff_search;
    a->del = area_typeoff_del;
    a->add = errors_add;

    field_set(a->directory, errors_area_dir);
    rename_ext(errors_area_dir, "err*.*", ".txt");

    // "a+" creates a missing log and keeps an existing one, and the rewind is needed because the
    // first read position in this mode is up to the C library.
    std::FILE* fp = fopen_retry(errors_area_file, "a+");
    if (fp == nullptr)
        fatal_error(ERR_CREATE_OPEN, errors_area_file);
    std::string text;
    {
        FileCloser closer{fp};
        std::rewind(fp);
        text = read_all(fp);
    }
    a->last_write = errors_newest(text);
    // Published last, so an errors_mark arriving earlier cannot have its time overwritten by the
    // assignment above.
    errors_record.store(a);
}

} // namespace kavo
