// Boards: board.dat, the board slots, the category directory's slots, the
// caller's new-article mark, list lines and the board listings.
#include "messages/board/board_area.h"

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
#include "core/files/index_reads.h"
#include "core/files/paths.h"
#include "core/term/message_text.h"
#include "core/term/questions.h"
#include "core/term/term_output.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "core/text/le_record.h"
#include "core/text/ranges.h"
#include "core/text/sjis.h"
#include "messages/frame/area_category.h"
#include "messages/frame/area_listing.h"
#include "messages/frame/area_range_list.h"
#include "platform/dir_list.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace kavo {

const AreaLabels board_labels = {
    "Mnotes Name Title Directory Flag Start End next Group\n"
    "Read-only Create-note sigOp Auto-del List Write Quit\n",
    "Mnotes          : ",
    "Name            : ",
    "Title           : ",
    "Directory       : ",
    "Flag            : ",
    "Start           : ",
    "End             : ",
    "neXt            : ",
    nullptr,
    "read/write Group: ",
    "Readonly group  : ",
    "Createnote group: ",
    "sigOp group     : ",
    "Auto delete     : ",
};

AreaSlots board_slots{
    .welcome = bd_welcome,
    .policy = bd_policy,
    .list = bd_list,
    .search = bd_search,
    .del = bd_dellist,
    .add = bd_addlist,
    .save = bd_save,
    .labels = &board_labels,
};

BoardMnotesHooks board_mnotes_hooks{
    .slots = {.del = bd_dellist, .add = bd_addlist, .save = bd_save, .labels = &board_labels},
};

namespace {

constexpr int64_t time_table_offset = 12800;

bool valid_board(const BDATA* b)
{
    return b != nullptr && b->index >= 0 && b->index < board_count;
}

// board.dat: a board in use is checked against its index files at
// start-up, and an mnotes board's response files after that.
constexpr AreaRecords board_records{
    board_file,
    boards,
    AREA_BOARD,
    "board",
    bd_set_methods,
    [](BDATA* b, std::string_view label) { return area_reconcile_files(b, label, "article", "articles"); },
    bd_save,
    [](BDATA* b) {
        if (b->mnotes != 0 && board_mnotes_hooks.mnindex_fix_files != nullptr)
            board_mnotes_hooks.mnindex_fix_files(b);
    },
};

// ---- the index-file hooks of the core ----

IndexArea describe_area(const BDATA* a)
{
    IndexArea out;
    out.kind = a->kind;
    out.serial = a->serial;
    out.mnotes = a->kind == AREA_BOARD && a->mnotes != 0;
    out.directory = std::string(field_view(a->directory));
    out.first_stored = a->first_stored;
    out.next = a->next;
    return out;
}

bool sigop_of(const BDATA* a)
{
    return area_is_sigop(a) != 0;
}

int resolve_user(std::string_view id)
{
    const std::string text(id);
    return input_user(text.c_str(), "Author:");
}

} // namespace

int bd_probe(BDATA* a, int32_t n)
{
    INDEX rec;
    const IndexArea ia = describe_area(a);
    // The probe must not close the session's files or fill the error log
    // for every gap: a quiet read of the slot.
    const std::string name = idx_file_name(ia, n);
    if (name.empty() || n < ia.first_stored || n >= ia.next)
        return -1;
    const std::string path(make_path(ia.directory, name));
    std::FILE* fp = fopen_read(path);
    if (fp == nullptr)
        return -1;
    IndexBytes bytes{};
    const bool got = std::fseek(fp, static_cast<long>(idx_slot(n)) * static_cast<long>(index_record_size), SEEK_SET) == 0 &&
                     std::fread(bytes.data(), 1, bytes.size(), fp) == bytes.size();
    std::fclose(fp);
    if (!got)
        return -1;
    rec = index_decode(bytes);
    return rec.deleted == 0 ? 1 : 0;
}

