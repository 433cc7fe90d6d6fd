// Mailbox files, counters, listing, check, kill and the logout compaction.
#include "network/mail/mailbox.h"

#include "areas/tree/access.h"
#include "areas/tree/area_tree.h"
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
#include "core/term/message_text.h"
#include "core/term/questions.h"
#include "core/term/term_output.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "core/text/ranges.h"
#include "network/mail/mail_files.h"
#include "network/mail/mail_frame.h"
#include "network/mail/mail_journal.h"
#include "network/mail/mail_lock.h"
#include "network/mail/mail_reader.h"
#include "network/mail/mail_route.h"
#include "network/mail/mail_web.h"
#include "network/mail/mail_writer.h"
#include "platform/dir_list.h"
#include "platform/file_share.h"

#include <algorithm>

namespace kavo {

namespace {

constexpr IndexLayout box_layout{};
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

// Removes box serial's file under the data lock, after the journal's mark
// for it (mail_journal_forget). The removal goes to disk before the lock
// is let go, so a box made after it is never taken for this one after a
// crash.
void remove_box(int serial)
{
    const std::string path = mail_idxpath(serial);
    mail_remove_file(path);
    if (!dir_sync(dir_of(path)))
        error_report(ERR_WRITE, dir_of(path));
}

// Reads the box file and checks its records' texts lie in it. False after a
// report naming the file (error 9 or 10); the file is untouched.
bool load_box(int serial, int32_t last, std::string& file, std::vector<INDEX>& recs)
{
    const std::string path = mail_idxpath(serial);
    if (!mail_read_file(path, file)) {
        error_report(ERR_READ_OPEN, path);
        return false;
    }
    if (file.size() < static_cast<std::size_t>(index_table_end)) {
        error_report(ERR_FILE_SIZE, path + " short mailbox index");
        return false;
    }
    recs.clear();
    for (int32_t n = 1; n <= last; ++n) {
        INDEX r = index_decode(std::span<const uint8_t, index_record_size>(
            reinterpret_cast<const uint8_t*>(file.data()) + (n - 1) * index_record_size, index_record_size));
        r.number = n;
        r.mail_no() = static_cast<int16_t>(n);
        index_terminate_strings(r);
        const int64_t off = r.text_offset, len = r.text_length;
        if (r.deleted != 1 && (len < 0 || off < index_table_end || off + len > static_cast<int64_t>(file.size()))) {
            error_report(ERR_FILE_DATA, str_format("%s mail %d text past end of file", path, n));
            return false;
        }
        recs.push_back(r);
    }
    return true;
}

void put_record(std::string& img, const INDEX& r, int slot)
{
    const IndexBytes b = index_encode(r);
    std::copy(b.begin(), b.end(), img.begin() + slot * static_cast<std::ptrdiff_t>(index_record_size));
}

// An empty box: 100 deleted records, each numbered (number and mail_no) by
// its slot.
std::string empty_box()
{
    std::string img(static_cast<std::size_t>(index_table_end), '\0');
    for (int s = 0; s < mail_slots; ++s) {
        INDEX e;
        e.number = s + 1;
        e.mail_no() = static_cast<int16_t>(s + 1);
        e.deleted = 1;
        put_record(img, e, s);
    }
    return img;
}

// The compacted box image: 100 empty records, then the surviving texts.
std::string build_box(const std::string& old, const std::vector<INDEX>& recs, const FitPlan& plan)
{
    std::string img = empty_box();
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

// No mail expires or was deleted, and the texts fill the box after its
// record table with no byte between them that no record names: compacting
// would give the same box, up to the order of the texts. Bytes after the
// last text are most likely a delivery's text that its record names in a
// moment: rewriting the box would only make that delivery start again.
bool box_is_compact(std::string_view file, const std::vector<INDEX>& recs, const FitPlan& plan)
{
    if (plan.expired != 0 || plan.kept.size() != recs.size())
        return false;
    std::vector<std::pair<int64_t, int64_t>> texts;
    for (const INDEX& r : recs)
        texts.emplace_back(r.text_offset, r.text_length);
    std::sort(texts.begin(), texts.end());
    int64_t at = index_table_end;
    for (const auto& [off, len] : texts) {
        if (off != at)
            return false;
        at += len;
    }
    return at <= static_cast<int64_t>(file.size());
}

void save_expired(const std::vector<INDEX>& recs, const FitPlan& plan, const char* save_file)
{
    for (int i = 0; i < plan.expired; ++i)
        mail_show(recs[static_cast<std::size_t>(plan.kept[static_cast<std::size_t>(i)] - 1)], save_file, 1);
}

// The compaction journal mail%04d.fit: the new counters (first, last, next,
// read) and the new box's record table, written before the new box goes in
// place and removed once the counters follow it. After a crash between the
// two, the table tells whether the new box is the one on disk.
std::string fit_journal_path(int serial)
{
    return mail_path(str_format("mail%04d.fit", serial));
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

bool apply_counters(int serial, std::string_view j)
{
    const int32_t first = get_counter(j, 0), last = get_counter(j, 4), next = get_counter(j, 8),
                  read = get_counter(j, 12);
    return user_update(serial, [&](USER& x) {
               x.mail_first = first;
               x.mail_last = last;
               x.mail_next = next;
               x.mail_read = read;
           }) == 0;
}

} // namespace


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
    return index_file_write(mail_idxpath(serial), box_layout, rec, n - 1);
}

int mail_initbox(int serial)
{
    // Made whole under its name, never over a box that is there.
    const std::string path = mail_idxpath(serial);
    if (mail_file_exists(path) || create_new_file(path, empty_box()) || mail_file_exists(path))
        return 0;
    error_report(ERR_WRITE, path);
    return 1;
}

void mail_remove(int serial)
{
    MemLock hold = lock_mem();
    mail_journal_forget(serial); // a failure is reported; the user goes either way
    remove_box(serial);
    mail_remove_file(mail_splpath(serial));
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

void mail_listcb(BDATA*, const char* args)
{
    if (mail_exists() == 0)
        return;
    int32_t from = mail_last(), to = mail_first();
    if (parse_range(args ? args : "", from, to, mail_first(), mail_last(), cur_task->user.mail_read) != 0)
        return;
    mail_list(from, to);
}

int mail_check(const char* args)
{
    const int serial = input_user(args, message_text(mail_msg("user_request")).data());
    if (serial == 0)
        return 1;
    USER other{};
    if (mail_user_get(serial, other) != 0)
        return 1;
    term_printf(message_text(mail_msg("check")), field_view(other.id));
    if (!mail_file_exists(mail_idxpath(serial)))
        return 0;
    TASK& t = *cur_task;
    t.page_count = 1;
    for (int32_t n = other.mail_first; n >= 1 && n <= other.mail_last; ++n) {
        INDEX rec;
        if (mail_getindex(serial, n, rec) != 0)
            break;
        if (rec.deleted == 1 || rec.origin_host != 0 || rec.author != t.user.serial)
            continue;
        if (mail_listline(rec, n > other.mail_read) != 0)
            break;
    }
    t.page_count = 0;
    return 0;
}

int mail_killbox(BDATA* area, const char*)
{
    TASK& t = *cur_task;
    if (!area_can_write(area)) {
        mail_put_msg("denied");
        return 1;
    }
    if (ask_yes(str_format(message_text(mail_msg("mail_kill")), field_view(t.user.id))) != 1)
        return 1;
    // The check, the save, the reset and the removal hold the data lock, so
    // no delivery lands between them.
    MemLock hold = lock_mem();
    if (t.newmail_pending != 0) {
        mail_put_msg("newmail");
        return 1;
    }
    const int serial = t.user.serial;
    if (!mail_journal_forget(serial))
        return 1; // reported; the box stays
    if (t.user.save_file[0] != '\0' && t.user.level >= 9) {
        for (int32_t n = 1; n <= t.user.mail_last; ++n) {
            INDEX rec;
            if (mail_getindex(serial, n, rec) == 0 && rec.deleted != 1)
                mail_show(rec, t.user.save_file, 1);
        }
    }
    if (user_update(serial, [](USER& u) {
            u.mail_first = 1;
            u.mail_last = 0;
            u.mail_next = 1;
            u.mail_read = 0;
        }) != 0)
        return 1;
    remove_box(serial);
    mail_put_msg("delete");
    return 0;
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
    const std::string jpath = fit_journal_path(serial);
    if (!mail_file_exists(jpath))
        return;
    MemLock hold = lock_mem();
    std::string j;
    if (!mail_file_exists(jpath) || !mail_read_file(jpath, j))
        return;
    if (j.size() != journal_head && j.size() != journal_head + static_cast<std::size_t>(index_table_end)) {
        error_notice(ERR_FILE_DATA, jpath + " damaged compaction journal");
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
    if (in_place && !apply_counters(serial, j))
        return; // tried again at the next use
    mail_remove_file(jpath);
}

namespace {

// The number of the highest mail present in the box; 0 when there is none
// (or no box, or a box too short to hold its record table).
int32_t highest_present(int serial)
{
    std::string file;
    if (!mail_file_exists(mail_idxpath(serial)) || !mail_read_file(mail_idxpath(serial), file) ||
        file.size() < static_cast<std::size_t>(index_table_end))
        return 0;
    for (int32_t n = mail_slots; n >= 1; --n) {
        const INDEX r = index_decode(std::span<const uint8_t, index_record_size>(
            reinterpret_cast<const uint8_t*>(file.data()) + (n - 1) * index_record_size, index_record_size));
        if (r.deleted != 1)
            return n;
    }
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
    if (!mail_file_exists(fit_journal_path(serial)) && !counters_lag(serial, highest_present(serial)))
        return;
    MemLock hold = lock_mem();
    mail_fit_recover(serial);
    const int32_t high = highest_present(serial);
    if (!counters_lag(serial, high))
        return;
    user_update(serial, [high](USER& x) {
        x.mail_last = std::max(int32_t{x.mail_last}, high);
        x.mail_next = std::max(int32_t{x.mail_next}, high + 1);
    });
}

void fit_mail()
{
    TASK& t = *cur_task;
    const int serial = t.user.serial;
    const int keep = mail_area().auto_delete;
    if (keep == 0 || !mail_file_exists(mail_idxpath(serial))) {
        t.mail_dirty = 0;
        return;
    }
    MemLock hold = lock_mem();
    mail_spool_settle(serial); // a spooled mail the box holds leaves the spool before it is renumbered
    mail_reconcile(serial);
    USER u{};
    if (mail_user_get(serial, u) != 0)
        return;
    std::string old;
    std::vector<INDEX> recs;
    if (!load_box(serial, std::clamp<int32_t>(int32_t{u.mail_last}, 0, mail_slots), old, recs))
        return; // a damaged box stays as it is; nothing is dropped
    const FitPlan plan = fit_plan(recs, u.mail_read, keep);
    if (u.save_file[0] != '\0' && u.level >= 9)
        save_expired(recs, plan, u.save_file);
    const int32_t last = static_cast<int32_t>(plan.kept.size()) - plan.expired;
    if (box_is_compact(old, recs, plan) && u.mail_first == 1 && u.mail_last == last && u.mail_next == last + 1 &&
        u.mail_read == plan.new_read) {
        t.mail_dirty = 0; // nothing would move: the box and its counters stay as they are
        return;
    }
    const std::string path = mail_idxpath(serial);
    const std::string img = last == 0 ? std::string() : build_box(old, recs, plan);
    std::string journal;
    for (int32_t v : {int32_t{1}, last, last + 1, plan.new_read})
        put_counter(journal, v);
    journal.append(img, 0, img.empty() ? 0 : static_cast<std::size_t>(index_table_end));
    const std::string jpath = fit_journal_path(serial);
    if (!mail_write_file(jpath, journal)) {
        error_report(ERR_WRITE, jpath);
        return;
    }
    if (!mail_journal_forget(serial)) {
        mail_remove_file(jpath);
        return; // reported; the old box and its counters stay
    }
    if (last == 0) {
        remove_box(serial);
    } else if (!mail_write_file(path, img)) {
        mail_remove_file(jpath);
        error_report(ERR_WRITE, path);
        return; // the old box and its counters stay
    }
    // The counters change only once the new box is in place.
    if (apply_counters(serial, journal))
        mail_remove_file(jpath);
    t.mail_dirty = 0;
}

int mail_enter(BDATA*, const char* args)
{
    BDATA& mbox = mail_area();
    if (!area_can_read(&mbox)) {
        mail_put_msg("denied");
        return 1;
    }
    TASK& t = *cur_task;
    mail_read(&mbox, args);
    if (t.newmail_pending > 0)
        t.newmail_pending = 0;
    int count = 0;
    for (int32_t n = 1; n <= std::min<int32_t>(int32_t{t.user.mail_read}, mail_slots); ++n) {
        INDEX rec;
        if (mail_getindex(t.user.serial, n, rec) != 0)
            break;
        if (rec.deleted != 1)
            ++count;
    }
    if (count > mbox.auto_delete)
        term_printf(message_text(mail_msg("mailexpire")), count);
    return 0;
}

int mail_readmail()
{
    BDATA& mbox = mail_area();
    return mbox.read ? mbox.read(&mbox, nullptr) : 0;
}

int mail_welcome(BDATA* area)
{
    if (sys_welcome(area) != 0)
        return 0;
    const USER& u = cur_task->user;
    if (mail_file_exists(mail_idxpath(u.serial)) && u.mail_last != 0)
        term_printf(message_text(mail_msg("mail_info")), u.mail_first, u.mail_last);
    else
        mail_exists();
    return 0;
}

void mail_policy(BDATA* area)
{
    if (sys_policy(area) == 0)
        put_help(mail_msg("mail_help"), access_is_sysop());
}

namespace {

int mail_writecb(BDATA*, const char* arg, int)
{
    return mail_write(arg, nullptr, 0);
}

void mail_nofind(BDATA*, const char*)
{
    msg_typeoff();
}

int mail_nop(BDATA*, const char*)
{
    return 1;
}

} // namespace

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

// The serial of a mail directory name "mail%04d.<ext>"; 0 for any other.
int box_serial(std::string_view name, std::string_view ext)
{
    const int n = file_number(name);
    return name.size() == 8 + ext.size() && name.substr(0, 4) == "mail" && name.substr(8) == ext && n > 0 ? n : 0;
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

void mail_start_check()
{
    const std::string dir(field_view(mail_area().directory));
    if (const int n = remove_rewrite_leftovers(dir, "mail*"); n > 0)
        error_notice(ERR_NOTICE, str_format("%s: %d temporary files of interrupted rewrites removed", dir, n));
    std::vector<DirEntry> entries;
    if (!list_dir(dir.empty() ? std::string(".") : dir, entries))
        return;
    for (const DirEntry& e : entries) {
        if (!e.is_regular)
            continue;
        if (const int serial = box_serial(e.name, ".mov"); serial != 0)
            mail_spool_settle(serial);
        else if (const int box = box_serial(e.name, ".idx"); box != 0 && e.size < index_table_end)
            set_aside(box);
    }
}

void mail_setup(BDATA* area)
{
    con_puts(".");
    area->welcome = mail_welcome;
    area->policy = mail_policy;
    area->read = mail_enter;
    area->write = mail_writecb;
    area->list = mail_listcb;
    area->search = mail_nofind;
    area->del = mail_killbox;
    area->add = mail_nop;
    area->www = mail_www;
    if (area->auto_delete <= 0 || area->auto_delete > 90)
        area->auto_delete = 90;
    mail_journal_start();
    mail_start_check();
}

} // namespace kavo
