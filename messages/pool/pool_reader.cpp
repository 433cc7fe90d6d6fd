// The pool reader: what a pool gives the shared reader (the start after
// the caller's mark, its own one-key commands), the download, and the
// upload dialog of the write slot.
#include "messages/pool/pool_reader.h"

#include "areas/tree/access.h"
#include "areas/users/user_file.h"
#include "core/base/task.h"
#include "core/base/time_format.h"
#include "core/defs/definitions.h"
#include "core/defs/message_numbers.h"
#include "core/editor/editor_work.h"
#include "core/editor/line_editor.h"
#include "core/files/cmdlog.h"
#include "core/term/line_driver.h"
#include "core/term/line_editing.h"
#include "core/term/message_text.h"
#include "core/term/questions.h"
#include "core/term/term_output.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "messages/frame/area_reader.h"
#include "messages/pool/pool_area.h"
#include "messages/pool/pool_files.h"
#include "messages/pool/pool_transfer.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

namespace kavo {

namespace {

// The room in bytes that name and comment share; the answer buffers add one more byte for the
// closing NUL.
constexpr std::size_t title_room = 63;

// A failing remove is ignored on purpose: with no file there, the wanted state is already reached.
void remove_work_file()
{
    const std::string path = editwork::work_path();
    if (!path.empty())
        std::remove(path.c_str());
}

// The mark is the last file the caller has seen, so with a mark of 41 reading starts at 42. With
// everything seen, the result lies one past the last file.
int32_t first_new(BDATA* p)
{
    return pl_mark(p) + 1;
}

// A file shown moves the caller's mark past it; a page of its own unless
// reading fast.
int show(ReaderPlace& at, const INDEX& r, bool fast)
{
    if (!fast) {
        term_newpage(1);
        cur_task->page_count = 1;
    }
    const int rc = pl_show(at.area, r, nullptr);
    // Raised whatever pl_show returned, so an entry stopped halfway counts as seen too.
    pl_raise_mark(at.area, r.number);
    return rc;
}

void show_again(ReaderPlace& at)
{
    at.shown = 0;
}

// Takes the current file's record from the index again after a command changed it there. When the
// read fails the old copy stays, so at.rec never holds a half-read record.
void reload(ReaderPlace& at)
{
    INDEX r;
    if (idx_read(at.area, at.cur, r) == 0)
        at.rec = r;
}

// The sigop's c (a copy to another pool), i (the text converted to ish)
// and u (undelete).
void sigop_key(ReaderPlace& at, char k, const char* arg)
{
    // at.rec may still belong to another file than at.cur, so the numbers are compared before a
    // command touches it. Copying and converting also need a file that is not deleted.
    const bool plain = at.rec.number == at.cur && at.rec.deleted == 0;
    switch (k) {
    case 'c':
        if (plain)
            pl_copy(at.area, at.rec, arg);
        break;
    case 'i':
        if (plain && at.rec.binary() == 0 && pl_ish_convert(at.area, at.rec) == 0)
            show_again(at);
        break;
    default: // 'u'
        // Only the number is checked here: a deleted record is just what this command works on, so
        // plain would shut it out.
        if (at.rec.number == at.cur)
            pl_undelete(at.area, at.rec);
        break;
    }
}

void upload(ReaderPlace& at)
{
    put_msg(msg_pl_write);
    // Called with show 0 because the reader displays the new entry itself: the position moves to
    // the last file, the one just appended, and shown is cleared.
    if (pl_write(at.area, nullptr, 0) == 0) {
        at.cur = area_last(at.area);
        show_again(at);
    }
}

// Runs one command key. unknown hands the key back as not handled here, done ends the reading, and
// go_on stays in the reader, also when a command was refused or failed.
ReaderStep key(ReaderPlace& at, char k, const char* arg)
{
    BDATA* p = at.area;
    const bool current = at.rec.number == at.cur;
    switch (k) {
    case '!': case 'k':
        // Leaving with these keys marks the whole pool as seen, while q leaves the mark where it
        // is.
        pl_raise_mark(p, area_last(p));
        return ReaderStep::done;
    case 'q':
        return ReaderStep::done;
    case 'c': case 'i': case 'u':
        // For other callers these keys count as unknown rather than denied.
        if (area_is_sigop(p) == 0)
            return ReaderStep::unknown;
        sigop_key(at, k, arg);
        break;
    case 'd':
        if (current)
            pl_delete(p, at.rec);
        break;
    case 'e':
        if (current && pl_edit_comment(p, at.rec) == 0)
            show_again(at);
        break;
    case 'w':
        upload(at);
        break;
    case 'x':
        if (current) {
            pl_download(p, at.rec, arg);
            // pl_download changes the stored record (size, count, deleted mark), so the reader's
            // copy is fetched again.
            reload(at);
        }
        break;
    default:
        return ReaderStep::unknown;
    }
    return ReaderStep::go_on;
}

int finish(ReaderPlace&)
{
    return 0;
}

// The table reader_run works from. pl_show serves as the save callback too, so a change to an
// entry's layout there reaches both the screen and saved text.
constexpr ReaderKind pool_kind{
    .help = msg_pl_comhelp,
    .prompt = msg_plprompt,
    .line_room = 80,
    .range_ends = false,
    .unreadable_ends = false,
    .welcome = pl_welcome,
    .first_new = first_new,
    .current = pl_mark,
    .none_new = nullptr,
    .show = show,
    .key = key,
    .finish = finish,
    .list_range = pl_list_range,
    .save = pl_show,
};

// Asks a line into buf; empty answers are asked again unless allowed. 0
// answered; 1 cancelled.
int ask_line(std::string_view prompt, std::span<char> buf, bool empty_ok)
{
    for (;;) {
        if (term_gets(prompt, buf) != 0)
            return 1;
        if (empty_ok || buf[0] != '\0')
            return 0;
    }
}

} // namespace

int pl_read(BDATA* p, const char* arg)
{
    return reader_run(p, arg, pool_kind);
}

int pl_download(BDATA* p, INDEX& rec, const char* protocol)
{
    TASK* t = cur_task;
    if (t == nullptr || rec.deleted != 0)
        return 1;
    const int32_t n = rec.number;
    const int rc = send_file(pl_path(p, n), p->ish_os, rec, protocol);
    if (rc == 0) {
        // One is added so that a transfer ending in the second it began counts as 1 rather than 0;
        // from 1000 to 1030 gives 31.
        const uint32_t spent = now() - t->xfer_start + 1;
        term_printf(message_text(msg_counttime), std::string(elapsed_format(spent, 1)));
        // Stops at the largest value instead of wrapping round to zero.
        if (t->user.download_count < UINT32_MAX)
            ++t->user.download_count;
        cmdlog_event(CMD_DOWNLOAD, field_view(p->name), pl_file_name(rec));
    }
    // Runs after a failed transfer as well, since send_file may have found a new size or a missing
    // body. Only a sent file raises the count.
    pl_after_download(p, n, rec, rc == 0);
    return rc;
}

int pl_input_upload(INDEX& rec, std::string_view tmp_path)
{
    std::array<char, title_room + 1> name{};
    if (ask_line("File name: ", name, false) != 0)
        return 1;
    const std::string base = pool_base_name(field_view(name));
    std::array<char, title_room + 1> comment{};
    // The comment gets what the name leaves, less one byte between them: a name of 20 gives 62 -
    // 20 = 42 bytes. A name of 62 or more leaves 0, and the min keeps the unsigned subtraction
    // from wrapping.
    const std::size_t room = title_room - 1 - std::min(base.size(), title_room - 1);
    if (ask_line("Comment  : ", std::span<char>(comment.data(), room + 1), true) != 0)
        return 1;
    pl_set_title(rec, base, field_view(comment));
    put_msg(msg_pl_longcomment);
    // Must come before the editor starts, so that text from an earlier edit cannot end up in this
    // description.
    remove_work_file();
    if (editor(0, 0) == 0)
        return 1;
    for (;;) {
        // A failed transfer can be repeated without asking for name, comment and description
        // again; only refusing the retry gives up the upload.
        const int64_t got = recv_file(rec, tmp_path);
        if (got > 0) {
            rec.file_size() = static_cast<int32_t>(std::min<int64_t>(got, INT32_MAX));
            return 0;
        }
        if (ask_yes(message_text(msg_upretry)) != 1)
            return 1;
    }
}

int pl_write(BDATA* p, const char*, int show)
{
    if (cur_task == nullptr)
        return 1;
    // Checked before the dialog, so a caller without write access is turned away before typing or
    // sending anything.
    if (!area_can_write(p)) {
        put_msg(msg_denied);
        return 1;
    }
    INDEX rec;
    const std::string tmp = pl_tmp_path(p);
    if (pl_input_upload(rec, tmp) != 0)
        return 1;
    std::string description;
    copy_editor_text(description, 0);
    if (pl_store_upload(p, rec, tmp, description) != 0) {
        // Storing renames the body out of tmp; when it fails, the received file would otherwise
        // stay behind.
        std::remove(tmp.c_str());
        return 1;
    }
    cmdlog_event(CMD_UPLOAD, field_view(p->name), pl_file_name(rec));
    if (show != 0)
        pl_show(p, rec, nullptr);
    return 0;
}

} // namespace kavo