namespace {

// ---- the time table of an index file ----

struct TimeTable {
    int file = -1; // file number loaded, -1 none
    std::array<uint32_t, index_slots> times{};
};

// Tells the error log that an index file is gone (error 4) or too short to
// hold its records (error 9): its articles are lost. Quiet otherwise (the
// session's files stay open).
void report_lost_file(const std::string& path)
{
    if (path_exists(path))
        error_notice(ERR_FILE_SIZE, path + ": short index file");
    else
        error_notice(ERR_READ_OPEN, path);
}

// Loads the time table of the index file of n. 0; 1 after error 4 (the
// file is there but cannot be opened); 2 the file is missing or too short
// to hold the table (its articles are lost: reported, and passed over).
int load_times(const BDATA* b, int32_t n, TimeTable& tt)
{
    const IndexArea ia = describe_area(b);
    const std::string path(idx_path(ia, n));
    std::FILE* fp = fopen_read(path);
    if (fp == nullptr) {
        if (!path_exists(path)) {
            report_lost_file(path);
            return 2;
        }
        error_report(ERR_READ_OPEN, path);
        return 1;
    }
    std::array<uint8_t, index_slots * 4> raw{};
    const bool got = std::fseek(fp, static_cast<long>(time_table_offset), SEEK_SET) == 0 &&
                     std::fread(raw.data(), 1, raw.size(), fp) == raw.size();
    std::fclose(fp);
    if (!got) {
        report_lost_file(path);
        return 2;
    }
    for (int i = 0; i < index_slots; ++i) {
        const std::size_t o = static_cast<std::size_t>(i) * 4;
        tt.times[static_cast<std::size_t>(i)] = get_le32(raw, o);
    }
    tt.file = (n - 1) / index_slots;
    return 0;
}

} // namespace

// ---- set-up and the record file ----

void board_core_hooks_install()
{
    if (index_area_ops.describe == nullptr)
        index_area_ops.describe = describe_area;
    if (index_area_ops.is_sigop == nullptr)
        index_area_ops.is_sigop = sigop_of;
    if (index_area_ops.input_user == nullptr)
        index_area_ops.input_user = resolve_user;
    if (area_range_ops.first == nullptr)
        area_range_ops.first = area_first;
    if (area_range_ops.last == nullptr)
        area_range_ops.last = area_last;
    if (area_article_probe == nullptr)
        area_article_probe = bd_probe;
}

void bd_set_methods(BDATA* b)
{
    area_set_slots(*b, b->mnotes != 0 ? board_mnotes_hooks.slots : board_slots);
}

BDATA* bd_table_record(const BDATA* b)
{
    if (!valid_board(b))
        return nullptr;
    return &boards[static_cast<std::size_t>(b->index)];
}

int bd_save(BDATA* b)
{
    if (!valid_board(b))
        return 0;
    const int rc = area_record_save(board_records, *b);
    // The slots follow the kind only when it changed (the modify dialog):
    // a board saved after every stored article is read by other lines at
    // the same time, so its slots are not rewritten then.
    if ((b->mnotes != 0) != (b->read != board_slots.read))
        bd_set_methods(b);
    return rc != 0 ? 1 : 0;
}

// ---- board.dat against the index files ----

