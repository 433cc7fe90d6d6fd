// The read command of an mnotes board: its index pages with their keys,
// the walk through unread notes, and the notes it hands to the reader.
#include "messages/mnotes/mnotes_index_reader.h"

#include "areas/session/general_commands.h"
#include "areas/session/reading_commands.h"
#include "areas/tree/access.h"
#include "areas/users/user_file.h"
#include "core/base/task.h"
#include "core/base/time_format.h"
#include "core/defs/definitions.h"
#include "core/defs/message_numbers.h"
#include "core/files/error.h"
#include "core/files/locks.h"
#include "core/term/line_driver.h"
#include "core/term/line_editing.h"
#include "core/term/message_text.h"
#include "core/term/questions.h"
#include "core/term/search_terms.h"
#include "core/term/term_input.h"
#include "core/term/term_output.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "core/text/text_util.h"
#include "messages/board/board_area.h"
#include "messages/board/board_writer.h"
#include "messages/mnotes/mnotes_index.h"
#include "messages/mnotes/mnotes_lists.h"
#include "messages/mnotes/mnotes_reader.h"

#include <algorithm>
#include <array>
#include <ctime>

namespace kavo {

namespace {

// Runs the read command as a loop over a state: run() does what act_ names, and a step either
// returns -1 to go on or the command's result. key() turns a key into a page, a search, a walk
// through unread notes or an opened note. cur_ and res_ carry the chosen note and response to
// mn_reader, whose answer after_reader() turns into the next step. mark_ divides old notes from
// new ones and is stored only when own_ is set. Quitting with q or z moves it to entered_, so
// notes that arrive during the reading stay new.
class IndexReader {
public:
    IndexReader(BDATA* b) : b_(b), t_(*cur_task) {}
    int run(const char* arg);

private:
    // index draws a page and then prompts, prompt only waits for a key, walk looks for the next
    // unread note from cur_, read_at opens cur_ at res_, and search starts the reader's search at
    // cur_.
    enum class Act { index, prompt, walk, read_at, search };

    bool options(const char* arg);
    // Without own_ the new mark lasts for this command only, and the stored one stays.
    void set_mark(uint32_t m)
    {
        mark_ = m;
        if (own_)
            bd_set_mark(b_, m);
    }
    bool listable(INDEX r)
    {
        // The width has no effect here: only an empty line counts, which means that the note is
        // hidden from this caller.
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
    uint32_t entered_ = 0;
    int page_ = 20;
    int32_t start_ = 1;
    int32_t last_listed_ = 0;
    bool end_shown_ = false;
    int32_t cur_ = 0, res_ = 0;
    Act act_ = Act::index;
    int result_ = -1;
};

// 'f' counts only as the first letter, so "fl" walks while "lf" only limits the list to unread
// notes. An accepted letter, even 'i', makes the command use the stored mark; dashes and blanks
// alone do not.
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
    // A start past the end falls back to the last page: with 45 as the last note and 20 lines, 60
    // becomes 26. The clamp then raises a start below the first note; max keeps its upper bound
    // from lying under the lower one on an empty board.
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
        // Notes left out do not use up a line, so a page can span more numbers than page_.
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

// Goes back until page_ listable notes are counted, not page_ numbers, so the page before is full
// even where notes are hidden. It stops at the first note.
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
    // The only answer that keeps the command running. As it sets act_ to index, run() never
    // repeats a walk, read or search by itself.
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

void IndexReader::note_number(std::string_view typed)
{
    long n = 0;
    long m = 0;
    if (!mn_typed_item(typed, n, m)) {
        act_ = Act::prompt;
        return;
    }
    // A number past the end becomes the end: with end at 45, 99 opens note 45. The cap also comes
    // before the cast to 32 bits.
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
    // key() has set act_ to index, so a failed write leads back to the page.
    if (bd_write(b_, nullptr, 0) != 0)
        return;
    // The result of bd_write is no note number, so the user's newest note is looked for from the
    // end. The origin test is needed because a serial from another host could equal this user's.
    for (int32_t n = area_last(b_); n >= area_first(b_) && n >= 1; --n) {
        INDEX r;
        if (idx_read(b_, n, r) != 0 || r.author != t_.user.serial || r.origin_host != 0)
            continue;
        if (ask_yes(message_text(msg_askonly)) == 1) {
            // The question is asked before the lock is taken, and the record is read again under
            // it so that other changes are kept. Status 1 shows as '@' in the index line.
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
    act_ = Act::index;
    switch (k) {
    // Z and Q leave the mark as it is, z and q move it to entered_. Ctrl-D acts like Z.
    case 0x04: case 'Z': return 1;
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
    // 'A' repeats the stored author without asking, while 'a' asks; 'F' and 'f' do the same for
    // text. From the end page, a search with search_forward at 0 starts at the end of the board.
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
        // The mark becomes the last local midnight, so notes with a response later today count as
        // new.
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
            // The digit already typed becomes the start of the number, so 1 followed by 2 gives
            // 12.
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
    // A screen of 24 lines gives pages of 20 notes, and a tiny one still gets 1.
    page_ = std::max(t_.user.lines - 4, 1);
    entered_ = now();
    mark_ = own_ ? bd_mark(b_) : mn_min_time();
    const int32_t first = area_first(b_), last = area_last(b_);
    if (t_.read_mode < 0 || walk_ || walk_or_index_) {
        INDEX r;
        // A last_write before the mark means that nothing is unread, which saves the search
        // through the index files. The note found here only decides whether to walk; Act::walk
        // searches again from the first.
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
            // The digit is backed over, since key() puts it into the number prompt.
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
            // -1 cannot be a typed response number, so it can stand for a search.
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
    if (cur_task == nullptr || b == nullptr)
        return 0;
    IndexReader r(b);
    return r.run(arg);
}

} // namespace kavo
