// Mnotes writing and editing: responses, edits, deletions, undeletions and
// the status of a note, with the rights that govern them.
#include "messages/mnotes/mnotes_writer.h"

#include "areas/tree/access.h"
#include "areas/users/user_file.h"
#include "core/base/task.h"
#include "core/base/time_format.h"
#include "core/defs/definitions.h"
#include "core/defs/message_numbers.h"
#include "core/editor/editor_work.h"
#include "core/editor/line_editor.h"
#include "core/files/cmdlog.h"
#include "core/files/error.h"
#include "core/files/file_access.h"
#include "core/files/locks.h"
#include "core/term/line_editing.h"
#include "core/term/message_text.h"
#include "core/term/questions.h"
#include "core/term/term_input.h"
#include "core/term/term_output.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "messages/board/board_area.h"
#include "messages/board/board_article.h"
#include "messages/board/board_writer.h"
#include "messages/mnotes/mnotes_index.h"
#include "messages/mnotes/mnotes_lists.h"
#include "platform/dir_list.h"
#include "platform/file_share.h"

#include <array>
#include <cstdio>

namespace kavo {

namespace {

// Carries out the reader's keys that write, edit, delete, restore or reclassify notes and
// responses. The key functions settle rights and questions first, then call operations the web
// view can use as well. Text passes through the line's editor work file: it is prepared there, the
// editor runs, and the result is copied out and stored. Since a question or the editor may keep
// the line waiting, deletions, status changes and a replaced note work on a record read again
// under the data lock, and that record is handed back through the INDEX argument.
const char* status_name(int8_t s)
{
    return s < 0 ? "Closed" : s > 0 ? "Author Write Only" : "Open";
}

// Writes text as the line's editor work file. 0, or 1 after error 6 / 8.
int prepare_work_file(std::string_view text)
{
    const std::string path = editwork::work_path();
    std::FILE* fp = fopen_retry(path, "wb");
    if (fp == nullptr) {
        error_report(ERR_CREATE_OPEN, path);
        return 1;
    }
    // Judged after fclose, so the file is closed after a short write too and an error that appears
    // only at the final flush counts as a failure.
    const bool good = std::fwrite(text.data(), 1, text.size(), fp) == text.size();
    if (std::fclose(fp) != 0 || !good) {
        error_report_rm(ERR_WRITE, path);
        return 1;
    }
    return 0;
}

void remove_work_file()
{
    const std::string path = editwork::work_path();
    if (!path.empty())
        remove_path(path);
}

// The editor on the prepared work file until the caller saves; false when
// he gives up (after message editquit).
bool edit_until_saved()
{
    // The first turn passes 0 to the editor, later ones 1. A turn repeats when the caller left
    // without saving but did not confirm giving up.
    for (int turn = 0;; ++turn) {
        if (editor(turn > 0 ? 1 : 0, 0) != 0)
            return true;
        if (ask_yes(message_text(msg_editquit)) == 1)
            return false;
    }
}

// An owner passes without a question. area_is_sigop is tested before ask_yes, so only a sigop is
// asked whether he means to act on another's item; anyone else is turned away silently.
bool may_act_for(BDATA* b, bool own)
{
    if (own)
        return true;
    return area_is_sigop(b) && ask_yes("Edit") == 1;
}

void edit_res(BDATA* b, INDEX& note, int32_t& res)
{
    RES old;
    if (mn_get_res(b, note.number, res, old) != 0 || old.origin_host != 0)
        return;
    if (!may_act_for(b, mn_is_own(old)))
        return;
    // The count on screen may be old: if response 5 was shown as the last and a sixth has come,
    // res_count() is 6 here and the edit ends before the editor opens.
    INDEX fresh;
    if (idx_read(b, note.number, fresh) != 0 || fresh.res_count() != res) {
        put_msg(msg_failed);
        return;
    }
    put_msg(msg_bd_edit);
    if (is_guest() || !area_can_write(b)) {
        put_msg(msg_denied);
        return;
    }
    std::string text;
    if (mn_read_res_text(b, old, text) != 0 || prepare_work_file(bd_editable_text(std::move(text))) != 0)
        return;
    if (!edit_until_saved())
        return; // the response stays as it was
    std::string edited;
    copy_editor_text(edited, 1);
    if (edited.empty() || mn_replace_last(b, note, old, edited) != 0) {
        put_msg(msg_failed);
        return;
    }
    res = note.res_count();
}

// Works only on a note of this host without responses, so a text that has been answered stays as
// it was.
void edit_note(BDATA* b, INDEX& note)
{
    if (note.res_count() != 0 || note.origin_host != 0)
        return;
    if (!may_act_for(b, mn_note_is_own(note)))
        return;
    put_msg(msg_bd_edit);
    if (is_guest() || !area_can_write(b)) {
        put_msg(msg_denied);
        return;
    }
    // The state at the start of the edit; mn_replace_note compares it with the stored record to
    // notice a change made while the editor was open.
    const INDEX old = note;
    std::string text;
    if (idx_read_text(b, old, text) != 0 || prepare_work_file(bd_editable_text(std::move(text))) != 0)
        return;
    INDEX edited = old;
    const std::string old_title(field_view(old.title));
    if (bd_input_title(edited.title, nullptr, old_title.c_str()) != 0 || !edit_until_saved())
        return;
    std::string fresh;
    copy_editor_text(fresh, 1);
    if (fresh.empty() || mn_replace_note(b, old, edited, fresh) != 0) {
        put_msg(msg_failed);
        return;
    }
    note = edited;
}

} // namespace

bool mn_note_is_own(const INDEX& note)
{
    return bd_is_own(note);
}

// General rights come first, then the status: below 0 is closed, above 0 admits the author alone,
// 0 admits whoever may write. On the terminal a closed note refuses even a sigop. The web gets
// denied where the terminal gets mn_closed or mn_only.
int mn_respond_refusal(BDATA* b, const INDEX& note, bool web)
{
    INDEX n = note;
    if (n.deleted != 0 || !area_can_write(b))
        return msg_denied;
    if (n.note_status() < 0) {
        if (!web)
            return msg_mn_closed;
        if (!area_is_sigop(b) || !mn_note_is_own(n))
            return msg_denied;
    }
    if (n.note_status() > 0 && !mn_note_is_own(n))
        return web ? msg_denied : msg_mn_only;
    return 0;
}

int mn_write_res(BDATA* b, INDEX& note, int keep)
{
    const int refusal = mn_respond_refusal(b, note, false);
    if (refusal != 0) {
        put_msg(refusal);
        return 1;
    }
    if (keep == 0)
        remove_work_file();
    if (editor(0, 1) == 0)
        return 0;
    cmdlog_event(CMD_WRITE_PAGE, field_view(b->name), field_view(note.title));
    if (mn_store_res(b, note) != 0) {
        put_msg(msg_failed);
        return 1;
    }
    return 0;
}

std::string mn_quote_text(BDATA* b, const INDEX& note, const RES* res)
{
    INDEX n = note;
    uint32_t when = n.time;
    std::string address, handle, text;
    if (res != nullptr) {
        when = res->origin_host != 0 ? res->origin_time : res->time;
        INDEX as_note;
        field_set(as_note.author_id, field_view(res->author_id));
        as_note.origin_host = static_cast<int32_t>(res->origin_host);
        address = bd_author_address(as_note);
        handle = std::string(field_view(res->author_handle));
        if (mn_read_res_text(b, *res, text) != 0)
            return {};
    } else {
        // A note from another host is quoted with its time of origin. If the NOTEID cannot be read
        // or holds time 0, the time in the local record stands.
        NOTEID origin;
        if (n.origin_host != 0 && mn_read_noteid(b, n.number, origin) == 0 && origin.time != 0)
            when = origin.time;
        address = bd_author_address(n);
        handle = std::string(field_view(n.author_handle));
        if (idx_read_text(b, n, text) != 0)
            return {};
    }
    std::string out = str_format(message_text(msg_follow_header), std::string(time_format(when, 5)), address, handle,
                                 field_view(b->name));
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        const std::size_t end = nl == std::string::npos ? text.size() : nl + 1;
        // Quotes at most 509 bytes of a line. One of 600 bytes, newline included, becomes > and
        // its first 509; the newline went with the cut and is added again, and pos moves past the
        // whole line, so the remaining 91 bytes are dropped rather than wrapped.
        out += ">" + text.substr(pos, std::min<std::size_t>(end - pos, 509));
        if (out.back() != '\n')
            out.push_back('\n');
        pos = end;
    }
    return out;
}

