// The mailbox area: its set-up and slots, the check and kill commands, the
// logout compaction, a deleted user's box removed, and the start's check.
#include "network/mail/mailbox_area.h"

#include "areas/tree/access.h"
#include "areas/tree/system_areas.h"
#include "areas/users/user_file.h"
#include "core/base/console_output.h"
#include "core/base/fault_points.h"
#include "core/base/task.h"
#include "core/defs/definitions.h"
#include "core/files/error.h"
#include "core/files/file_access.h"
#include "core/files/locks.h"
#include "core/term/message_text.h"
#include "core/term/questions.h"
#include "core/term/term_output.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "core/text/ranges.h"
#include "network/mail/mail_files.h"
#include "network/mail/mail_frame.h"
#include "network/mail/mail_journal.h"
#include "network/mail/mail_reader.h"
#include "network/mail/mail_route.h"
#include "network/mail/mail_web.h"
#include "network/mail/mail_writer.h"
#include "network/mail/mailbox.h"
#include "platform/dir_list.h"
#include "platform/file_share.h"

#include <algorithm>

namespace kavo {

namespace {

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

// The serial of a mail directory name "mail%04d.<ext>"; 0 for any other.
int box_serial(std::string_view name, std::string_view ext)
{
    const int n = file_number(name);
    return name.size() == 8 + ext.size() && name.substr(0, 4) == "mail" && name.substr(8) == ext && n > 0 ? n : 0;
}

} // namespace

void mail_remove(int serial)
{
    MemLock hold = lock_mem();
    mail_journal_forget(serial, OwedMail::drop); // a failure is reported; the user goes either way
    remove_box(serial);
    mail_remove_file(mail_splpath(serial));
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
    if (!mail_journal_forget(serial, OwedMail::keep))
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
    const std::string img = last == 0 ? std::string() : mail_fit_image(old, recs, plan);
    const std::string journal = mail_fit_journal(last, plan.new_read, img);
    const std::string jpath = mail_fit_journal_path(serial);
    // A kill between any two steps leaves files that the start, a login, a
    // delivery or the next compaction of this box finishes or undoes
    // (mail_fit_recover): the fault points name the gaps.
    fault_point("fit.plan");
    if (!mail_write_file(jpath, journal)) {
        error_report(ERR_WRITE, jpath);
        return;
    }
    fault_point("fit.journal");
    if (!mail_journal_forget(serial, OwedMail::keep)) {
        mail_remove_file(jpath);
        return; // reported; the old box and its counters stay
    }
    fault_point("fit.mark");
    if (last == 0) {
        remove_box(serial);
    } else if (!mail_write_file(path, img)) {
        mail_remove_file(jpath);
        error_report(ERR_WRITE, path);
        return; // the old box and its counters stay
    }
    fault_point("fit.box");
    // The counters change only once the new box is in place.
    if (mail_fit_counters(serial, journal)) {
        fault_point("fit.counters");
        mail_remove_file(jpath);
    }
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
        // Sorted by name, a user's files come as .fit, .idx, .mov: a
        // compaction is settled before the box is looked at.
        if (const int fit = box_serial(e.name, ".fit"); fit != 0)
            mail_fit_recover(fit);
        else if (const int serial = box_serial(e.name, ".mov"); serial != 0)
            mail_spool_settle(serial);
        else if (const int box = box_serial(e.name, ".idx"); box != 0 && e.size < index_table_end)
            mail_set_aside_if_cut(box);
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
