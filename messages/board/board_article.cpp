// Board articles: storing, replacing the newest after an edit, the header
// and the display, deleting and undeleting with the range repair.
#include "messages/board/board_article.h"

#include "areas/tree/access.h"
#include "areas/users/user_file.h"
#include "core/base/config.h"
#include "core/base/task.h"
#include "core/base/time_format.h"
#include "core/defs/definitions.h"
#include "core/defs/message_numbers.h"
#include "core/editor/line_editor.h"
#include "core/files/cmdlog.h"
#include "core/files/error.h"
#include "core/files/file_access.h"
#include "core/files/locks.h"
#include "core/term/message_text.h"
#include "core/term/questions.h"
#include "core/term/term_input.h"
#include "core/term/term_output.h"
#include "core/term/text_display.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "core/text/le_record.h"
#include "core/text/text_util.h"
#include "messages/board/board_area.h"
#include "messages/frame/area_kind.h"
#include "platform/dir_list.h"
#include "platform/file_io.h"

#include <climits>
#include <cstdio>
#include <vector>

namespace kavo {

std::string (*board_address_hook)(std::string_view id, int32_t origin_host) = nullptr;

namespace {

// The session's authorship of a new or replaced record.
void sign_record(INDEX& rec, uint32_t when)
{
    TASK& t = *cur_task;
    rec.time = when;
    rec.orig_time() = when;
    rec.origin_host = 0;
    rec.deleted = 0;
    rec.author = t.user.serial;
    field_set(rec.author_id, field_view(t.user.id));
    field_set(rec.author_handle, field_view(t.user.handle));
}

bool read_whole(const std::string& path, std::vector<uint8_t>& out)
{
    std::FILE* fp = fopen_read(path);
    if (fp == nullptr)
        return false;
    out.clear();
    std::array<uint8_t, 8192> buf{};
    std::size_t got = 0;
    while ((got = std::fread(buf.data(), 1, buf.size(), fp)) > 0) {
        out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(got));
        if (out.size() > static_cast<std::size_t>(INT32_MAX))
            break;
    }
    const bool good = std::ferror(fp) == 0 && out.size() <= static_cast<std::size_t>(INT32_MAX);
    std::fclose(fp);
    return good;
}

// Bytes of text as written to a file with CR LF line ends.
std::size_t crlf_length(std::string_view text)
{
    std::size_t n = text.size();
    for (char c : text)
        if (c == '\n')
            ++n;
    return n;
}

// Repairs the range after article n was deleted (under the data lock).
void repair_after_delete(BDATA* b, int32_t n)
{
    if (n == b->end) {
        int32_t e = n - 1;
        while (e >= 1 && e >= b->first_stored && bd_probe(b, e) != 1)
            --e;
        b->end = (e >= 1 && e >= b->first_stored) ? e : 0;
    }
    if (n == b->start) {
        // A number whose file is missing or cut is passed over; the walk
        // ends at next.
        int32_t s = n + 1;
        while (s < b->next && bd_probe(b, s) != 1)
            ++s;
        if (s >= b->next)
            b->end = 0;
        b->start = s;
    }
}

enum class Mark { changed, already, failed };

// Sets article n's deleted mark, under the data lock, from its record as it
// is on disk (rec gets that record), and repairs the board's range.
Mark set_deleted(BDATA* b, int32_t n, int8_t deleted, INDEX& rec)
{
    MemLock hold = lock_mem();
    INDEX fresh;
    if (idx_read(b, n, fresh) != 0)
        return Mark::failed;
    rec = fresh;
    if ((fresh.deleted != 0) == (deleted != 0))
        return Mark::already;
    fresh.deleted = deleted;
    if (idx_write(b, fresh) != 0)
        return Mark::failed;
    rec = fresh;
    const BDATA before = *b;
    if (deleted != 0)
        repair_after_delete(b, n);
    else
        area_widen_range(*b, n);
    // The record is the truth: start-up rebuilds the range from the files
    // should board.dat not take the change.
    if (!bdata_same_stored(before, *b))
        bd_save(b);
    return Mark::changed;
}

// Messages of a deletion or an undeletion (done, already so).
int report_mark(Mark m, int msg_done, int msg_already)
{
    switch (m) {
    case Mark::changed: put_msg(msg_done); return 0;
    case Mark::already: put_msg(msg_already); return 1;
    case Mark::failed: put_msg(msg_failed); return 1;
    }
    return 1;
}

} // namespace

bool bd_is_own(const INDEX& rec)
{
    return cur_task != nullptr && cur_task->user.serial > 0 && rec.origin_host == 0 &&
           rec.author == cur_task->user.serial;
}

