// Mnotes boards, index level: the slots but the read command, index lines,
// the walk through unread notes, retitling, expiry and the repair of a
// board's files.
#include "messages/mnotes/mnotes_index.h"

#include "areas/tree/access.h"
#include "core/base/task.h"
#include "core/base/time_format.h"
#include "core/defs/definitions.h"
#include "core/defs/message_numbers.h"
#include "core/files/error.h"
#include "core/files/file_access.h"
#include "core/files/locks.h"
#include "core/files/paths.h"
#include "core/term/line_editing.h"
#include "core/term/message_text.h"
#include "core/term/term_output.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "core/text/le_record.h"
#include "core/text/sjis.h"
#include "core/text/text_util.h"
#include "core/web/web_page.h"
#include "messages/board/board_area.h"
#include "messages/board/board_writer.h"
#include "messages/frame/area_listing.h"
#include "messages/frame/area_range_list.h"
#include "messages/mnotes/mnotes_file.h"
#include "messages/mnotes/mnotes_lists.h"
#include "platform/dir_list.h"
#include "platform/file_io.h"
#include "platform/file_share.h"

#include <algorithm>
#include <array>
#include <ctime>

namespace kavo {

namespace {

// Lists, searches and maintains an mnotes board through the INDEX records of its notes. Listing
// and searching both end in mnindex_line, whose text comes from mnindex_line_text, where notes
// hidden from the caller drop out. The unread search goes by the last response times kept in each
// index file, and reads a record only when its time is new enough. A record is changed by reading
// it again under the data lock and writing it back. Expiry marks old notes first, then rebuilds
// the range and lets mnindex_fix_files remove leftover files.
char status_char(INDEX n, bool skipped)
{
    if (skipped)
        return '?';
    const int8_t s = n.note_status();
    return s < 0 ? '-' : s > 0 ? '@' : ' ';
}

// The time words of one index file (the last response time of each note).
struct TimeWords {
    int file = -1;
    std::array<uint32_t, index_slots> t{};
};

// Loads the last response times of the index file that holds note n. tw.file is set only after a
// full read, so a failed load never passes for a cached file.
bool load_time_words(BDATA* b, int32_t n, TimeWords& tw)
{
    const std::string path(idx_path(b, n));
    const int fd = open_read(path);
    std::array<uint8_t, index_slots * 4> raw{};
    const bool got = fd >= 1 && fd_read_at(fd, raw.data(), raw.size(), index_table_end);
    close_fd(fd);
    if (!got) {
        error_report(ERR_READ_OPEN, path);
        return false;
    }
    for (std::size_t i = 0; i < tw.t.size(); ++i)
        tw.t[i] = get_le32(raw, i * 4);
    tw.file = (n - 1) / index_slots;
    return true;
}

// An index file holds no live note: every record deleted or expired.
bool file_is_dead(BDATA* b, int32_t first_of_file)
{
    // Gaps count as dead too, since only a probe result of 1 stands for a live note.
    for (int32_t n = first_of_file; n < first_of_file + index_slots; ++n)
        if (bd_probe(b, n) == 1)
            return false;
    return true;
}

} // namespace

uint32_t mn_min_time()
{
    std::tm tm{};
    tm.tm_year = 90;
    tm.tm_mon = 0;
    tm.tm_mday = 1;
    tm.tm_isdst = -1;
    return static_cast<uint32_t>(std::mktime(&tm));
}

// ---- index lines ----

std::string mnindex_line_text(BDATA* b, const INDEX& n, uint32_t mark, int width)
{
    // An expired note (2) is hidden from a sigop as well, while a note deleted in another way
    // stays in the sigop's list. The empty string tells mnindex_line and IndexReader::listable to
    // leave the note out.
    if (area_is_sigop(b) ? n.deleted == 2 : n.deleted != 0)
        return {};
    INDEX r = n;
    const bool skipped = seen_note_check(b->serial, r.number, false) != 0;
    std::string line = str_format("%5s%c%3ld%c%-8s%3ld %s", std::string(time_format(r.time, 4)),
                                  r.last_res_time() >= mark ? '>' : ' ', static_cast<long>(r.number),
                                  status_char(r, skipped), field_view(r.author_id), static_cast<long>(r.res_count()),
                                  field_view(r.title));
    str_cut_width(line, std::max(width - 1, 10));
    return line + "\n";
}

int mnindex_line(BDATA* b, const INDEX& n, uint32_t mark)
{
    const int width = cur_task != nullptr ? cur_task->user.width : 80;
    const std::string line = mnindex_line_text(b, n, mark, width);
    // A hidden note gives 0 like a printed one, so a range listing goes on past it.
    if (line.empty())
        return 0;
    if (cur_task != nullptr && cur_task->web_session != 0) {
        html_puts(line);
        return 0;
    }
    return term_puts(line) != 0 ? 1 : 0;
}

int mnindex_list_range(BDATA* b, int32_t from, int32_t to)
{
    const uint32_t mark = bd_mark(b);
    return area_list_range(b, from, to, {0, {}, [b, mark](const INDEX& r) { return mnindex_line(b, r, mark); }});
}

int32_t mnindex_next_unread(BDATA* b, INDEX& note, int32_t n, uint32_t mark, int step)
{
    if (n >= b->next)
        return b->next;
    const int32_t first = area_first(b), last = area_last(b);
    TimeWords tw;
    for (; n >= first && n <= last; n += step) {
        // (n - 1) / index_slots numbers the index file of note n, so the times are loaded again
        // only when the walk crosses into another file.
        if ((n - 1) / index_slots != tw.file && !load_time_words(b, n, tw))
            return b->next;
        // A time equal to mark counts as read. The test stands before idx_read to spare the record
        // read for old notes.
        if (tw.t[static_cast<std::size_t>(idx_slot(n))] <= mark)
            continue;
        INDEX r;
        if (idx_read(b, n, r) != 0)
            continue;
        const bool seen = area_is_sigop(b) ? r.deleted != 2 : r.deleted <= 0;
        if (seen && seen_note_check(b->serial, n, true) == 0) {
            note = r;
            return n;
        }
    }
    // The result lies one step outside the range: with notes 5 to 40, step 1 gives 41 and step -1
    // gives 4.
    return step > 0 ? last + 1 : first - 1;
}

int mnindex_retitle(BDATA* b, INDEX& note)
{
    std::array<char, 64> title{};
    const std::string old(field_view(note.title));
    if (term_getline(message_text(msg_title), title, old) != 0)
        return 1;
    const std::string_view fresh = field_view(title);
    if (fresh.empty() || fresh == old)
        return 1;
    // The lock is taken after the prompt, so nobody waits for it while the user types. The record
    // is read afresh because a response may have been counted meanwhile, and writing the caller's
    // copy would undo that.
    MemLock hold = lock_mem();
    INDEX cur;
    if (idx_read(b, note.number, cur) != 0)
        return 1;
    field_set(cur.title, fresh);
    if (idx_write(b, cur) != 0)
        return 1;
    note = cur;
    return 0;
}

// ---- the slots ----

int mnindex_welcome(BDATA* b)
{
    if (cur_task == nullptr)
        return 0;
    if (const int rc = area_welcome_file(*b, "B%02d_WELC"); rc != 0)
        return rc;
    const int32_t last = area_last(b);
    return term_printf(message_text(last == 0 ? msg_mn_infono : msg_mn_info), b->title, b->name, area_first(b), last);
}

void mnindex_policy(BDATA* b)
{
    if (show_msgfile(area_file_name(*b, "B%02d_POL"), true) == 0)
        put_help(msg_mn_help, access_is_sysop());
}

void mnindex_list(BDATA* b, const char* arg)
{
    int32_t from = 0, to = 0;
    if (listing_range(b, arg, msg_mn_infono, -1, from, to))
        mnindex_list_range(b, from, to);
}

void mnindex_search(BDATA* b, const char* arg)
{
    int32_t from = 0, to = 0;
    if (!listing_range(b, arg, msg_mn_infono, -1, from, to))
        return;
    // Mark 0 puts '>' on each line found, as no time lies below it. A negative count skips the
    // summary.
    const long count = listing_search(b, from, to, [](BDATA* area, const INDEX& r) { return mnindex_line(area, r, 0); });
    if (count >= 0)
        term_printf("%ld note(s) found.\n", count);
}

int mnindex_write(BDATA* b, const char* default_title, int from_cmd)
{
    if (!area_can_note(b)) {
        put_msg(msg_denied);
        return 1;
    }
    return bd_write(b, default_title, from_cmd);
}

void mnindex_fix_files(BDATA* b)
{
    const std::string pattern(make_path(field_view(b->directory), str_format("n%02d_????.mn", b->serial)));
    int low = -1, high = -1;
    file_number_range(pattern, low, high);
    if (low < 0)
        low = b->next; // no response file: every leading file may go
    for (int32_t n = std::max(low, 1); n < b->first_stored; ++n) {
        const std::string path = mn_path(b, n);
        if (path_exists(path) && remove_path(path))
            error_notice(ERR_NOTICE, path + " deleted");
    }
    bool fixed = false;
    // An index file goes only when the lowest response file lies beyond its notes, a later index
    // file remains and none of its notes is live. With first_stored at 201, the lowest response
    // file must be 301 or higher. file_is_dead comes last because it may probe index_slots
    // records.
    while (low > b->first_stored + 99 && b->first_stored + index_slots < b->next && file_is_dead(b, b->first_stored)) {
        const std::string path(idx_path(b, b->first_stored));
        if (path_exists(path) && remove_path(path))
            error_notice(ERR_NOTICE, path + " deleted");
        b->first_stored += index_slots;
        b->start = std::max(b->start, b->first_stored);
        fixed = true;
    }
    if (fixed) {
        error_notice(ERR_NOTICE, str_format("board '%s' fixed to %ld - %ld", field_view(b->name),
                                            static_cast<long>(b->start), static_cast<long>(b->end)));
        bd_save(b);
    }
}

namespace {

// Marks note n expired when it is old enough, re-read under the lock so a
// response stored meanwhile keeps its count. True when it expired.
bool expire_note(BDATA* b, int32_t n, uint32_t limit)
{
    if (bd_probe(b, n) < 0)
        return false; // a gap: no file or no record
    MemLock hold = lock_mem();
    INDEX note;
    if (idx_read(b, n, note) != 0 || note.deleted == 2 || note.preserved() != 0 || note.last_res_time() >= limit)
        return false;
    note.deleted = 2;
    if (idx_write(b, note) != 0)
        return false;
    // The response file goes only after the record is written as expired, so a failed write leaves
    // a live note with its responses.
    remove_path(mn_path(b, n));
    return true;
}

} // namespace

void mnindex_expire(BDATA* b)
{
    if (b->auto_delete <= 0)
        return;
    // With auto_delete at 30 the limit lies 2592000 seconds back, and a note whose last response
    // falls exactly on it stays.
    const uint32_t limit = now() - static_cast<uint32_t>(b->auto_delete) * 86400u;
    bool any = false;
    // expire_note stands before || so that it still runs for the remaining notes once any is true.
    // It takes and releases the lock for each note, so others can store responses during a long
    // run.
    for (int32_t n = std::max(b->first_stored, 1); n < b->next; ++n)
        any = expire_note(b, n, limit) || any;
    if (!any)
        return;
    MemLock hold = lock_mem();
    // The range is rebuilt before the repair, which works from first_stored and next.
    bd_scan_range(b);
    mnindex_fix_files(b);
    bd_save(b);
}

bool mn_typed_item(std::string_view typed, long& note, long& res)
{
    const std::string text(typed);
    const std::size_t slash = text.find('/');
    // Without a slash, npos makes substr take the whole text: "12" gives note 12 and response 0,
    // "12/3" gives note 12 and response 3.
    note = str_to_num(text.substr(0, slash));
    res = 0;
    if (slash == std::string::npos)
        return note >= 0;
    res = str_to_num(text.substr(slash + 1));
    if (note < 0 || res < 0) {
        put_msg(msg_illegal);
        return false;
    }
    return true;
}

} // namespace kavo