namespace {

bool number_ok(int64_t n) { return n >= 1 && n <= index_max_number + 1; }

std::string board_label(const BDATA* b)
{
    return area_record_label(board_records, *b);
}

// The file of next cut inside its record table: it cannot take an item,
// so writing goes on in the next file; the records it still holds stay.
void skip_cut_file(BDATA* a, const IndexArea& ia, const IndexLayout& layout, std::string_view label,
                   std::string_view items)
{
    IndexFileScan scan;
    index_file_scan(idx_path(ia, a->next), layout, scan);
    if (!scan.opened || scan.table_whole)
        return;
    const int32_t moved = (a->next - 1) / index_slots * index_slots + index_slots + 1;
    repair_notice(str_format("%s: %s is cut short (%ld bytes); new %s go on from %ld", label,
                             std::string(idx_path(ia, a->next)), static_cast<long>(scan.size), items,
                             static_cast<long>(moved)));
    a->next = moved;
}

// The number of the last item held by the area's files (0 none). The
// record of that item is cleared when a crash cut off its writing.
int32_t last_stored(const IndexArea& ia, const IndexLayout& layout, int low, int high, std::string_view item)
{
    for (int f = high; f >= low && f >= 0; --f) {
        const int32_t first = f * index_slots + 1;
        const std::string path(idx_path(ia, first));
        IndexFileScan scan;
        index_file_scan(path, layout, scan);
        if (!scan.opened)
            continue;
        int last = index_scan_last_used(scan);
        if (last >= 0 && index_slot_torn(scan, layout, last)) {
            INDEX rec = scan.recs[static_cast<std::size_t>(last)];
            rec.number = first + last;
            if (index_file_withdraw(path, layout, rec, last) == 0) {
                repair_notice(str_format("%s: the record of %s %ld was cut off in writing; cleared", path, item,
                                         static_cast<long>(rec.number)));
                scan.recs[static_cast<std::size_t>(last)] = INDEX{};
                scan.recs[static_cast<std::size_t>(last)].deleted = 1;
                last = index_scan_last_used(scan);
            }
        }
        if (last >= 0)
            return first + last;
    }
    return 0;
}

// Every file that should hold items first_stored .. next - 1 and is missing
// or cut: its items are gone, the others stay; the console and the log say
// so.
void report_lost_files(const BDATA* a, const IndexArea& ia, const IndexLayout& layout, std::string_view label,
                       std::string_view items)
{
    if (a->first_stored < 1 || a->next <= a->first_stored)
        return;
    for (int f = (a->first_stored - 1) / index_slots; f <= (a->next - 2) / index_slots; ++f) {
        const int32_t first = f * index_slots + 1;
        IndexFileScan scan;
        index_file_scan(idx_path(ia, first), layout, scan);
        if (scan.opened && scan.table_whole)
            continue;
        repair_notice(str_format("%s: %s is %s; %s %ld-%ld are lost, the others stay", label,
                                 std::string(idx_path(ia, first)), scan.opened ? "cut short" : "missing", items,
                                 static_cast<long>(first), static_cast<long>(first + index_slots - 1)));
    }
}

// Numbers of an area record that no arithmetic may take: rebuilt from the
// files (a recovery the console and the log tell of).
void repair_numbers(BDATA* a, std::string_view label)
{
    const bool bad_next = !number_ok(a->next);
    const bool bad_first = !number_ok(a->first_stored);
    const bool bad_range = !number_ok(a->start) || a->end < 0 || a->end > index_max_number;
    if (!bad_next && !bad_first && !bad_range && a->auto_delete >= 0)
        return;
    repair_notice(str_format("%s: numbers out of range (first %ld, start %ld, end %ld, next %ld, auto delete %d); "
                             "rebuilt from the index files",
                             label, static_cast<long>(a->first_stored), static_cast<long>(a->start),
                             static_cast<long>(a->end), static_cast<long>(a->next), a->auto_delete));
    if (bad_next)
        a->next = 1;
    if (bad_first)
        a->first_stored = 1;
    if (bad_range) {
        a->start = 1;
        a->end = 0;
    }
    if (a->auto_delete < 0)
        a->auto_delete = 0;
}

} // namespace

bool area_reconcile_files(BDATA* a, std::string_view label, std::string_view item, std::string_view items)
{
    const int32_t recorded_next = a->next;
    repair_numbers(a, label);
    const IndexArea ia = describe_area(a);
    const IndexLayout layout = idx_layout(ia);
    const std::string name_pattern = idx_name_pattern(ia);
    remove_rewrite_leftovers(ia.directory, name_pattern);
    const std::string pattern(make_path(ia.directory, name_pattern));
    int low = -1, high = -1;
    file_number_range(pattern, low, high);
    const int32_t last = last_stored(ia, layout, low, high, item);
    if (last >= a->next) {
        repair_notice(str_format("%s: %s up to %ld were stored past next %ld; next is now %ld", label, items,
                                 static_cast<long>(last), static_cast<long>(a->next), static_cast<long>(last + 1)));
        a->next = last + 1;
    }
    skip_cut_file(a, ia, layout, label, items);
    report_lost_files(a, ia, layout, label, items);
    area_fix_range(a, low, high, bd_probe);
    return a->next != recorded_next;
}