std::string bd_author_address(const INDEX& rec)
{
    const std::string id(field_view(rec.author_id));
    if (rec.origin_host == 0)
        return id;
    if (board_address_hook != nullptr)
        return board_address_hook(id, rec.origin_host);
    return str_format("%s@%ld", id, static_cast<long>(rec.origin_host));
}

int bd_append_article(BDATA* b, INDEX& rec, std::string_view text)
{
    MemLock hold = lock_mem();
    if (bd_check_numbers(b) != 0)
        return store_refused;
    bd_move_next_past_stored(b);
    if (b->next > index_max_number) {
        error_notice(ERR_FILE_DATA, str_format("board '%s': no article number left", field_view(b->name)));
        return store_refused;
    }
    INDEX out = rec;
    out.number = b->next;
    out.deleted = 0;
    if (const int rc = idx_append(b, out, text); rc != 0)
        return rc == 2 ? store_write_failed : store_refused;
    BDATA after = *b;
    after.last_write = out.time;
    if (after.end == 0)
        after.start = out.number;
    after.end = out.number;
    after.next = out.number + 1;
    if (bd_save(&after) != 0) {
        // Nothing is acknowledged that board.dat does not hold: the article
        // goes again, and the board stays as it was.
        idx_withdraw(b, out);
        return store_write_failed;
    }
    *b = after;
    rec = out;
    return store_done;
}

int bd_store_text(BDATA* b, INDEX& rec, std::string_view text)
{
    if (cur_task == nullptr)
        return store_refused;
    INDEX out = rec;
    sign_record(out, now());
    const int rc = bd_append_article(b, out, text);
    if (rc == store_done) {
        ++cur_task->user.write_count;
        rec = out;
    }
    return rc;
}

int bd_store(BDATA* b, INDEX& rec, int from_cmd)
{
    put_msg(msg_bd_writing);
    std::string text;
    copy_editor_text(text, 1);
    const int rc = text.empty() ? store_refused : bd_store_text(b, rec, text);
    if (rc != store_done) {
        put_msg(rc == store_write_failed ? msg_diskfull : msg_failed);
        return 1;
    }
    if (from_cmd != 0) {
        if (sys_def.printafterwrite)
            bd_show(b, rec, nullptr);
    } else if (sys_def.bd_titlefirst) {
        hit_key();
    }
    return 0;
}

namespace {

// The same article as the editor started from: nothing of it was changed.
bool same_article(const INDEX& cur, const INDEX& old)
{
    return cur.time == old.time && cur.text_offset == old.text_offset && cur.text_length == old.text_length &&
           cur.deleted == old.deleted && cur.author == old.author && cur.origin_host == old.origin_host;
}

// Puts the edited text in place of article cur.number, the newest of the
// board, whose text is the last of its file: the file is rebuilt whole and
// renamed into place. edit_stale when its text is not the last of the file.
int replace_in_place(BDATA* b, const INDEX& cur, INDEX& rec, std::string_view text)
{
    const int32_t n = cur.number;
    const std::string path(idx_path(b, n));
    const IndexLayout layout = idx_layout(index_area_ops.describe(b));
    std::vector<uint8_t> img;
    if (!read_whole(path, img)) {
        error_report(ERR_READ, path);
        return edit_failed;
    }
    const int64_t end = static_cast<int64_t>(cur.text_offset) + cur.text_length;
    if (cur.text_offset < layout.header_size || cur.text_length < 0 || end != static_cast<int64_t>(img.size()))
        return edit_stale;
    if (static_cast<int64_t>(cur.text_offset) + static_cast<int64_t>(text.size()) > INT32_MAX) {
        error_report(ERR_FILE_SIZE, path + ": index file full");
        return edit_failed;
    }
    const uint32_t when = now();
    INDEX out = rec;
    sign_record(out, when);
    out.number = n;
    out.text_offset = cur.text_offset;
    out.text_length = static_cast<int32_t>(text.size());
    img.resize(static_cast<std::size_t>(cur.text_offset));
    img.insert(img.end(), text.begin(), text.end());
    const int slot = idx_slot(n);
    index_encode(out, std::span<uint8_t, index_record_size>(img.data() + static_cast<std::size_t>(slot) * index_record_size,
                                                             index_record_size));
    if (layout.time_words != IndexLayout::none)
        put_le32(img, static_cast<std::size_t>(index_table_end) + static_cast<std::size_t>(slot) * 4,
                 layout.time_words == IndexLayout::last_res_time ? out.time2 : out.time);
    AtomicFileWriter w(path);
    if (!w.ok() || !w.write(img.data(), img.size()) || !w.commit()) {
        w.discard();
        error_report(ERR_WRITE, path);
        return edit_write_failed;
    }
    BDATA after = *b;
    after.last_write = when;
    if (after.end == 0)
        after.start = n;
    after.end = std::max(after.end, n);
    bd_save(&after); // the article is in its file: start-up finds it whatever board.dat says
    *b = after;
    rec = out;
    return edit_saved;
}

} // namespace

