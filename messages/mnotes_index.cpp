// Mnotes boards, index level: the slots, index lines and pages, the walk
// through unread notes and the repair of a board's files.
#include "messages/mnotes_index.h"

#include "areas/tree/access.h"
#include "areas/session/general_commands.h"
#include "areas/session/reading_commands.h"
#include "areas/users/user_file.h"
#include "areas/web/www_tags.h"
#include "core/base/task.h"
#include "core/base/time_format.h"
#include "core/defs/definitions.h"
#include "core/files/error.h"
#include "core/files/file_access.h"
#include "core/files/locks.h"
#include "core/files/paths.h"
#include "core/term/line_driver.h"
#include "core/term/line_editing.h"
#include "core/term/message_text.h"
#include "core/term/questions.h"
#include "core/term/search_terms.h"
#include "core/term/term_input.h"
#include "core/term/term_output.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "core/text/le_record.h"
#include "core/text/sjis.h"
#include "core/text/text_util.h"
#include "core/web/web_page.h"
#include "messages/area_listing.h"
#include "messages/board_area.h"
#include "messages/board_writer.h"
#include "messages/mnotes_file.h"
#include "messages/mnotes_lists.h"
#include "messages/mnotes_reader.h"
#include "messages/mnotes_web.h"
#include "platform/dir_list.h"
#include "platform/file_io.h"
#include "platform/file_share.h"

#include <algorithm>
#include <array>
#include <ctime>

namespace kavo {

namespace {

// Gives mnotes boards their index level. mnindex_init fills the board's slots, and the read slot
// runs an IndexReader, a state machine whose act_ says whether to draw a page, wait for a key,
// look for unread notes, open one or search. Showing a note is left to mn_reader, whose result
// picks the next step or ends the command. What is new hangs on a mark, a time compared with a
// note's last response time, and on the list of seen notes. Expiry marks old notes first, then
// lets the repair remove leading index files without a live note.
constexpr int msg_typequit = 42;
constexpr int msg_denied = 44;
constexpr int msg_cd_nosuch = 55;
constexpr int msg_mn_info = 26;
constexpr int msg_mn_infono = 27;
constexpr int msg_mn_help = 63;
constexpr int msg_mn_indexhelp = 65;
constexpr int msg_illegal = 111;
constexpr int msg_askonly = 224;
constexpr int msg_addlist = 228;
constexpr int msg_dellist = 229;
constexpr int msg_idxprompt = 284;
constexpr int msg_title = 301;
constexpr int msg_indexheader = 326;
constexpr int msg_writebasenote = 327;
constexpr int msg_notenum = 328;
constexpr int msg_nonew = 330;
constexpr int msg_otherboard = 411;
constexpr int msg_morechanged = 420;

std::string board_base(const BDATA* b, const char* pattern)
{
    return std::string(make_path(field_view(b->directory), str_format(pattern, b->serial)));
}

char status_char(INDEX n, bool skipped)
{
    if (skipped)
        return '?';
    const int8_t s = n.note_status();
    return s < 0 ? '-' : s > 0 ? '@' : ' ';
}

// The time words of one index file (the last response time of each note).
struct TimeWords {
    // Number of the index file now in t, counted from 0; -1 matches none, so the first note looked
    // at forces a load.
    int file = -1;
    std::array<uint32_t, index_slots> t{};
};

// Reads one little-endian word of 4 bytes per slot, so a walk can reject old notes without reading
// their records. tw.file is set only on success: notes 1 to index_slots belong to file 0, note
// index_slots + 1 to file 1.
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
    for (int32_t n = first_of_file; n < first_of_file + index_slots; ++n)
        if (bd_probe(b, n) == 1)
            return false;
    return true;
}

} // namespace

// Midnight on 1 January 1990 in local time, as tm_year counts from 1900; tm_isdst -1 leaves summer
// time to mktime. IndexReader takes this as the mark when no option was given, so notes answered
// since then count as new.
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
    // A sigop still sees notes marked 1, deleted but not expired; for others any mark hides the
    // line. The empty string is the sign for hidden that mnindex_line and listable rely on.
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
    TASK& t = *cur_task;
    term_newpage(0);
    t.page_count = 1;
    const uint32_t mark = bd_mark(b);
    // A range given backwards, such as 40 to 21, is listed downwards. The test against to comes at
    // the end of the body, so both ends are printed and a single number works too.
    const int step = from <= to ? 1 : -1;
    int rc = 0;
    for (int32_t n = from;; n += step) {
        INDEX r;
        if (idx_read(b, n, r) != 0)
            break;
        if (mnindex_line(b, r, mark) != 0) {
            rc = 1;
            break;
        }
        if (n == to)
            break;
    }
    t.page_count = 0;
    return rc;
}

