// Mailbox files: paths, index records, counters, listing, the compaction
// plan and its journal, and cut boxes set aside.
#include "network/mail/mailbox.h"

#include "areas/tree/access.h"
#include "areas/tree/area_tree.h"
#include "areas/tree/system_areas.h"
#include "areas/users/user_file.h"
#include "core/base/task.h"
#include "core/base/time_format.h"
#include "core/files/error.h"
#include "core/files/file_access.h"
#include "core/files/locks.h"
#include "core/files/paths.h"
#include "core/term/term_output.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "network/mail/mail_files.h"
#include "network/mail/mail_frame.h"
#include "network/mail/mail_lock.h"
#include "platform/dir_list.h"

#include <algorithm>

namespace kavo {

namespace {

constexpr int subject_columns = 44;

std::string_view subject_text(const INDEX& rec, std::string& buf)
{
    const std::string_view title = field_view(rec.title);
    if (rec.kind_u8 == 0) // not a file mail
        return title;
    // A file mail: the file name, then the comment after the run of NULs.
    std::size_t i = title.size();
    while (i < sizeof(rec.title) && rec.title[i] == '\0')
        ++i;
    const std::string_view comment =
        i < sizeof(rec.title) ? field_view(rec.title + i, sizeof(rec.title) - i) : std::string_view{};
    buf = std::string(title) + " " + std::string(comment);
    return buf;
}

void put_record(std::string& img, const INDEX& r, int slot)
{
    const IndexBytes b = index_encode(r);
    std::copy(b.begin(), b.end(), img.begin() + slot * static_cast<std::ptrdiff_t>(index_record_size));
}

void put_counter(std::string& out, int32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF));
}

int32_t get_counter(std::string_view in, std::size_t at)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(static_cast<unsigned char>(in[at + static_cast<std::size_t>(i)])) << (8 * i);
    return static_cast<int32_t>(v);
}

constexpr std::size_t journal_head = 16;

} // namespace

std::string mail_fit_image(const std::string& old, const std::vector<INDEX>& recs, const FitPlan& plan)
{
    std::string img = index_empty_image(mail_layout);
    auto put = [&](const INDEX& r, int slot) { put_record(img, r, slot); };
    for (std::size_t i = static_cast<std::size_t>(plan.expired); i < plan.kept.size(); ++i) {
        INDEX r = recs[static_cast<std::size_t>(plan.kept[i] - 1)];
        const int32_t n = static_cast<int32_t>(i) - plan.expired + 1;
        const std::string_view text(old.data() + r.text_offset, static_cast<std::size_t>(r.text_length));
        r.text_offset = static_cast<int32_t>(img.size());
        r.number = n;
        r.mail_no() = static_cast<int16_t>(n);
        img.append(text);
        put(r, n - 1);
    }
    return img;
}

std::string mail_fit_journal_path(int serial)
{
    return mail_path(str_format("mail%04d.fit", serial));
}

std::string mail_fit_journal(int32_t last, int32_t read, std::string_view img)
{
    std::string journal;
    for (int32_t v : {int32_t{1}, last, last + 1, read})
        put_counter(journal, v);
    journal.append(img, 0, img.empty() ? 0 : static_cast<std::size_t>(index_table_end));
    return journal;
}

bool mail_fit_counters(int serial, std::string_view journal)
{
    const int32_t first = get_counter(journal, 0), last = get_counter(journal, 4), next = get_counter(journal, 8),
                  read = get_counter(journal, 12);
    return user_update(serial, [&](USER& x) {
               x.mail_first = first;
               x.mail_last = last;
               x.mail_next = next;
               x.mail_read = read;
           }) == 0;
}

BDATA& mail_area()
{
    return sysareas[SYS_MBOX];
}

std::string mail_path(std::string_view name)
{
    return std::string(make_path(field_view(mail_area().directory), name));
}

std::string mail_idxpath(int serial)
{
    return mail_path(str_format("mail%04d.idx", serial));
}

std::string mail_splpath(int serial)
{
    return mail_path(str_format("mail%04d.spl", serial));
}

std::string mail_tmppath()
{
    return mail_path(str_format("tmail%02d", cur_task->line_no));
}

namespace {

int getindex(int serial, int32_t n, INDEX& out, IndexReads* reads)
{
    if (n < 1 || n > mail_slots)
        return 1;
    const std::string path = mail_idxpath(serial);
    if ((reads != nullptr ? reads->read_file(path, n - 1, out) : index_file_read(path, n - 1, out)) != 0)
        return 1;
    out.number = n;
    out.mail_no() = static_cast<int16_t>(n);
    index_terminate_strings(out);
    return 0;
}

} // namespace