// Marks first and cuts second: a response with others after it keeps its place and number.
// mn_key_delete calls this with the data lock held, so lock_mem must allow nested use by one task.
int mn_delete_res(BDATA* b, INDEX& note, const RES& res)
{
    cmdlog_event(CMD_DEL_PAGE, field_view(b->name), field_view(note.title));
    MemLock hold = lock_mem();
    INDEX cur;
    RES fresh;
    if (idx_read(b, note.number, cur) != 0 || mn_get_res(b, note.number, static_cast<int32_t>(res.number), fresh) != 0)
        return 1;
    fresh.deleted = 1;
    if (mn_put_res(b, fresh) != 0)
        return 1;
    if (static_cast<int32_t>(fresh.number) == cur.res_count() && mn_cut_last(b, cur) != 0)
        return 1;
    note = cur;
    return 0;
}

int mn_delete_note(BDATA* b, int32_t n, INDEX& note)
{
    MemLock hold = lock_mem();
    INDEX cur;
    // The second read picks up what bd_mark_deleted wrote; saving the first copy below would
    // overwrite the deleted mark.
    if (idx_read(b, n, cur) != 0 || bd_mark_deleted(b, n) != 0 || idx_read(b, n, cur) != 0)
        return 1;
    cmdlog_event(CMD_DEL_NOTE, field_view(b->name), field_view(cur.title));
    // Time 0 is not later than any mark, so mnindex_next_unread passes the note by, and
    // expire_note takes it as old enough at its next run unless it is preserved.
    cur.last_res_time() = 0;
    if (idx_write(b, cur) != 0)
        return 1;
    // The file goes last, so a failed idx_write leaves the responses in place.
    const std::string path = mn_path(b, n);
    if (path_exists(path))
        remove_path(path);
    note = cur;
    return 0;
}