// Starts with n itself and goes on by step. The time word is tried first, then the record, its
// deleted mark and the seen list. note is set only when one is found. Otherwise the result is last
// + 1 going up, first - 1 going down, or b->next when the time words cannot be read, so callers
// test it against the board's range.
int32_t mnindex_next_unread(BDATA* b, INDEX& note, int32_t n, uint32_t mark, int step)
{
    if (n >= b->next)
        return b->next;
    const int32_t first = area_first(b), last = area_last(b);
    TimeWords tw;
    for (; n >= first && n <= last; n += step) {
        if ((n - 1) / index_slots != tw.file && !load_time_words(b, n, tw))
            return b->next;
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
    // Locked only after the typing. The title goes onto the record as it is by now, so a response
    // stored in the meantime keeps its count.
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
    TASK* t = cur_task;
    if (t == nullptr)
        return 0;
    if (t->read_mode == 0) {
        const int rc = show_msgfile(board_base(b, "B%02d_WELC"), true);
        if (rc != 0)
            return rc;
    }
    const int32_t last = area_last(b);
    return term_printf(message_text(last == 0 ? msg_mn_infono : msg_mn_info), b->title, b->name, area_first(b), last);
}

void mnindex_policy(BDATA* b)
{
    if (show_msgfile(board_base(b, "B%02d_POL"), true) == 0)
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
    // No time is below mark 0, so every hit carries the > sign. A negative count suppresses the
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

// Clears what lies before the live part of the board: stray response files below first_stored,
// then whole index files at the front. It takes no lock itself; mnindex_expire holds one around
// it.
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
    // The front index file goes only when no response file belongs to it, the board goes on beyond
    // it and none of its notes is live. With first_stored 1, a lowest response file 101 is above 1
    // + 99 and lets it go, while 100 keeps it.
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
    // A note already expired stops here, so it is not reported as a change again. One deleted
    // through mn_delete_note has time 0, below limit, and goes whatever its age; preserved()
    // protects even such a note.
    if (idx_read(b, n, note) != 0 || note.deleted == 2 || note.preserved() != 0 || note.last_res_time() >= limit)
        return false;
    note.deleted = 2;
    if (idx_write(b, note) != 0)
        return false;
    remove_path(mn_path(b, n));
    return true;
}

} // namespace

void mnindex_expire(BDATA* b)
{
    if (b->auto_delete <= 0)
        return;
    // Days turned into seconds: auto_delete 30 gives 2,592,000, so a note goes when its last
    // response is more than 30 days old.
    const uint32_t limit = now() - static_cast<uint32_t>(b->auto_delete) * 86400u;
    bool any = false;
    // expire_note stands to the left of ||, since the other way round the first success would
    // short-circuit the rest and no further note would expire. It locks for each note, not for the
    // whole pass.
    for (int32_t n = std::max(b->first_stored, 1); n < b->next; ++n)
        any = expire_note(b, n, limit) || any;
    if (!any)
        return;
    MemLock hold = lock_mem();
    bd_scan_range(b);
    mnindex_fix_files(b);
    bd_save(b);
}

// ---- the read command ----

namespace {

class IndexReader {
public:
    IndexReader(BDATA* b) : b_(b), t_(*cur_task) {}
    int run(const char* arg);

private:
    enum class Act { index, prompt, walk, read_at, search };

    bool options(const char* arg);
    // The mark is saved for the user only if own_ is set. Without options the reader works on the
    // 1990 mark, and browsing the whole board that way must leave his stored mark alone.
    void set_mark(uint32_t m)
    {
        mark_ = m;
        if (own_)
            bd_set_mark(b_, m);
    }
    // Width 200 has no bearing on the result; only whether the text is empty matters. With option
    // l a note must also be newer than the mark and not on the seen list.
    bool listable(INDEX r)
    {
        if (mnindex_line_text(b_, r, mark_, 200).empty())
            return false;
        if (!unread_only_)
            return true;
        return r.last_res_time() > mark_ && seen_note_check(b_->serial, r.number, false) == 0;
    }
    void show_page();
    int page_back(int32_t from);
    int after_reader(int rc);
    int key(int k);
    void note_number(std::string_view typed);
    void write_note();