bool mail_holds_text(int serial, std::string_view text)
{
    if (text.empty())
        return false;
    const std::string box = mail_idxpath(serial);
    if (mail_file_exists(box)) {
        IndexReads reads;
        for (int slot = 0; slot < mail_slots; ++slot) {
            INDEX rec;
            if (reads.read_file(box, slot, rec) != 0)
                break;
            std::string t;
            if (!index_slot_unused(rec) && rec.origin_host < 0 &&
                index_file_read_text(box, mail_layout, rec, t) == 0 && t.ends_with(text))
                return true;
        }
    }
    std::string spool;
    if (!mail_file_exists(mail_splpath(serial)) || !mail_read_file(mail_splpath(serial), spool))
        return false;
    MailFrame frame;
    std::string why;
    for (std::size_t pos = 0; mail_frame_read(spool, pos, frame, why) == FrameRead::ok; pos = frame.end)
        if (frame.rec.origin_host < 0 && frame.text.ends_with(text))
            return true;
    return false;
}

int mail_getindex(int serial, int32_t n, INDEX& out)
{
    return getindex(serial, n, out, nullptr);
}

int mail_getindex(int serial, int32_t n, INDEX& out, IndexReads& reads)
{
    return getindex(serial, n, out, &reads);
}

int mail_putindex(int serial, const INDEX& rec)
{
    const int n = rec.kind16;
    if (n < 1 || n > mail_slots)
        return 1;
    MemLock hold = lock_mem(); // taken before the box lock, as everywhere
    BoxLock box = lock_box(serial);
    return index_file_write(mail_idxpath(serial), mail_layout, rec, n - 1);
}

int mail_initbox(int serial)
{
    // Made whole under its name, never over a box that is there.
    return index_file_create_new(mail_idxpath(serial), mail_layout);
}

int mail_exists()
{
    USER& u = cur_task->user;
    mail_reconcile(u.serial);
    if (mail_file_exists(mail_idxpath(u.serial)) && u.mail_last != 0)
        return 1;
    mail_put_msg("mail_infono");
    u.mail_last = 0;
    return 0;
}

int32_t mail_first()
{
    return access_is_sysop() ? 1 : cur_task->user.mail_first;
}

int32_t mail_last()
{
    const USER& u = cur_task->user;
    return access_is_sysop() ? u.mail_next - 1 : u.mail_last;
}

int mail_listline(const INDEX& rec, bool unread)
{
    if (rec.deleted == 1 && !access_is_sysop())
        return 0;
    std::string from(field_view(rec.author_id));
    if (rec.origin_host > 0)
        from += "@";
    std::string buf;
    const std::string_view subject = subject_text(rec, buf);
    const std::string_view cut = subject.substr(0, sjis_fit(subject, subject_columns));
    return term_printf("%c%2d%c%s %-11s%s\n", unread ? '>' : ' ', static_cast<int>(rec.number),
                       rec.deleted == 1 ? '*' : ' ', time_format(rec.time, 3), from, cut) != 0;
}

void mail_list(int32_t from, int32_t to)
{
    TASK& t = *cur_task;
    t.page_count = 1;
    const int step = from >= to ? -1 : 1;
    for (int32_t n = from;; n += step) {
        INDEX rec;
        if (mail_getindex(t.user.serial, n, rec) != 0)
            break;
        if (mail_listline(rec, n > t.user.mail_read) != 0)
            break;
        if (n == to)
            break;
    }
    t.page_count = 0;
}

FitPlan fit_plan(std::span<const INDEX> recs, int32_t mail_read, int keep)
{
    FitPlan p;
    int read_count = 0; // undeleted mails the caller has read: only these may expire
    for (const INDEX& r : recs)
        if (r.deleted != 1 && r.number <= mail_read)
            ++read_count;
    for (const INDEX& r : recs) {
        if (r.deleted == 1)
            continue;
        if (static_cast<int>(p.kept.size()) >= keep && p.expired < read_count)
            ++p.expired;
        p.kept.push_back(r.number);
    }
    const int32_t last = static_cast<int32_t>(p.kept.size()) - p.expired;
    p.new_read = std::clamp<int32_t>(read_count - p.expired, 0, last);
    return p;
}

