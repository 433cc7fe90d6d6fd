// The board reader: the walk from the caller's first new article, the
// prompt with its one-key commands, and the new-article mark.
#include "messages/board_reader.h"

#include "areas/tree/access.h"
#include "core/base/config.h"
#include "core/base/task.h"
#include "core/base/time_format.h"
#include "core/defs/definitions.h"
#include "core/editor/editor_work.h"
#include "core/editor/line_editor.h"
#include "core/term/line_driver.h"
#include "core/term/message_text.h"
#include "core/term/questions.h"
#include "core/term/search_terms.h"
#include "core/term/term_input.h"
#include "core/term/term_output.h"
#include "core/text/fixed_str.h"
#include "core/text/ranges.h"
#include "core/text/text_util.h"
#include "messages/board_area.h"
#include "messages/board_article.h"
#include "messages/board_writer.h"

#include <algorithm>
#include <array>
#include <string>

namespace kavo {

// Reads one board for the current caller: bd_read builds a Reader, and its run loop shows the
// article at cur_, asks one prompt and lets the key change the position for the next turn. With
// read_mode -1 the loop shows articles in sequence without prompting. Passing the last article or
// quitting by key moves the new-article mark to started_, while a stop or a quiet end leaves it
// alone. The keys for lists, mail, profile and saving go through reader_shared_key, which takes
// its board functions from a ReaderKind and reaches mail and profile through these hooks.
BoardReaderHooks board_reader_hooks;

// The question comes before the hook test, so a caller who answers yes still gets msg_typeoff when
// no mail hook is set.
void reader_send_mail()
{
    if (ask_yes("Send mail") != 1)
        return;
    if (board_reader_hooks.mail_send != nullptr)
        board_reader_hooks.mail_send();
    else
        msg_typeoff();
}

void reader_reply_mail(BDATA* area, const INDEX& rec)
{
    if (ask_yes("Reply mail") != 1)
        return;
    if (board_reader_hooks.mail_reply != nullptr)
        board_reader_hooks.mail_reply(area, rec);
    else
        msg_typeoff();
}

void reader_show_profile(int author, int origin_host)
{
    if (board_reader_hooks.prof_show != nullptr)
        board_reader_hooks.prof_show(author, origin_host);
    else
        msg_typeoff();
}

// True means the key belongs here, even if its range or file name was refused and nothing was
// done; false leaves the key to the caller.
bool reader_shared_key(int k, const char* arg, BDATA* area, int32_t cur, const INDEX& rec, const ReaderKind& kind)
{
    switch (k) {
    case 'l': {
        int32_t from = cur, to = area_last(area);
        if (area_parse_range(arg, from, to, area, cur) == 0)
            kind.list_range(area, from, to);
        return true;
    }
    case 'm':
        reader_send_mail();
        return true;
    case 'r':
        reader_reply_mail(area, rec);
        return true;
    case 'p':
        reader_show_profile(rec.author, rec.origin_host);
        return true;
    case 's': {
        std::array<char, 80> name{};
        if (get_filename(name, arg, 1, 0) == 0)
            kind.save(area, rec, name.data());
        return true;
    }
    default:
        return false;
    }
}

namespace {

constexpr int msg_cantdel = 9;
constexpr int msg_bd_comhelp = 16;
constexpr int msg_bd_write = 35;
constexpr int msg_bd_edit = 40;
constexpr int msg_typequit = 42;
constexpr int msg_bdprompt = 278;
constexpr int msg_nonew = 330;

// USER.more cleared for one display and put back, also on a drop.
class MoreOff {
public:
    explicit MoreOff(USER& u) : u_(u), saved_(u.more) { u_.more = 0; }
    ~MoreOff() { u_.more = saved_; }
    // A copy would put the saved value back a second time.
    MoreOff(const MoreOff&) = delete;
    MoreOff& operator=(const MoreOff&) = delete;

private:
    USER& u_;
    uint8_t saved_;
};

class Reader {
public:
    // Dereferences cur_task, so bd_read tests it first. An empty argument becomes nullptr, which
    // makes arg_ != nullptr mean that a range was given.
    Reader(BDATA* b, const char* arg) : b_(b), t_(*cur_task), arg_(arg != nullptr && arg[0] != '\0' ? arg : nullptr) {}
    int run();

private:
    enum class Step { go_on, end_normal, end_stopped, end_quiet };

