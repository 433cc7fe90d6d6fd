// Pools: pool.dat, the pool slots, the category directory's slots, the
// files of an entry, the caller's mark, the entry display and list lines.
#include "messages/pool/pool_area.h"

#include "areas/tree/access.h"
#include "areas/tree/area_tree.h"
#include "areas/tree/directory_area.h"
#include "areas/users/user_file.h"
#include "core/base/console_output.h"
#include "core/base/task.h"
#include "core/base/time_format.h"
#include "core/defs/definitions.h"
#include "core/defs/message_numbers.h"
#include "core/files/error.h"
#include "core/files/file_access.h"
#include "core/files/locks.h"
#include "core/files/paths.h"
#include "core/term/message_text.h"
#include "core/term/questions.h"
#include "core/term/term_output.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "core/text/sjis.h"
#include "core/text/text_util.h"
#include "messages/board/board_area.h"
#include "messages/board/board_article.h"
#include "messages/frame/area_category.h"
#include "messages/frame/area_listing.h"
#include "messages/frame/area_range_list.h"
#include "platform/dir_list.h"
#include "platform/file_share.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace kavo {

// Keeps the pool records in step with pool.dat and gives each its slots, then serves callers who
// list, search or read entries. pl_init loads the table before it clears upload leftovers, because
// the directories to clear come from the loaded records. Entry text is built from an INDEX by
// pl_header_text and pl_list_text, and the printing functions add the checks on who may see it.
// The new-file mark lives in the current task's user record, so without a task it reads as 0.
// Range changes are made under the data lock and then written by pl_save; an end of 0 stands for a
// pool with nothing to list.
const AreaLabels pool_labels = {
    "Name Title Directory Flag Start End neXt Group Read-only sigOp ISH-os List Write Quit\n",
    nullptr,
    "Name            : ",
    "Title           : ",
    "Directory       : ",
    "Flag            : ",
    "Start           : ",
    "End             : ",
    "neXt            : ",
    "ISH os          : ",
    "read/write Group: ",
    "Readonly group  : ",
    nullptr,
    "sigOp group     : ",
    nullptr,
};