int bd_check_numbers(const BDATA* b)
{
    if (number_ok(b->next) && b->end >= 0 && b->end <= index_max_number)
        return 0;
    error_notice(ERR_FILE_DATA, str_format("%s: next %ld, end %ld out of range", board_label(b),
                                           static_cast<long>(b->next), static_cast<long>(b->end)));
    return 1;
}

void bd_move_next_past_stored(BDATA* b)
{
    const IndexArea ia = describe_area(b);
    const IndexLayout layout = idx_layout(ia);
    IndexFileScan scan;
    int scanned = -1;
    const int32_t from = b->next;
    int32_t n = from;
    for (; n <= index_max_number; ++n) {
        if ((n - 1) / index_slots != scanned) {
            scanned = (n - 1) / index_slots;
            index_file_scan(idx_path(ia, n), layout, scan);
        }
        const int slot = idx_slot(n);
        if (!scan.opened || slot >= scan.whole || index_slot_unused(scan.recs[static_cast<std::size_t>(slot)]))
            break;
        if (scan.recs[static_cast<std::size_t>(slot)].deleted == 0 && !index_slot_torn(scan, layout, slot)) {
            if (b->end == 0)
                b->start = n;
            b->end = n;
        }
    }
    if (n == from)
        return;
    b->next = n;
    repair_notice(str_format("%s: articles %ld-%ld were stored past next; next is now %ld", board_label(b),
                             static_cast<long>(from), static_cast<long>(n - 1), static_cast<long>(n)));
}

void bd_scan_range(BDATA* b)
{
    const std::string pattern = str_format("b%02d_????.idx", b->serial);
    const std::string full(make_path(field_view(b->directory), pattern));
    int low = -1, high = -1;
    file_number_range(full, low, high);
    area_fix_range(b, low, high, bd_probe);
}

void bd_init(BDATA* category)
{
    con_puts("setting board data ");
    category->policy = bd_cat_policy;
    category->add = bd_cat_add;
    area_records_load(board_records);
    con_puts("\n");
}

// ---- marks ----

uint32_t bd_mark(const BDATA* b)
{
    if (cur_task == nullptr || !valid_board(b))
        return 0;
    return static_cast<uint32_t>(cur_task->user.sequencers[static_cast<std::size_t>(b->index)]);
}

void bd_set_mark(const BDATA* b, uint32_t when)
{
    if (cur_task == nullptr || !valid_board(b))
        return;
    cur_task->user.sequencers[static_cast<std::size_t>(b->index)] = static_cast<int32_t>(when);
}

int32_t bd_first_new(BDATA* b, uint32_t mark)
{
    return bd_first_new(b, mark, nullptr);
}

int32_t bd_first_new(BDATA* b, uint32_t mark, IndexReads* reads)
{
    if (b->end == 0 || mark >= b->last_write)
        return b->next;
    TimeTable tt;
    int32_t n = b->end;
    const int32_t start = b->start;
    while (n >= start && n >= 1) {
        if ((n - 1) / index_slots != tt.file) {
            int rc = 0;
            if (reads != nullptr && reads->time_words(b, n, tt.times))
                tt.file = (n - 1) / index_slots;
            else
                rc = load_times(b, n, tt);
            if (rc == 1)
                return -1;
            if (rc == 2) {
                // A missing or cut file: the walk goes on below it.
                n = (n - 1) / index_slots * index_slots;
                continue;
            }
        }
        if (tt.times[static_cast<std::size_t>(idx_slot(n))] <= mark)
            break;
        --n;
    }
    if (n < start)
        return start;
    return n + 1;
}