    BDATA* b_;
    TASK& t_;
    bool own_ = false, walk_ = false, walk_or_index_ = false, unread_only_ = false;
    uint32_t mark_ = 0;
    // Time the command began. Quitting sets the mark to this and not to the time of leaving, so
    // what others write during the session is still new next time.
    uint32_t entered_ = 0;
    int page_ = 20;
    int32_t start_ = 1;
    int32_t last_listed_ = 0;
    bool end_shown_ = false;
    int32_t cur_ = 0, res_ = 0;
    Act act_ = Act::index;
    int result_ = -1;
};

// The letter f counts only as the first one, s anywhere, and i sets nothing by itself. Yet each
// accepted letter sets own_, so -i reads with the user's own mark and an empty argument with the
// 1990 one. Dashes and blanks are not letters, so f is still first in -f.
bool IndexReader::options(const char* arg)
{
    bool seen_letter = false;
    for (const char* p = arg != nullptr ? arg : ""; *p != '\0'; ++p) {
        switch (*p) {
        case '-': case ' ': case '\t': continue;
        case 'f': if (!seen_letter) walk_ = true; break;
        case 's': walk_ = true; break;
        case 'x': walk_or_index_ = true; break;
        case 'i': break;
        case 'l': unread_only_ = true; break;
        default: put_msg(msg_illegal); return false;
        }
        seen_letter = true;
    }
    own_ = seen_letter;
    return true;
}

void IndexReader::show_page()
{
    OutputHold hold(t_);
    term_newpage(0);
    term_printf(message_text(msg_indexheader), b_->title, b_->name);
    const int32_t first = area_first(b_), last = area_last(b_);
    // Keys may leave start_ outside the board, as = sets 1 and * can go below the first note; it
    // is brought into range here. If last is below first, std::clamp would be undefined, hence the
    // max.
    if (start_ > last)
        start_ = last - page_ + 1;
    start_ = std::clamp(start_, first, std::max(first, last));
    int shown = 0;
    int32_t n = start_;
    t_.page_count = 0;
    for (; n <= last && shown < page_; ++n) {
        INDEX r;
        if (idx_read(b_, n, r) != 0)
            break;
        if (!listable(r))
            continue;
        if (mnindex_line(b_, r, mark_) != 0)
            break;
        last_listed_ = n;
        ++shown;
    }
    end_shown_ = n > last;
    if (end_shown_)
        term_puts("** End **\n");
}

// Steps down until page_ listable notes have been passed, so hidden notes do not shorten the page
// before. Reaching the first note ends it early.
int IndexReader::page_back(int32_t from)
{
    const int32_t first = area_first(b_);
    int counted = 0;
    int32_t n = from;
    while (n > first && counted < page_) {
        --n;
        INDEX r;
        if (idx_read(b_, n, r) == 0 && listable(r))
            ++counted;
    }
    return n;
}

// The reader's result as the read command's next step; a result for the
// caller is kept in result_.
int IndexReader::after_reader(int rc)
{
    // To run, 0 and 1 are final results and -1 means go on. Only MN_INDEX gives -1, returning to
    // the page with cur_ on top; none leads back to walk, so going from one unread note to the
    // next is up to mn_reader. MN_STOP_ALL and MN_QUIT move the mark, MN_STOP and MN_QUIT_KEEP
    // leave it.
    switch (rc) {
    case MN_STOP_ALL:
        set_mark(entered_);
        t_.page_count = 0;
        term_puts("\n");
        return 1;
    case MN_STOP: term_puts("\n"); return 1;
    case MN_QUIT:
        set_mark(entered_);
        term_puts("\n");
        return 0;
    case MN_QUIT_KEEP: term_puts("\n"); return 0;
    case MN_INDEX:
        start_ = cur_;
        act_ = Act::index;
        return -1;
    default:
        field_set(t_.web_error, str_format("at mnotes_index:%d", rc));
        error_report(ERR_INTERNAL, field_view(t_.web_error));
        return 1;
    }
}

// Takes 12 or 12/3, the note and its response. A number above the board's end is lowered to it,
// while 0 or an unreadable record returns to the prompt without drawing the page again.
void IndexReader::note_number(std::string_view typed)
{
    const std::string text(typed);
    const std::size_t slash = text.find('/');
    long n = str_to_num(text.substr(0, slash));
    long m = 0;
    if (slash != std::string::npos) {
        m = str_to_num(text.substr(slash + 1));
        if (n < 0 || m < 0) {
            put_msg(msg_illegal);
            act_ = Act::prompt;
            return;
        }
    } else if (n < 0) {
        act_ = Act::prompt;
        return;
    }
    n = std::min<long>(n, b_->end);
    INDEX r;
    if (n < 1 || idx_read(b_, static_cast<int32_t>(n), r) != 0) {
        act_ = Act::prompt;
        return;
    }
    cur_ = static_cast<int32_t>(n);
    res_ = static_cast<int32_t>(std::min<long>(m, MN_MAX_RES));
    act_ = Act::read_at;
}

void IndexReader::write_note()
{
    if (!area_can_note(b_)) {
        put_msg(msg_denied);
        act_ = Act::prompt;
        return;
    }
    put_msg(msg_writebasenote);
    if (bd_write(b_, nullptr, 0) != 0)
        return;
    // bd_write gives back no note number, and another user's note may have been stored after this
    // one, so the newest with the caller's serial and no origin host is looked for from the end.
    for (int32_t n = area_last(b_); n >= area_first(b_) && n >= 1; --n) {
        INDEX r;
        if (idx_read(b_, n, r) != 0 || r.author != t_.user.serial || r.origin_host != 0)
            continue;
        if (ask_yes(message_text(msg_askonly)) == 1) {
            MemLock hold = lock_mem();
            if (idx_read(b_, n, r) == 0) {
                r.note_status() = 1;
                idx_write(b_, r);
            }
        }
        seen_note_del(b_->serial, n);
        cur_ = n;
        res_ = 0;
        act_ = Act::read_at;
        return;
    }
}

// Acts on a key at the index prompt. -1 go on; else the result.
int IndexReader::key(int k)
{
    const bool sigop = area_is_sigop(b_) != 0;
    // Drawing the page again is the default; keys that print a message choose prompt, so the page
    // does not replace it at once.
    act_ = Act::index;
    switch (k) {
    case 0x04: case 'Z': return 1;
    // q and z move the mark to the time of entry; Q, Z and control-D leave it. The results differ
    // as well: 0 for q and Q, 1 for z, Z and control-D.
    case 'q': set_mark(entered_); return 0;
    case 'z': set_mark(entered_); return 1;
    case 'Q': return 0;
    case '\r': case '\n': case ' ':
        if (end_shown_)
            act_ = Act::prompt;
        else
            start_ = last_listed_ + 1;
        break;
    case 0x08: case 0x7F: case '-':
        if (start_ <= area_first(b_))
            act_ = Act::prompt;
        else
            start_ = page_back(start_);
        break;
    case '=': start_ = 1; break;
    case '*': start_ = area_last(b_) - page_ + 1; break;
    case 0x0C: break;
    case '?': put_help(msg_mn_indexhelp, sigop); act_ = Act::prompt; break;
    case '#':
        t_.more_on = t_.more_on != 0 ? 0 : 1;
        term_printf(message_text(msg_morechanged), t_.more_on != 0 ? "on" : "off");
        act_ = Act::prompt;
        break;
    case '!': cmd_answer(""); break;
    case 'J': case 'L': case 'j': case 'l': case 'n': act_ = Act::walk; cur_ = area_first(b_); break;
    case 'A': case 'a':
        if ((k == 'A' && t_.search_author != 0) || input_find_author() == 0) {
            cur_ = end_shown_ && t_.search_forward == 0 ? area_last(b_) : start_;
            act_ = Act::search;
        }
        break;
    case 'F': case 'f':
        if ((k == 'F' && t_.search_text[0] != '\0') || input_find_string() == 0) {
            cur_ = end_shown_ && t_.search_forward == 0 ? area_last(b_) + 1 : start_;
            act_ = Act::search;
        }
        break;
    case 'w': write_note(); break;
    case 'T': {
        const std::time_t nowt = static_cast<std::time_t>(now());
        std::tm tm{};
        localtime_r(&nowt, &tm);
        // Sets the mark to the last midnight in local time, so at 15:30 whatever came after 00:00
        // is new.
        tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
        set_mark(static_cast<uint32_t>(std::mktime(&tm)));
        term_printf("sequencer set :%s\n", std::string(time_format(mark_, 2)));
        act_ = Act::prompt;
        break;
    }
    case 't': {
        uint32_t m = mark_;
        if (set_sequencer(m) == 0) {
            set_mark(m);
            start_ = area_first(b_);
        }
        act_ = Act::prompt;
        break;
    }
    case 'S': case 'U':
        if (!is_guest()) {
            t_.user.board_skip[static_cast<std::size_t>(b_->index)] = k == 'U' ? 1 : 0;
            put_msg(k == 'U' ? msg_dellist : msg_addlist);
            hit_key();
        }
        act_ = Act::prompt;
        break;
    case 'N': {
        std::array<char, 512> names{};
        act_ = Act::prompt;
        if (term_gets(message_text(msg_otherboard), names) != 0 || names[0] == '\0')
            break;
        const std::string text(field_view(names));
        if (text.find_first_of("*?") != std::string::npos) {
            put_msg(msg_cd_nosuch);
            break;
        }
        field_set(t_.cmdline, text);
        cmd_open(t_.cmdline.data());
        break;
    }
    case 'b': {
        std::array<char, 512> typed{};
        if (term_gets(message_text(msg_notenum), typed) == 0)
            note_number(field_view(typed));
        else
            act_ = Act::prompt;
        break;
    }
    default:
        if (k >= '0' && k <= '9') {
            std::array<char, 512> typed{};
            const char first[2] = {static_cast<char>(k), '\0'};
            if (term_getline(message_text(msg_notenum), typed, first) == 0)
                note_number(field_view(typed));
            else
                act_ = Act::prompt;
            break;
        }
        put_msg(msg_typequit);
        act_ = Act::prompt;
        break;
    }
    return -1;
}

int IndexReader::run(const char* arg)
{
    if (!options(arg))
        return 0;
    // Four rows are kept back from the notes, so 24 lines give 20 of them; max leaves at least one
    // on a tiny screen.
    page_ = std::max(t_.user.lines - 4, 1);
    entered_ = now();
    mark_ = own_ ? bd_mark(b_) : mn_min_time();
    const int32_t first = area_first(b_), last = area_last(b_);
    if (t_.read_mode < 0 || walk_ || walk_or_index_) {
        INDEX r;
        // last_write spares the walk through the index files when nothing was written since the
        // mark; last + 1 then stands for none found.
        const int32_t n = b_->last_write >= mark_ ? mnindex_next_unread(b_, r, first, mark_, 1) : last + 1;
        if (n >= first && n <= last) {
            act_ = Act::walk;
            cur_ = first;
        } else if (walk_) {
            term_printf(message_text(msg_nonew), b_->name);
            set_mark(entered_);
            return 0;
        } else {
            start_ = last;
        }
    } else {
        start_ = last - page_ + 1;
    }
    for (;;) {
        int rc = -1;
        switch (act_) {
        case Act::index:
            show_page();
            [[fallthrough]];
        case Act::prompt: {
            const int k = term_prompt_key(message_text(msg_idxprompt));
            // Steps back over the typed digit, which key hands to the number prompt as the start
            // of its entry.
            if (k >= '0' && k <= '9')
                term_puts("\b");
            term_puts("\n");
            rc = key(k);
            break;
        }
        case Act::walk: {
            INDEX r;
            const int32_t n = mnindex_next_unread(b_, r, cur_, mark_, 1);
            if (n < area_first(b_) || n > area_last(b_)) {
                set_mark(entered_);
                term_puts("\n");
                return 0;
            }
            cur_ = n;
            res_ = 0;
            rc = after_reader(mn_reader(b_, cur_, res_, mark_));
            break;
        }
        case Act::read_at:
            rc = after_reader(mn_reader(b_, cur_, res_, mark_));
            break;
        case Act::search:
            res_ = -1;
            rc = after_reader(mn_reader(b_, cur_, res_, mark_));
            break;
        }
        if (rc >= 0)
            return rc;
    }
}

} // namespace

int mnindex_read(BDATA* b, const char* arg)
{
    // IndexReader binds a reference to *cur_task, so a null task must be turned away before it is
    // built.
    if (cur_task == nullptr || b == nullptr)
        return 0;
    IndexReader r(b);
    return r.run(arg);
}

int mnindex_init(BDATA* b)
{
    b->welcome = mnindex_welcome;
    b->policy = mnindex_policy;
    b->read = mnindex_read;
    b->write = mnindex_write;
    b->list = mnindex_list;
    b->search = mnindex_search;
    b->www = mn_www;
    return 0;
}

void mnotes_install()
{
    board_mnotes_hooks.mnindex_init = [](BDATA* b) { mnindex_init(b); };
    board_mnotes_hooks.mnindex_fix_files = mnindex_fix_files;
}

} // namespace kavo