namespace {

// Guards each use of index as a subscript of pools or of the caller's pool_marks: null, another
// kind of area or an index outside 0..pool_count-1 is refused.
bool valid_pool(const BDATA* p)
{
    return p != nullptr && p->kind == AREA_POOL && p->index >= 0 && p->index < pool_count;
}

// pool.dat: a pool in use is checked against its index files at start-up.
constexpr AreaRecords pool_records{
    pool_file,
    pools,
    AREA_POOL,
    "pool",
    pl_set_methods,
    [](BDATA* p, std::string_view label) { return area_reconcile_files(p, label, "file", "files"); },
    pl_save,
    nullptr,
};

// The sign of deleted carries the state: negative is hidden, positive deleted, 0 visible. kind8
// only matters for a negative value, where it tells a file being checked from one merely hidden.
const char* state_text(const INDEX& rec)
{
    if (rec.deleted < 0)
        return rec.kind8 != 0 ? " (Checking)" : " (Hidden)";
    if (rec.deleted > 0)
        return " (Deleted)";
    return "";
}

// Appends text to the file at path (created when missing). False when it
// cannot be opened or a write fails.
bool append_to(const char* path, std::string_view text)
{
    std::FILE* fp = fopen_retry(path, "ab");
    if (fp == nullptr)
        return false;
    const bool good = fputs_checked(text, fp) == 0;
    // fclose stands first so that it runs even after a failed write; buffered data may also fail
    // only here, which counts as a failure too.
    return std::fclose(fp) == 0 && good;
}

std::string with_crlf(std::string_view text)
{
    std::string out;
    // Room for one added CR per 16 bytes, so 1600 bytes reserve 1700; text with shorter lines just
    // makes the string grow.
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n')
            out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

} // namespace

// ---- records and files ----

BDATA* pl_table_record(const BDATA* p)
{
    // p may be a working copy outside the table, so the record is found by its index and not by
    // its address.
    if (!valid_pool(p))
        return nullptr;
    return &pools[static_cast<std::size_t>(p->index)];
}

AreaSlots pool_slots{
    .welcome = pl_welcome,
    .policy = pl_policy,
    .list = pl_list,
    .search = pl_search,
    .del = pl_dellist,
    .add = pl_addlist,
    .save = pl_save,
    .labels = &pool_labels,
};

void pl_set_methods(BDATA* p)
{
    area_set_slots(*p, pool_slots);
}

int pl_save(BDATA* p)
{
    // A record that is not a pool is refused before anything is written, since its index would
    // name a wrong place in the file.
    if (!valid_pool(p))
        return 1;
    const int rc = area_record_save(pool_records, *p);
    // The slots are put back whether or not the write succeeded, so the record stays usable after
    // a failure.
    pl_set_methods(p);
    return rc != 0 ? 1 : 0;
}

// Serial 3 and file 12 give "f03_0012.lib". The widths are minimums, so file 12345 simply gets a
// longer name.
std::string pl_path(const BDATA* p, int32_t n)
{
    return std::string(
        make_path(field_view(p->directory), str_format("f%02d_%04ld.lib", p->serial, static_cast<long>(n))));
}

std::string pl_tmp_path(const BDATA* p)
{
    const int line = cur_task != nullptr ? cur_task->line_no : 0;
    return std::string(make_path(field_view(p->directory), str_format("tlib%02d", line)));
}

namespace {

// Work files of uploads that a stop cut off in a pool directory: a line's
// "tlibNN" and the transfer's ".tlibNN.XXXXXX" beside it. Stored files are
// named by their number, so no record names one of these.
int remove_upload_leftovers(const std::string& dir)
{
    std::vector<DirEntry> entries;
    if (!list_dir(dir.empty() ? std::string(".") : dir, entries))
        return 0;
    int removed = 0;
    // Both patterns want exactly two characters after "tlib", and only regular files are taken. A
    // file is counted only when remove_path returns true, so the notice does not claim files that
    // stayed.
    for (const DirEntry& e : entries)
        if (e.is_regular && (file_wild_match("tlib??", e.name) || file_wild_match(".tlib??.??????", e.name)) &&
            remove_path(std::string(make_path(dir, e.name))))
            ++removed;
    return removed;
}

// Start-up: each directory of a pool in use, once.
void clear_upload_leftovers(int in_use)
{
    std::vector<std::string> done;
    for (int i = 0; i < in_use; ++i) {
        const BDATA& p = pools[static_cast<std::size_t>(i)];
        std::string dir(field_view(p.directory));
        // Pools may share a directory; the list of finished ones keeps it from being scanned
        // again. Records marked empty are passed over.
        if (p.empty != 0 || std::find(done.begin(), done.end(), dir) != done.end())
            continue;
        if (const int n = remove_upload_leftovers(dir); n > 0)
            error_notice(ERR_NOTICE, str_format("%s: %d temporary files of interrupted uploads removed", dir, n));
        done.push_back(std::move(dir));
    }
}

} // namespace

void pl_init(BDATA* category)
{
    con_puts("setting pool data ");
    board_core_hooks_install();
    category->policy = pl_cat_policy;
    category->add = pl_cat_add;
    const int n = area_records_load(pool_records);
    // This belongs to start-up only: the patterns match the work file of any line, so a later call
    // would delete uploads still being received.
    clear_upload_leftovers(n);
    con_puts("\n");
}

// ---- marks ----

int32_t pl_mark(const BDATA* p)
{
    // With no caller or no valid pool the mark is 0, which makes every file numbered from 1 up
    // count as new.
    if (cur_task == nullptr || !valid_pool(p))
        return 0;
    return cur_task->user.pool_marks[static_cast<std::size_t>(p->index)];
}

// Sets the mark in either direction. pl_raise_mark is the one to use after a file was seen, as it
// leaves a mark of 10 alone when file 7 is read.
void pl_set_mark(const BDATA* p, int32_t n)
{
    if (cur_task == nullptr || !valid_pool(p))
        return;
    cur_task->user.pool_marks[static_cast<std::size_t>(p->index)] = n;
}

void pl_raise_mark(const BDATA* p, int32_t n)
{
    if (n > pl_mark(p))
        pl_set_mark(p, n);
}

// ---- entries ----

std::string_view pl_file_name(const INDEX& rec)
{
    return field_view(rec.title);
}

// Steps over the name, then over the NULs behind it, and takes the rest. For "a.lzh", NUL, "tools"
// the index stops at 5, moves to 6 and yields "tools". A title with nothing after the name runs to
// the end of the field and gives an empty view.
std::string_view pl_comment(const INDEX& rec)
{
    const std::size_t size = sizeof(rec.title);
    std::size_t i = 0;
    while (i < size && rec.title[i] != '\0')
        ++i;
    while (i < size && rec.title[i] == '\0')
        ++i;
    if (i >= size)
        return {};
    return field_view(rec.title + i, size - i);
}

void pl_set_title(INDEX& rec, std::string_view name, std::string_view comment)
{
    constexpr std::size_t room = sizeof(rec.title) - 1; // name, NUL, comment, final NUL
    // The whole field is wiped first, so no tail of an older comment survives behind a shorter
    // one. For the same reason name and comment must not be views into this rec.title.
    std::fill(std::begin(rec.title), std::end(rec.title), '\0');
    name = name.substr(0, sjis_fit(name, room - 1));
    std::copy(name.begin(), name.end(), rec.title);
    // The name goes first and the comment gets what remains. In a 64-byte title room is 63, so a
    // 12-byte name leaves 63 - 12 - 1 = 50 bytes for the comment, and the last byte stays NUL.
    const std::size_t left = room - name.size() - 1;
    comment = comment.substr(0, sjis_fit(comment, left));
    std::copy(comment.begin(), comment.end(), rec.title + name.size() + 1);
}

bool pl_visible(const BDATA* p, const INDEX& rec)
{
    return rec.deleted == 0 || area_is_sigop(p) != 0;
}

std::string xfer_time(int64_t bytes)
{
    // Ten bits on the line are reckoned for a byte: 9600 bps gives 960 bytes a second, so 96000
    // bytes take 96000 / 960 + 1 = 101 seconds. The added second keeps short files from showing
    // zero, and an unknown speed gives 1 without dividing by zero.
    const int64_t per_second = cur_task != nullptr ? cur_task->data_bps / 10 : 0;
    const int64_t seconds = per_second <= 0 ? 1 : bytes / per_second + 1;
    return std::string(elapsed_format(static_cast<uint32_t>(std::min<int64_t>(seconds, UINT32_MAX)), 1));
}

std::string pl_header_text(const BDATA* p, const INDEX& rec)
{
    const std::string when(time_format(rec.time, 1));
    const std::string name(pl_file_name(rec));
    const std::string comment(pl_comment(rec));
    const std::string address = bd_author_address(rec);
    // The accessors hand out writable references, so they are called on a copy and the const rec
    // stays untouched.
    INDEX copy = rec;
    const int32_t size = copy.file_size();
    const int downloads = copy.downloads();
    const char* kind = copy.binary() != 0 ? "binary" : "text";
    return str_format(message_text(msg_pl_header), p->title, p->name, static_cast<long>(rec.number),
                      static_cast<long>(area_last(p)), name, comment, when, state_text(rec), downloads, address,
                      rec.author_handle, static_cast<long>(size), kind, xfer_time(size));
}

int pl_show(BDATA* p, const INDEX& rec, const char* save_path)
{
    TASK* t = cur_task;
    if (t == nullptr)
        return 1;
    const std::string header = pl_header_text(p, rec);
    std::string text;
    // The description is read before anything is printed or saved, so a failed read leaves no
    // header standing alone.
    if (idx_read_text(p, rec, text) != 0)
        return 1;
    if (save_path != nullptr && save_path[0] != '\0') {
        // Saved text gets CR LF line ends, and header and description go out in one append. The
        // size reported below is that of the converted text.
        const std::string whole = with_crlf(header) + with_crlf(text);
        if (!append_to(save_path, whole)) {
            put_msg(msg_diskfull);
            return 1;
        }
        term_printf(message_text(msg_saved), static_cast<long>(whole.size()));
        return 0;
    }
    // When the header is stopped the description is not sent at all.
    const int rc = term_puts(header) != 0 || term_puts(text) != 0 ? 1 : 0;
    t->page_count = 0;
    return rc;
}

std::string pl_list_text(const INDEX& rec, bool is_new, int width)
{
    std::string text(pl_file_name(rec));
    text += ' ';
    text += pl_comment(rec);
    // Name and comment share what the line leaves after 33 columns, but never less than 10: 47 at
    // width 80, 10 at width 40.
    str_cut_width(text, std::max(width - 33, 10));
    std::string author(field_view(rec.author_id));
    if (rec.origin_host != 0)
        author += "@";
    INDEX copy = rec;
    // Kilobytes are rounded up, so 1 byte shows as 1K and 2049 bytes as 3K. A negative size counts
    // as 0, and the sum is made in 64 bits so that adding 1023 cannot overflow.
    const int64_t kb = (static_cast<int64_t>(std::max(copy.file_size(), 0)) + 1023) / 1024;
    const char mark = rec.deleted < 0 ? '*' : rec.deleted > 0 ? '-' : ' ';
    const std::string date(time_format(rec.time, 3));
    return str_format("%c%4ld%c%s%5ldK %-11s%s\n", is_new ? '>' : ' ', static_cast<long>(rec.number), mark, date,
                      static_cast<long>(kb), author, text);
}

int pl_list_line(BDATA* p, const INDEX& rec)
{
    // An entry the caller may not see returns 0 like a printed one, so the listing goes on instead
    // of stopping.
    if (!pl_visible(p, rec))
        return 0;
    const int width = cur_task != nullptr ? cur_task->user.width : 80;
    return term_puts(pl_list_text(rec, rec.number > pl_mark(p), width)) != 0 ? 1 : 0;
}

int pl_list_range(BDATA* p, int32_t from, int32_t to)
{
    if (cur_task == nullptr)
        return 0;
    if (area_last(p) == 0) {
        term_printf(message_text(msg_pl_infono), p->title, p->name);
        return 0;
    }
    return area_list_range(p, from, to, {1, {}, [p](const INDEX& rec) { return pl_list_line(p, rec); }});
}

// ---- ranges ----

void pl_widen_range(BDATA* p, int32_t n)
{
    {
        // The inner block releases the lock before pl_save runs.
        MemLock hold = lock_mem();
        area_widen_range(*p, n);
    }
    pl_save(p);
}

// Changes the range only when n is one of its borders; a file in the middle leaves it as it is,
// though the record is saved all the same.
void pl_narrow_range(BDATA* p, int32_t n)
{
    {
        MemLock hold = lock_mem();
        if (n == p->end) {
            int32_t e = n - 1;
            // Walks down to the next file that bd_probe answers with 1. If 5 was the end and 4 is
            // hidden too, e stops at 3. Finding none down to first_stored sets end to 0, and the
            // search for a new start is then skipped.
            while (e >= 1 && e >= p->first_stored && bd_probe(p, e) != 1)
                --e;
            p->end = (e >= 1 && e >= p->first_stored) ? e : 0;
        }
        if (n == p->start && p->end != 0) {
            int32_t s = n + 1;
            for (;; ++s) {
                const int r = bd_probe(p, s);
                if (r == 1)
                    break;
                // A negative probe ends the upward search, which has no other bound, and leaves
                // the pool empty.
                if (r < 0) {
                    p->end = 0;
                    break;
                }
            }
            p->start = s;
        }
    }
    pl_save(p);
}

// ---- slots ----

int pl_welcome(BDATA* p)
{
    if (cur_task == nullptr)
        return 0;
    if (area_welcome_file(*p, "p%02d_welc") == 1)
        return 1;
    const int32_t last = area_last(p);
    const int32_t first = area_first(p);
    int rc = term_printf(message_text(last > 0 ? msg_pl_info : msg_pl_infono), p->title, p->name,
                         static_cast<long>(first), static_cast<long>(last));
    if (rc != 0 || last <= 0)
        return rc;
    // With mark 3 and files 10 to 12, fresh starts as 4, the mark becomes 9 and file 10 is
    // announced. With mark 12, fresh is 13 and nothing is said.
    int32_t fresh = pl_mark(p) + 1;
    if (fresh > last)
        return 0;
    if (fresh < first) {
        // The mark is the highest number seen: the first file stays new.
        pl_set_mark(p, first - 1);
        fresh = first;
    }
    return term_printf(message_text(msg_pl_new), static_cast<long>(fresh));
}

void pl_policy(BDATA* p)
{
    // The pool's own policy file wins; the built-in help is shown only when show_msgfile returns a
    // negative value.
    if (show_msgfile(area_file_name(*p, "p%02d_pol"), false) < 0)
        put_help(msg_pl_help, area_is_sigop(p) != 0);
}

void pl_cat_policy(BDATA* category)
{
    category_policy(category, msg_plmain_help);
}

int pl_cat_add(BDATA*, const char*)
{
    static constexpr CategoryKind kind{
        "Adding pool", "Can't create pool any more.\n", pools,
        [](BDATA& p) {
            p.ish_os = 255;
            pl_set_methods(&p);
        },
    };
    return category_add(kind);
}

namespace {

// Listing and searching share this description, so both print the same lines and judge new files
// by the same mark.
constexpr ListingKind pool_listing{msg_pl_infono, pl_mark, pl_list_range, pl_list_line, "%ld file(s) found\n"};

} // namespace

void pl_list(BDATA* p, const char* arg)
{
    listing_list(p, arg, pool_listing);
}

void pl_search(BDATA* p, const char* arg)
{
    listing_find(p, arg, pool_listing);
}

int pl_dellist(BDATA* p, const char*)
{
    // Leaving the list sets the caller's skip flag for this pool to 1, and pl_addlist sets it back
    // to 0; the pool itself is not changed.
    return listing_set_skip(p, valid_pool(p), &USER::pool_skip, 1, msg_dellist);
}

int pl_addlist(BDATA* p, const char*)
{
    listing_set_skip(p, valid_pool(p), &USER::pool_skip, 0, msg_addlist);
    return 0;
}

} // namespace kavo