// ---- slots ----

int bd_welcome(BDATA* b)
{
    if (cur_task == nullptr)
        return 0;
    if (area_welcome_file(*b, "B%02d_WELC") == 1)
        return 1;
    const int32_t last = area_last(b);
    const int32_t first = area_first(b);
    int rc;
    if (last == 0)
        rc = term_printf(message_text(msg_bd_infono), b->title, b->name, first, last);
    else
        rc = term_printf(message_text(msg_bd_info), b->title, b->name, first, last);
    if (rc != 0)
        return rc;
    const int32_t fresh = bd_first_new(b, bd_mark(b));
    if (fresh >= 1 && fresh <= last)
        rc = term_printf(message_text(msg_bd_new), fresh);
    return rc;
}

void bd_policy(BDATA* b)
{
    if (show_msgfile(area_file_name(*b, "B%02d_POL"), true) != 1)
        put_help(msg_bd_help, access_is_sysop());
}

void bd_cat_policy(BDATA* category)
{
    category_policy(category, msg_bdmain_help);
}

int bd_cat_add(BDATA*, const char*)
{
    static constexpr CategoryKind kind{
        "Adding board", "Can't create board any more.\n", boards,
        [](BDATA& b) {
            b.mnotes = 0;
            if (ask_yes("MNOTES") == 1)
                b.mnotes = 1;
            bd_set_methods(&b);
        },
    };
    return category_add(kind);
}

std::string bd_list_text(const INDEX& rec, bool is_new, int width)
{
    std::string title(field_view(rec.title));
    str_cut_width(title, std::max(width - 27, 10));
    std::string author(field_view(rec.author_id));
    if (rec.origin_host != 0)
        author += "@";
    const uint32_t when = rec.origin_host != 0 ? rec.time2 : rec.time;
    const std::string date(time_format(when, 3));
    return str_format("%c%4ld%c%s %-11s%s\n", is_new ? '>' : ' ', static_cast<long>(rec.number),
                      rec.deleted != 0 ? '*' : ' ', date, author, title);
}

int bd_list_line(BDATA* b, const INDEX& rec)
{
    if (rec.deleted != 0 && !area_is_sigop(b))
        return 0;
    const int width = cur_task != nullptr ? cur_task->user.width : 80;
    const bool is_new = rec.time > bd_mark(b);
    return term_puts(bd_list_text(rec, is_new, width)) != 0 ? 1 : 0;
}

int bd_list_range(BDATA* b, int32_t from, int32_t to)
{
    int reported = -1; // the lost file told of last
    // A number whose file is missing or cut is passed over (the error log
    // told once a file): the articles of the other files are still listed.
    const auto lost = [b, &reported](int32_t n) {
        if (bd_probe(b, n) >= 0)
            return false;
        if ((n - 1) / index_slots != reported) {
            reported = (n - 1) / index_slots;
            report_lost_file(std::string(idx_path(b, n)));
        }
        return true;
    };
    return area_list_range(b, from, to, {1, lost, [b](const INDEX& rec) { return bd_list_line(b, rec); }});
}

namespace {

constexpr ListingKind board_listing{msg_bd_infono, area_last, bd_list_range, bd_list_line,
                                   "%ld article(s) found.\n"};

} // namespace

void bd_list(BDATA* b, const char* arg)
{
    listing_list(b, arg, board_listing);
}

void bd_search(BDATA* b, const char* arg)
{
    listing_find(b, arg, board_listing);
}

int bd_dellist(BDATA* b, const char*)
{
    return listing_set_skip(b, valid_board(b), &USER::board_skip, 1, msg_dellist);
}

int bd_addlist(BDATA* b, const char*)
{
    listing_set_skip(b, valid_board(b), &USER::board_skip, 0, msg_addlist);
    return 0;
}

} // namespace kavo