int bd_save_edit(BDATA* b, const INDEX& old, INDEX& rec, std::string_view text)
{
    if (cur_task == nullptr || index_area_ops.describe == nullptr)
        return edit_failed;
    MemLock hold = lock_mem();
    const int32_t n = old.number;
    INDEX cur;
    if (n < 1 || idx_read(b, n, cur) != 0)
        return edit_failed;
    if (!same_article(cur, old) || cur.deleted != 0)
        return edit_stale;
    if (n == b->next - 1) {
        const int rc = replace_in_place(b, cur, rec, text);
        if (rc != edit_stale)
            return rc;
    }
    // Other articles came after it: the edited text becomes a new article,
    // then the old one goes, both under the lock.
    const int rc = bd_store_text(b, rec, text);
    if (rc != store_done)
        return rc == store_write_failed ? edit_write_failed : edit_failed;
    INDEX gone = cur;
    set_deleted(b, n, 1, gone);
    return edit_saved;
}

int bd_show_header(BDATA* b, const INDEX& rec, int fd)
{
    const std::string address = bd_author_address(rec);
    const std::string when(time_format(rec.time, 5));
    const std::string header = str_format(message_text(msg_bd_header), b->title, b->name, rec.number, b->end,
                                          rec.title, rec.text_length, when, address, rec.author_handle);
    const int rc = put_text_crlf(fd, header);
    if (fd < 1)
        return rc != 0 ? -1 : static_cast<int>(header.size());
    if (rc != 0) {
        put_msg(msg_diskfull);
        return -1;
    }
    return static_cast<int>(crlf_length(header));
}

int bd_show(BDATA* b, const INDEX& rec, const char* file)
{
    TASK* t = cur_task;
    if (t == nullptr)
        return 1;
    const bool to_file = file != nullptr && file[0] != '\0';
    FileHandle out(to_file ? open_retry(file, O_WRONLY | O_APPEND | O_CREAT) : -1);
    if (to_file && out.get() < 1) {
        put_msg(msg_failed);
        return 1;
    }
    const int header = bd_show_header(b, rec, to_file ? out.get() : 0);
    if (header < 0)
        return 1;
    std::string text;
    if (idx_read_text(b, rec, text) != 0) {
        put_msg(msg_failed);
        return 1;
    }
    if (to_file) {
        if (write_checked(out.get(), text) != 0) {
            put_msg(msg_diskfull);
            return 1;
        }
    } else if (term_puts(text) != 0) {
        t->page_count = 0;
        return 1;
    }
    t->page_count = 0;
    if (to_file)
        term_printf(message_text(msg_saved), static_cast<long>(header) + static_cast<long>(text.size()));
    return 0;
}

bool bd_ask_delete(bool already_deleted)
{
    if (ask_yes(message_text(msg_askdelete)) != 1)
        return false;
    if (already_deleted) {
        put_msg(msg_deleted);
        return false;
    }
    return true;
}

int bd_delete(BDATA* b, int32_t n, INDEX& rec)
{
    if (is_guest() || (!area_is_sigop(b) && !bd_is_own(rec))) {
        put_msg(msg_bd_notyours);
        return 1;
    }
    if (!bd_ask_delete(rec.deleted != 0))
        return 1;
    const Mark m = set_deleted(b, n, 1, rec);
    if (m == Mark::changed)
        cmdlog_event(CMD_DEL_MESSAGE, field_view(b->name), field_view(rec.title));
    return report_mark(m, msg_delete, msg_deleted);
}

int bd_mark_deleted(BDATA* b, int32_t n)
{
    INDEX rec;
    return set_deleted(b, n, 1, rec) == Mark::failed ? 1 : 0;
}

int bd_undelete(BDATA* b, int32_t n, INDEX& rec)
{
    if (rec.deleted == 0) {
        put_msg(msg_exists);
        return 1;
    }
    return report_mark(set_deleted(b, n, 0, rec), msg_repair, msg_exists);
}

} // namespace kavo
