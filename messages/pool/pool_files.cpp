// Pool file maintenance: uploads stored, records after downloads, and the
// sigop's and uploader's commands on an entry.
#include "messages/pool/pool_files.h"

#include "areas/tree/access.h"
#include "areas/session/command_interpreter.h"
#include "areas/tree/directory_area.h"
#include "areas/users/user_file.h"
#include "core/base/config.h"
#include "core/base/task.h"
#include "core/base/time_format.h"
#include "core/defs/definitions.h"
#include "core/defs/message_numbers.h"
#include "core/files/cmdlog.h"
#include "core/files/error.h"
#include "core/files/file_access.h"
#include "core/files/locks.h"
#include "core/term/line_editing.h"
#include "core/term/message_text.h"
#include "core/term/questions.h"
#include "core/term/term_output.h"
#include "core/text/fixed_str.h"
#include "core/transfer/ish_session.h"
#include "core/transfer/received_file.h"
#include "messages/board/board_article.h"
#include "messages/pool/pool_area.h"
#include "messages/pool/pool_transfer.h"
#include "platform/dir_list.h"
#include "platform/file_share.h"

#include <array>
#include <climits>
#include <cstdio>

namespace kavo {

namespace {

// Stores, copies and alters pool entries, keeping three things in agreement: the body file, the
// index record and the pool's range and next number in pool.dat. A new entry is built in that
// order, and a step that fails undoes the ones before it. Changes to an existing record go through
// change_record, which works on a fresh copy read under the data lock. Questions to the caller
// come before the lock is taken, so nobody waits on a person typing.
constexpr int title_room = 63;

// A pool file is for others to take: it gets a plain file's permissions,
// not the owner-only ones of the temporary file it was received into.
bool rename_file(const std::string& from, const std::string& to)
{
    if (std::rename(from.c_str(), to.c_str()) != 0)
        return false;
    set_file_mode(to, plain_file_mode());
    return true;
}

// Re-reads file n under the held data lock, lets change() alter it and
// writes it back. False when it cannot be read or written.
template <class F>
bool change_record(BDATA* p, int32_t n, INDEX& out, F change)
{
    // Callers often hold a record read long before, so the change is applied to what is on disk
    // now, and fields altered by others meanwhile are kept. out is set only after the write, so on
    // failure the caller's record stays as it was.
    INDEX fresh;
    if (idx_read(p, n, fresh) != 0)
        return false;
    change(fresh);
    if (idx_write(p, fresh) != 0)
        return false;
    out = fresh;
    return true;
}

// Copies a body into a new file that appears only when whole.
bool copy_body(const std::string& from, const std::string& to)
{
    std::FILE* in = fopen_read(from);
    if (in == nullptr) {
        error_report(ERR_READ_OPEN, from);
        return false;
    }
    // The data goes through ReceivedFile, and to gets its contents only at commit; leaving before
    // that must not leave half a body under a stored file's name.
    ReceivedFile out(to);
    std::array<char, 4096> buf{};
    std::size_t got = 0;
    bool good = out.ok();
    while (good && (got = std::fread(buf.data(), 1, buf.size(), in)) > 0)
        good = out.write(std::string_view(buf.data(), got));
    // fread also returns 0 on a read error, which would otherwise pass for the end of the file and
    // commit a short copy.
    good = good && std::ferror(in) == 0;
    std::fclose(in);
    if (!good || !out.commit(0)) {
        error_report(ERR_WRITE, to);
        return false;
    }
    set_file_mode(to, plain_file_mode());
    return true;
}

// A body that was moved into the pool goes back to the upload's temporary
// name (the caller removes it there).
void take_back(const std::string& body, std::string_view tmp_path)
{
    // If the move back fails the body is deleted, as no record will name it.
    if (!rename_file(body, std::string(tmp_path)))
        remove_path(body);
}

// The range of a pool after a new visible file n (under the data lock).
void take_new_file(BDATA* p, int32_t n, uint32_t when)
{
    // An empty pool has end 0, so the first file sets both borders: file 5 gives 5 to 5, and file
    // 6 then gives 5 to 6. n must be above the old end, which holds for a number taken from next.
    if (p->end == 0)
        p->start = n;
    p->end = n;
    p->last_write = when;
}

} // namespace

int pl_store_upload(BDATA* p, INDEX& rec, std::string_view tmp_path, std::string_view description)
{
    TASK* t = cur_task;
    if (t == nullptr)
        return 1;
    put_msg(msg_pl_writing);
    // Held from reading next until pool.dat is saved, so that two uploads cannot take the same
    // number.
    MemLock hold = lock_mem();
    const int32_t n = p->next;
    const std::string body = pl_path(p, n);
    // No record holds number n yet, so a body already under that name is a leftover and makes way
    // for the new one.
    remove_path(body);
    if (!rename_file(std::string(tmp_path), body)) {
        error_report(ERR_WRITE, body);
        put_msg(msg_failed);
        return 1;
    }
    const uint32_t when = now();
    INDEX out = rec;
    out.number = n;
    out.time = when;
    out.origin_host = 0;
    out.downloads() = 0;
    out.author = t->user.serial;
    field_set(out.author_id, field_view(t->user.id));
    field_set(out.author_handle, field_view(t->user.handle));
    // With poolregist set the file is visible at once. Otherwise it is stored as hidden (-1) with
    // checking set, and stays so until pl_undelete clears both.
    const bool at_once = sys_def.poolregist != 0;
    out.deleted = at_once ? 0 : -1;
    out.checking() = at_once ? 0 : 1;
    if (const int rc = idx_append(p, out, description); rc != 0) {
        take_back(body, tmp_path);
        put_msg(rc == 2 ? msg_diskfull : msg_failed);
        return 1;
    }
    // The new range and number are tried on a copy; the shared record takes them only once they
    // are on disk.
    BDATA after = *p;
    // A file waiting for approval does not move the range, but its number is used up all the same.
    // pl_undelete widens the range later.
    if (at_once)
        take_new_file(&after, n, when);
    after.next = n + 1;
    if (pl_save(&after) != 0) {
        // Nothing is acknowledged that pool.dat does not hold: a later
        // upload would take the same number.
        idx_withdraw(p, out);
        take_back(body, tmp_path);
        put_msg(msg_diskfull);
        return 1;
    }
    *p = after;
    ++t->user.upload_count;
    // The caller's record is filled in only on success, now with its number, time and author.
    rec = out;
    if (!at_once)
        put_msg(msg_pl_waitcheck); // hidden until the sysop approves it
    return 0;
}

void pl_after_download(BDATA* p, int32_t n, const INDEX& seen, bool counted)
{
    MemLock hold = lock_mem();
    INDEX out;
    INDEX copy = seen;
    // Only the size, a deleted state of 1 and the count are carried over from the reader's older
    // copy; the rest comes from the disk. Two downloads ending together both count, because each
    // adds to the value just read. The count stops at SHRT_MAX instead of wrapping to a negative
    // number.
    change_record(p, n, out, [&](INDEX& r) {
        r.file_size() = copy.file_size();
        if (copy.deleted == 1)
            r.deleted = 1;
        if (counted && r.downloads() < SHRT_MAX)
            ++r.downloads();
    });
}

bool pl_may_change(const BDATA* p, const INDEX& rec)
{
    if (area_is_sigop(p))
        return true;
    // A guest is turned away even from an entry that bd_is_own accepts.
    return !is_guest() && bd_is_own(rec);
}

int pl_delete(BDATA* p, INDEX& rec)
{
    if (!pl_may_change(p, rec)) {
        put_msg(msg_pl_notyours);
        return 1;
    }
    // Deleting takes two steps. The first, on a visible file, only hides it (-1) and keeps the
    // body, so pl_undelete can bring it back. The second, on one already hidden, removes the body
    // and sets deleted to 1.
    const bool hidden = rec.deleted != 0;
    if (ask_yes(hidden ? "Delete file" : "Delete") != 1)
        return 1;
    const int32_t n = rec.number;
    if (hidden) {
        const std::string body = pl_path(p, n);
        // Noted before the removal, since it picks the message: a body deleted now, or one that
        // was already gone.
        const bool had = path_exists(body);
        remove_path(body);
        MemLock hold = lock_mem();
        if (!change_record(p, n, rec, [](INDEX& r) { r.deleted = 1; })) {
            put_msg(msg_failed);
            return 1;
        }
        put_msg(had ? msg_delete : msg_deleted);
        return 0;
    }
    {
        MemLock hold = lock_mem();
        if (!change_record(p, n, rec, [](INDEX& r) {
                // Tested again on the fresh record: if another line deleted the file while the
                // question stood, its state is not turned back to hidden.
                if (r.deleted == 0)
                    r.deleted = -1;
            })) {
            put_msg(msg_failed);
            return 1;
        }
    }
    cmdlog_event(CMD_DEL_FILE, field_view(p->name), pl_file_name(rec));
    // Called after the block above has released the lock, as pl_narrow_range takes it itself. The
    // record is already marked by then.
    pl_narrow_range(p, n);
    put_msg(msg_delete);
    return 0;
}

int pl_undelete(BDATA* p, INDEX& rec)
{
    if (rec.deleted == 0) {
        put_msg(msg_exists);
        return 1;
    }
    // Only a file whose body still exists can return, which rules out one that went through the
    // second step of pl_delete.
    if (!path_exists(pl_path(p, rec.number))) {
        put_msg(msg_cantopen);
        return 1;
    }
    {
        MemLock hold = lock_mem();
        if (!change_record(p, rec.number, rec, [](INDEX& r) {
                // Clearing checking as well makes this the approval of an upload that was waiting.
                r.deleted = 0;
                r.checking() = 0;
            })) {
            put_msg(msg_failed);
            return 1;
        }
    }
    pl_widen_range(p, rec.number);
    put_msg(msg_repair);
    return 0;
}

int pl_edit_comment(BDATA* p, INDEX& rec)
{
    if (!pl_may_change(p, rec)) {
        put_msg(msg_pl_notyours);
        return 1;
    }
    const std::string old_name(pl_file_name(rec));
    const std::string old_comment(pl_comment(rec));
    std::array<char, title_room + 1> name{};
    // Name and comment share one field, so the old comment limits the name: 20 bytes of comment
    // leave 43 for it. At least 1 byte always remains, and the + 1 below is for the NUL.
    const std::size_t name_room = title_room - std::min<std::size_t>(old_comment.size(), title_room - 1);
    if (term_getline(message_text(msg_filename), std::span<char>(name.data(), name_room + 1), old_name) != 0)
        return 1;
    // An empty answer, or one with nothing left after pool_base_name, ends the edit with the
    // record unchanged.
    const std::string fresh_name = name[0] != '\0' ? pool_base_name(field_view(name)) : std::string();
    if (fresh_name.empty())
        return 1;
    std::array<char, title_room + 1> comment{};
    // Reckoned from the new name, not the old one, with one byte for the NUL between them: a
    // 12-byte name leaves 62 - 12 = 50.
    const std::size_t comment_room = title_room - 1 - std::min<std::size_t>(fresh_name.size(), title_room - 1);
    if (term_getline("Comment :", std::span<char>(comment.data(), comment_room + 1), old_comment) != 0)
        return 1;
    MemLock hold = lock_mem();
    const std::string c(field_view(comment));
    if (!change_record(p, rec.number, rec, [&](INDEX& r) { pl_set_title(r, fresh_name, c); })) {
        put_msg(msg_failed);
        return 1;
    }
    return 0;
}

int pl_copy(BDATA* p, const INDEX& rec, const char* target)
{
    std::array<char, 80> answer{};
    if (target == nullptr || target[0] == '\0') {
        if (term_gets("directory:", answer) != 0 || answer[0] == '\0')
            return 1;
        target = answer.data();
    }
    BDATA* to = find_area(p, target);
    if (to == nullptr || to->kind != AREA_POOL || to->empty != 0) {
        put_msg(msg_cd_nosuch);
        return 1;
    }
    // The right is checked on the target pool: either write access or being its sigop will do.
    if (!area_can_write(to) && !area_is_sigop(to)) {
        put_msg(msg_denied);
        return 1;
    }
    std::string text;
    if (idx_read_text(p, rec, text) != 0)
        return 1;
    put_msg(msg_pl_writing);
    // The lock spans the copying of the body too, so the target's next number stays ours until it
    // is saved.
    MemLock hold = lock_mem();
    const int32_t n = to->next;
    const std::string body = pl_path(to, n);
    if (!copy_body(pl_path(p, rec.number), body))
        return 1;
    // Author, date and title travel with the copy; only the number is new and the download count
    // starts again.
    INDEX out = rec;
    out.number = n;
    out.downloads() = 0;
    if (idx_append(to, out, text) != 0) {
        remove_path(body);
        return 1;
    }
    BDATA after = *to;
    take_new_file(&after, n, now());
    after.next = n + 1;
    // As with an upload, a failed save withdraws the record and the body, and the target in memory
    // keeps its old range and number.
    if (pl_save(&after) != 0) {
        idx_withdraw(to, out);
        remove_path(body);
        put_msg(msg_diskfull);
        return 1;
    }
    *to = after;
    put_msg(msg_upsuccess);
    return 0;
}

int pl_ish_convert(BDATA* p, INDEX& rec)
{
    if (ask_yes("ISH convert") != 1)
        return 1;
    const std::string body = pl_path(p, rec.number);
    std::FILE* in = fopen_read(body);
    if (in == nullptr) {
        put_msg(msg_cantopen);
        return 1;
    }
    // The line's own temporary file, so that two sigops never share one.
    const std::string decoded = pl_tmp_path(p);
    // The decoder gets its own copy of the record, so a failed conversion leaves the caller's rec
    // alone.
    INDEX header = rec;
    const int64_t size = ish_receive(header, decoded, in);
    std::fclose(in);
    // Nothing was decoded: the work file is removed and the stored body has not been touched.
    if (size <= 0) {
        remove_path(decoded);
        return 1;
    }
    MemLock hold = lock_mem();
    if (!rename_file(decoded, body)) {
        remove_path(decoded);
        error_report(ERR_WRITE, body);
        return 1;
    }
    // The name comes from the decoded header, while the comment stays the one the entry had.
    const std::string name = pool_base_name(field_view(header.title));
    const std::string comment(pl_comment(rec));
    if (!change_record(p, rec.number, rec, [&](INDEX& r) {
            // The size field holds 32 bits, so a larger count is held at INT32_MAX rather than
            // wrapping.
            r.file_size() = static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX));
            r.binary() = 1;
            pl_set_title(r, name, comment);
        })) {
        put_msg(msg_failed);
        return 1;
    }
    return 0;
}

} // namespace kavo
