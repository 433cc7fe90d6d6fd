// The slot tables of the message area kinds and their record files.
#include "messages/frame/area_kind.h"

#include "core/base/console_output.h"
#include "core/base/task.h"
#include "core/files/error.h"
#include "core/files/file_access.h"
#include "core/files/locks.h"
#include "core/files/paths.h"
#include "core/term/message_text.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"

#include <algorithm>
#include <vector>

namespace kavo {

void area_set_slots(BDATA& a, const AreaSlots& s)
{
    // A slot added to AreaSlots needs its line here too, or records keep whatever they held.
    a.welcome = s.welcome;
    a.policy = s.policy;
    a.read = s.read;
    a.write = s.write;
    a.list = s.list;
    a.search = s.search;
    a.del = s.del;
    a.add = s.add;
    a.save = s.save;
    a.www = s.www;
    a.labels = s.labels;
}

namespace {

// Every record of the table: the first n as the file held them, the rest
// cleared; each gets the fields the load forces and its slots.
void set_up_records(const AreaRecords& k, int n)
{
    for (std::size_t i = 0; i < k.table.size(); ++i) {
        BDATA& a = k.table[i];
        // Only records read from the file have texts to rename; those past n are cleared, and with
        // n at 0 or below that is the whole table.
        if (static_cast<int>(i) < n)
            rename_ext(field_view(a.directory), "*.msg", ".txt");
        else
            area_clear(a);
        // Set after the clearing, which would otherwise come on top of them. The third record gets
        // index 2 and serial 3; area_record_save places it by the index, area_file_name names its
        // files by the serial.
        a.index = static_cast<int16_t>(i);
        a.serial = static_cast<int16_t>(i + 1);
        a.kind = k.kind;
        k.set_slots(&a);
    }
}

void reconcile_records(const AreaRecords& k, int n)
{
    for (std::size_t i = 0; static_cast<int>(i) < n; ++i) {
        BDATA& a = k.table[i];
        con_putc('.');
        if (a.empty != 0)
            continue;
        if (k.reconcile(&a, area_record_label(k, a)))
            k.save(&a); // the record file agrees with the files again
        if (k.check != nullptr)
            k.check(&a);
    }
}

} // namespace

int area_records_load(const AreaRecords& k)
{
    const std::string path(data_path(k.file));
    // Keeps the slash at the end of the directory. A path without one gives npos, which plus one
    // wraps to 0 and yields an empty directory.
    remove_rewrite_leftovers(path.substr(0, path.rfind('/') + 1), k.file);
    // The cap keeps the loops over n inside the table.
    const int n = std::min(area_file_read_checked(path, k.table, true), static_cast<int>(k.table.size()));
    // Must precede the reconcile, whose label and save rely on the index set here.
    set_up_records(k, n);
    reconcile_records(k, n);
    return n;
}

int area_record_save(const AreaRecords& k, const BDATA& a)
{
    // Held until the return, so the copy of the table and the write belong together.
    MemLock hold = lock_mem();
    const std::string path(data_path(k.file));
    std::vector<BDATA> table(k.table.begin(), k.table.end());
    // Replaces the record in the copy only. The table in memory is not changed, so a caller saving
    // a working copy must store it there itself.
    table[static_cast<std::size_t>(a.index)] = a;
    const int rc = area_file_write(path, table, a.index);
    if (rc != 0)
        error_report(rc, path);
    return rc;
}

std::string area_record_label(const AreaRecords& k, const BDATA& a)
{
    return str_format("%s: %s %d ('%s')", data_path(k.file), k.noun, a.index + 1, field_view(a.name));
}

void area_widen_range(BDATA& a, int32_t n)
{
    // Tested first because start means nothing while end is 0. From 5 to 9, number 3 gives 3 to 9,
    // 12 gives 5 to 12, and 7 changes nothing.
    if (a.end == 0) {
        a.start = n;
        a.end = n;
    } else if (n < a.start) {
        a.start = n;
    } else if (n > a.end) {
        a.end = n;
    }
}

std::string area_file_name(const BDATA& a, const char* pattern)
{
    return std::string(make_path(field_view(a.directory), str_format(pattern, a.serial)));
}

int area_welcome_file(const BDATA& a, const char* pattern)
{
    if (cur_task == nullptr || cur_task->read_mode != 0)
        return 0;
    return show_msgfile(area_file_name(a, pattern), true);
}

} // namespace kavo