int mn_undelete_note(BDATA* b, int32_t n, INDEX& note)
{
    if (note.deleted == 0) {
        put_msg(msg_exists);
        return 1;
    }
    // A note without responses has no response file to wait for.
    if (note.res_count() > 0 && !path_exists(mn_path(b, n))) {
        put_msg(msg_cantopen);
        return 1;
    }
    return bd_undelete(b, n, note);
}

int mn_replace_note(BDATA* b, const INDEX& old, INDEX& note, std::string_view text)
{
    MemLock hold = lock_mem();
    INDEX cur;
    if (idx_read(b, old.number, cur) != 0)
        return 1;
    // A response, a deletion or another time or text length shows that the note is no longer the
    // one the caller opened. Nothing is stored then, and 2 tells this apart from a failure.
    if (cur.res_count() != 0 || cur.deleted != 0 || cur.time != old.time || cur.text_length != old.text_length)
        return 2;
    // Built on the record just read with only the title taken from the caller, so a status changed
    // during the edit goes into the save as it now is.
    INDEX edited = cur;
    field_set(edited.title, field_view(note.title));
    // In place when it is the newest note, else stored anew and the old one
    // deleted, both under this lock.
    const int rc = bd_save_edit(b, cur, edited, text);
    if (rc == edit_saved)
        note = edited;
    return rc == edit_saved ? 0 : rc == edit_stale ? 2 : 1;
}

// ---- the reader's keys ----

int mn_key_write(BDATA* b, INDEX& note, int32_t res, bool quote)
{
    if (note.res_count() >= MN_MAX_RES) {
        put_msg(msg_mn_closed);
        return 1;
    }
    if (quote) {
        RES r;
        const bool is_res = res > 0;
        if (is_res && mn_get_res(b, note.number, res, r) != 0)
            return 1;
        if (is_res && r.deleted != 0) {
            put_msg(msg_deleted);
            return 1;
        }
        const std::string text = mn_quote_text(b, note, is_res ? &r : nullptr);
        if (text.empty() || prepare_work_file(text) != 0)
            return 1;
    }
    put_msg(msg_bd_write);
    mn_write_res(b, note, quote ? 1 : 0);
    seen_note_del(b->serial, note.number);
    return 0;
}

void mn_key_edit(BDATA* b, INDEX& note, int32_t& res)
{
    if (res > 0) {
        if (res == note.res_count())
            edit_res(b, note, res);
        return;
    }
    edit_note(b, note);
}