void mail_fit_recover(int serial)
{
    // A journal is made and removed under the data lock: without one there
    // is nothing to do, and a caller without the lock learns nothing more
    // by waiting for it.
    const std::string jpath = mail_fit_journal_path(serial);
    if (!mail_file_exists(jpath))
        return;
    MemLock hold = lock_mem();
    std::string j;
    if (!mail_file_exists(jpath) || !mail_read_file(jpath, j))
        return;
    if (j.size() != journal_head && j.size() != journal_head + static_cast<std::size_t>(index_table_end)) {
        error_notice(ERR_FILE_DATA, jpath + " damaged compaction journal: removed, the box and its counters stay");
        mail_remove_file(jpath);
        return;
    }
    const std::string box = mail_idxpath(serial);
    std::string table;
    bool in_place = false;
    if (j.size() == journal_head) {
        in_place = !mail_file_exists(box); // the compaction removed an empty box
    } else if (mail_read_file(box, table) && table.size() >= static_cast<std::size_t>(index_table_end)) {
        in_place = std::string_view(table).substr(0, static_cast<std::size_t>(index_table_end)) ==
                   std::string_view(j).substr(journal_head);
    }
    if (in_place && !mail_fit_counters(serial, j)) {
        error_notice(ERR_WRITE, jpath + " compaction cut short: the counters cannot follow the new box yet");
        return; // tried again at the next use
    }
    mail_remove_file(jpath);
    if (in_place)
        error_notice(ERR_NOTICE, str_format("%s compaction cut short, finished: the counters follow the new box "
                                            "(last %d, read %d)",
                                            jpath, get_counter(j, 4), get_counter(j, 12)));
    else
        error_notice(ERR_NOTICE, jpath + " compaction cut short before the new box went in place, undone: the "
                                         "box and its counters stay as they were");
}

namespace {

// The number of the highest mail present in the box; 0 when there is none
// (or no box, or a box too short to hold its record table). Only the
// record table is read.
int32_t highest_present(int serial)
{
    IndexFileScan scan;
    index_file_scan(mail_idxpath(serial), mail_layout, scan);
    if (!scan.table_whole)
        return 0;
    for (int32_t n = mail_slots; n >= 1; --n)
        if (scan.recs[static_cast<std::size_t>(n - 1)].deleted != 1)
            return n;
    return 0;
}

// Whether the counters stop below mail `high`.
bool counters_lag(int serial, int32_t high)
{
    USER u{};
    return high != 0 && mail_user_get(serial, u) == 0 && (high > u.mail_last || high >= u.mail_next);
}

} // namespace

void mail_reconcile(int serial)
{
    // Nearly every call finds nothing to raise, and a look without the data
    // lock tells so: a delivery writes its record and its counters in one
    // critical section and a compaction replaces the box whole, so the box
    // and the counters read apart show a lag only where the locked look
    // below would find one too, or where it checks again.
    if (!mail_file_exists(mail_fit_journal_path(serial)) && !counters_lag(serial, highest_present(serial)))
        return;
    MemLock hold = lock_mem();
    mail_fit_recover(serial);
    const int32_t high = highest_present(serial);
    if (!counters_lag(serial, high))
        return;
    if (user_update(serial, [high](USER& x) {
            x.mail_last = std::max(int32_t{x.mail_last}, high);
            x.mail_next = std::max(int32_t{x.mail_next}, high + 1);
        }) == 0)
        error_notice(ERR_NOTICE, str_format("%s holds mail up to %d: its user's counters raised to it",
                                            mail_idxpath(serial), high));
}

namespace {

// A box too short to hold its record table (emptied or cut) can take no
// mail and give none: it goes aside as mail%04d.cut (a free name: .cut1,
// .cut2 ... when taken) with a notice, and its user's counters start again,
// so mail reaches the user again.
void set_aside(int serial)
{
    const std::string box = mail_idxpath(serial);
    for (int i = 0; i < 100; ++i) {
        const std::string aside = mail_path(str_format(i == 0 ? "mail%04d.cut" : "mail%04d.cut%d", serial, i));
        if (mail_file_exists(aside))
            continue;
        if (!rename_noreplace(box, aside))
            break;
        error_notice(ERR_FILE_SIZE, str_format("%s cut inside its record table: set aside as %s, the box starts "
                                               "again empty",
                                               box, aside));
        // (A user that is gone has no counters to start again.)
        user_update(serial, [](USER& u) {
            u.mail_first = 1;
            u.mail_last = 0;
            u.mail_next = 1;
            u.mail_read = 0;
        });
        return;
    }
    error_report(ERR_FILE_SIZE, box + " cut inside its record table and cannot be set aside");
}

} // namespace

bool mail_set_aside_if_cut(int serial)
{
    MemLock hold = lock_mem();
    const FileStamp box = file_stamp(mail_idxpath(serial));
    if (!box.is_regular || box.size >= index_table_end)
        return false;
    set_aside(serial);
    return !mail_file_exists(mail_idxpath(serial));
}

} // namespace kavo