    bool start();
    Step fast_step();
    Step show_step();
    Step prompt_step();
    Step key(char k, const char* word, const char* arg);
    void clear_search()
    {
        search_title_.fill('\0');
        search_author_ = 0;
        have_search_ = false;
    }
    // Reads the current article's record without showing it.
    void load_current()
    {
        INDEX r;
        if (idx_read(b_, cur_, r) == 0)
            rec_ = r;
    }
    int show(const INDEX& r)
    {
        t_.page_count = 1;
        return bd_show(b_, r, nullptr);
    }
    Step end_reading()
    {
        if (line_drain() != 0)
            return Step::end_stopped;
        bd_set_mark(b_, started_);
        return Step::end_normal;
    }
    void edit_newest();
    void write_article();

    BDATA* b_;
    TASK& t_;
    const char* arg_;
    // The article wanted next. Keys may push it outside the stored range; run raises it to the
    // first article, or ends the reading when it is past the last.
    int32_t cur_ = 0;
    // Last article of the given range; fast_step alone obeys it, so prompted reading can go on
    // beyond it.
    int32_t end_no_ = 0;
    // The article show_step need not display again; 0 forces a new display.
    int32_t shown_ = 0;
    // The record that the keys act on. It can lag behind cur_ when a deleted article is passed
    // over.
    INDEX rec_{};
    std::array<char, 64> search_title_{};
    int search_author_ = 0;
    bool have_search_ = false;
    // Search direction for show_step: -1 after a step back, 1 again once an article is found.
    int dir_ = 1;
    uint32_t started_ = 0;
};

bool Reader::start()
{
    const int32_t last = area_last(b_);
    if (arg_ == nullptr) {
        cur_ = bd_first_new(b_, bd_mark(b_));
    } else {
        int32_t from = area_first(b_), to = last;
        if (area_parse_range(arg_, from, to, b_, last) != 0)
            return false;
        cur_ = from;
        end_no_ = to;
    }
    // An empty board, or no article to start at, ends the reading before a mark can be set.
    if (last == 0 || cur_ < 0)
        return false;
    if (cur_ > last) {
        if (t_.read_mode != 0) {
            term_printf(message_text(msg_nonew), b_->name);
            return false;
        }
        // With read_mode 0 the prompt still opens when nothing is new: if the last article is 40
        // and the first new one would be 41, reading starts at 40.
        cur_ = last;
    }
    // Taken before the first display, because this time becomes the mark: articles stored in a
    // later second stay new.
    started_ = now();
    return true;
}

Reader::Step Reader::fast_step()
{
    INDEX r;
    if (idx_skip_deleted(b_, cur_, r, 1) != 0) {
        // Nothing is left to show, so the position goes past the end and run finishes through
        // end_reading.
        cur_ = area_last(b_) + 1;
        return Step::go_on;
    }
    // Skipping deleted articles can jump over the end of the range: for 5 to 8 with 8 deleted, r
    // may be 9.
    if (arg_ != nullptr && r.number > end_no_)
        return Step::end_quiet;
    if (show(r) != 0)
        return Step::end_stopped;
    // Stops before cur_ advances; otherwise a range ending at the newest article would reach
    // end_reading and move the mark.
    if (arg_ != nullptr && r.number >= end_no_)
        return Step::end_quiet;
    cur_ = r.number + 1;
    return Step::go_on;
}

Reader::Step Reader::show_step()
{
    if (cur_ == shown_)
        return Step::go_on;
    INDEX r;
    const std::string title(field_view(search_title_));
    if (idx_search(b_, cur_, r, have_search_ ? search_author_ : 0, have_search_ ? std::string_view(title) : std::string_view(),
                   dir_) != 0) {
        if (!have_search_)
            return Step::end_quiet;
        // A search without a further match is dropped, and the article at cur_ is read plainly
        // instead.
        clear_search();
        if (idx_read(b_, cur_, r) != 0)
            return Step::end_quiet;
        if (r.deleted != 0 && !area_is_sigop(b_)) {
            // Only a sigop sees a deleted article. For others it counts as shown, so the prompt
            // appears while rec_ keeps the earlier record.
            shown_ = cur_;
            return Step::go_on;
        }
    }
    dir_ = 1;
    cur_ = r.number;
    rec_ = r;
    shown_ = cur_;
    // The result is ignored: output stopped by the caller leads to the prompt, whereas in
    // fast_step it ends the reading.
    show(r);
    return Step::go_on;
}

void Reader::edit_newest()
{
    // The number test matters because rec_ may still hold another article. Articles with an
    // origin_host are not edited here.
    if (cur_ != b_->next - 1 || rec_.number != cur_ || rec_.origin_host != 0)
        return;
    if (!bd_is_own(rec_)) {
        if (!area_is_sigop(b_) || ask_yes("Edit") != 1)
            return;
    }
    put_msg(msg_bd_edit);
    bd_edit(b_, cur_, rec_);
    // The edit may have been stored as a new article, so the position follows the last one, which
    // is then displayed afresh.
    cur_ = area_last(b_);
    shown_ = 0;
}

void Reader::write_article()
{
    put_msg(msg_bd_write);
    const std::string answered(field_view(rec_.title));
    if (bd_write(b_, answered.c_str(), 0) != 0)
        return;
    switch (sys_def.moveafterwrite) {
    case 1:
        cur_ = area_last(b_);
        shown_ = 0;
        break;
    case 2:
        cur_ = area_last(b_);
        // show_step will skip this article, so load_current must fill rec_ for the keys that
        // follow.
        shown_ = cur_;
        load_current();
        // The caller's own article counts as read, even when the clock
        // turned a second since the reading began.
        started_ = std::max(started_, rec_.time);
        break;
    default:
        break;
    }
}

Reader::Step Reader::key(char k, const char* word, const char* arg)
{
    const bool sigop = area_is_sigop(b_) != 0;
    switch (k) {
    case '\0': case '\r': case ' ': case '+': case 'n': case 0x1F:
        // From the last article this goes past the end, and run then finishes the reading and
        // moves the mark.
        ++cur_;
        return Step::go_on;
    case 0x08: case 0x7F: case '-': case 'b': case 0x1E:
        --cur_;
        dir_ = -1;
        return Step::go_on;
    case '!': case 'k': case 'q':
        // Sets the mark at once, even with articles left unread; 'z' below leaves it alone and
        // makes bd_read return 1.
        bd_set_mark(b_, started_);
        return Step::end_normal;
    case 'z':
        return Step::end_stopped;
    case '*':
        cur_ = area_last(b_);
        return Step::go_on;
    case '=':
        cur_ = area_first(b_);
        return Step::go_on;
    case '.':
        shown_ = 0;
        return Step::go_on;
    case 'x': {
        INDEX r;
        if (idx_read(b_, cur_, r) == 0 && (r.deleted == 0 || sigop)) {
            MoreOff off(t_.user);
            rec_ = r;
            show(r);
        }
        return Step::go_on;
    }
    case '?': case 'h':
        put_help(msg_bd_comhelp, sigop);
        return Step::go_on;
    case 'd':
        if (!sigop && cur_ != area_last(b_)) {
            put_msg(msg_cantdel);
            return Step::go_on;
        }
        bd_delete(b_, cur_, rec_);
        // A delete can lower the last number; without this, run would take cur_ as past the end
        // and close the reading.
        if (cur_ > area_last(b_))
            cur_ = area_last(b_);
        // An article already shown is not read again by show_step, so its record is refreshed
        // here.
        if (cur_ == shown_)
            load_current();
        return Step::go_on;
    case 'u':
        if (!sigop)
            break;
        bd_undelete(b_, cur_, rec_);
        return Step::go_on;
    case 'e':
        edit_newest();
        return Step::go_on;
    case 'f':
        clear_search();
        if (input_title_author(search_title_, search_author_) == 0)
            have_search_ = true;
        else
            clear_search();
        return Step::go_on;
    case 'l': case 'm': case 'r': case 'p': case 's':
        reader_shared_key(k, arg, b_, cur_, rec_, {bd_list_range, bd_show});
        return Step::go_on;
    case 'w':
        write_article();
        return Step::go_on;
    default:
        if (k >= '0' && k <= '9') {
            const long n = str_to_num(word);
            if (n >= 1) {
                const int32_t last = area_last(b_);
                // Compared as long before narrowing: with last 40, an answer of 999 goes to 40.
                // Numbers below 1 change nothing.
                cur_ = n > last ? last : static_cast<int32_t>(n);
                shown_ = 0;
            }
            return Step::go_on;
        }
        break;
    }
    if (t_.user.help_mode != 0)
        put_help(msg_bd_comhelp, sigop);
    else
        put_msg(msg_typequit);
    return Step::go_on;
}

Reader::Step Reader::prompt_step()
{
    msg_variant(msg_bdprompt, cur_ == area_last(b_), have_search_);
    const std::string prompt(field_view(t_.workbuf));
    std::array<char, 512> answer{};
    // A failed input is no command; the loop prompts again at the same article.
    if (term_gets(prompt, answer) != 0)
        return Step::go_on;
    std::string line(field_view(answer));
    editwork::fold_lower(line);
    // A ';' in the answer leaves the rest as type-ahead, which must point
    // into a buffer that outlives this prompt; while type-ahead is pending
    // the answer is not cut, so the local buffer serves.
    thread_local std::array<char, 512> kept{};
    std::span<char> buf = t_.typeahead == nullptr ? std::span<char>(kept) : std::span<char>(answer);
    field_set(buf.data(), buf.size(), line);
    std::array<char, 81> word{};
    const char* arg = get_command(buf.data(), word);
    // Without a command word the raw answer serves, so control keys reach key(); an empty answer
    // gives '\0', which means next. sjis_fit keeps the cut at 80 bytes from splitting a
    // double-byte character.
    if (word[0] == '\0')
    {
        const std::string_view cut = field_view(buf.data(), buf.size());
        field_set(word, cut.substr(0, sjis_fit(cut, 80)));
    }
    return key(word[0], word.data(), arg);
}

int Reader::run()
{
    if (!start())
        return 0;
    for (;;) {
        // Fetched on every turn, since writing and deleting change the last number during the
        // reading.
        const int32_t last = area_last(b_);
        if (last == 0 || cur_ > last)
            return end_reading() == Step::end_stopped ? 1 : 0;
        if (cur_ < area_first(b_))
            cur_ = area_first(b_);
        Step s = Step::go_on;
        if (t_.read_mode == -1) {
            s = fast_step();
        } else {
            s = show_step();
            if (s == Step::go_on)
                s = prompt_step();
        }
        switch (s) {
        case Step::go_on: break;
        case Step::end_normal:
        case Step::end_quiet: return 0;
        case Step::end_stopped: return 1;
        }
    }
}

} // namespace

// Returns 1 only when the caller stopped; a missing task or board, or nothing to read, counts as a
// normal end.
int bd_read(BDATA* b, const char* arg)
{
    if (cur_task == nullptr || b == nullptr)
        return 0;
    Reader r(b, arg);
    return r.run();
}

} // namespace kavo