int mn_key_delete(BDATA* b, INDEX& note, int32_t& res)
{
    const bool sigop = area_is_sigop(b) != 0;
    if (res > 0) {
        RES r;
        if (mn_get_res(b, note.number, res, r) != 0)
            return 0;
        // While the note is not closed, a sigop with write rights may delete any response, an
        // author only his own and only as the last one. A closed note stops both.
        const bool allowed = !is_guest() && area_can_write(b) && note.note_status() >= 0 &&
                             (sigop || (res == note.res_count() && mn_is_own(r)));
        if (!allowed) {
            put_msg(msg_mn_notyours);
            return 0;
        }
        if (!bd_ask_delete(r.deleted != 0))
            return 0;
        // Locked only after the question, so the lock is not held while the caller thinks. An
        // author's count is compared again: if he deletes response 4 and a fifth arrived
        // meanwhile, 5 differs from 4 and his stays.
        MemLock hold = lock_mem();
        INDEX cur;
        if (idx_read(b, note.number, cur) != 0 || (!sigop && cur.res_count() != res)) {
            put_msg(msg_cantdel);
            return 0;
        }
        if (mn_delete_res(b, cur, r) != 0) {
            put_msg(msg_failed);
            return 0;
        }
        note = cur;
        // If response 7 was cut off and 6 remain, res drops to 6 instead of pointing past the end.
        res = std::min(res, note.res_count());
        put_msg(msg_delete);
        return 0;
    }
    if (is_guest() || (!sigop && !mn_note_is_own(note))) {
        put_msg(msg_bd_notyours);
        return 0;
    }
    if (!sigop && note.res_count() > 0) {
        put_msg(msg_cantdel);
        return 0;
    }
    if (ask_yes(message_text(msg_askdelete)) != 1)
        return 0;
    MemLock hold = lock_mem();
    INDEX cur;
    if (idx_read(b, note.number, cur) != 0 || cur.res_count() != 0) {
        put_msg(msg_cantdel);
        return 0;
    }
    if (mn_delete_note(b, note.number, cur) != 0) {
        put_msg(msg_failed);
        return 0;
    }
    note = cur;
    put_msg(msg_delete);
    return 1;
}

int mn_key_undelete(BDATA* b, INDEX& note, int32_t res)
{
    if (!area_is_sigop(b))
        return 1;
    if (res == 0)
        return mn_undelete_note(b, note.number, note) == 0 ? 0 : 1;
    RES r;
    if (mn_get_res(b, note.number, res, r) != 0)
        return 1;
    if (r.deleted == 0) {
        put_msg(msg_exists);
        return 1;
    }
    r.deleted = 0;
    if (mn_put_res(b, r) != 0) {
        put_msg(msg_failed);
        return 1;
    }
    put_msg(msg_repair);
    return 0;
}

int mn_key_status(BDATA* b, INDEX& note)
{
    if (!area_is_sigop(b))
        return 1;
    term_printf("Current status is '%s', Preservation is '%s'\n", status_name(note.note_status()),
                note.preserved() != 0 ? "on" : "off");
    for (;;) {
        term_puts("A:Author write only  C:Close  O:Open  S:Switch auto-deletion\n");
        std::array<char, 512> answer{};
        if (term_gets("Command:", answer) != 0) {
            put_msg(msg_notchange);
            return 1;
        }
        // Setting bit 0x20 makes an ASCII capital small: C, 0x43, becomes c, 0x63. An empty line
        // gives 0x20, matches no command and brings the menu again.
        const char c = static_cast<char>(answer[0] | 0x20);
        if (c != 'a' && c != 'c' && c != 'o' && c != 's')
            continue;
        // The change goes on the record as it is now, under the lock, so a
        // response stored while the sigop typed is kept.
        MemLock hold = lock_mem();
        INDEX cur;
        if (idx_read(b, note.number, cur) != 0) {
            put_msg(msg_failed);
            return 1;
        }
        if (c == 'a')
            cur.note_status() = 1;
        else if (c == 'c')
            cur.note_status() = -1;
        else if (c == 'o')
            cur.note_status() = 0;
        else
            cur.preserved() = cur.preserved() != 0 ? 0 : 1;
        if (idx_write(b, cur) != 0) {
            put_msg(msg_failed);
            return 1;
        }
        note = cur;
        // Leaving the loop body releases the lock before hit_key waits for the caller.
        break;
    }
    term_printf("New status is '%s', Preservation is '%s'\n", status_name(note.note_status()),
                note.preserved() != 0 ? "on" : "off");
    hit_key();
    return 0;
}

// The response count is not looked at, so an answered note can still be retitled although
// edit_note would refuse it.
void mn_key_retitle(BDATA* b, INDEX& note)
{
    if (is_guest()) {
        put_msg(msg_bd_notyours);
        return;
    }
    if (mn_note_is_own(note) || (area_is_sigop(b) && ask_yes("Edit") == 1)) {
        mnindex_retitle(b, note);
        return;
    }
    put_msg(msg_bd_notyours);
}

} // namespace kavo
