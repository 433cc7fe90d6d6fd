// The reader of boards and pools: the walk from where the kind starts, the
// prompt and the keys the kinds share, and the mail and profile keys.
#include "messages/frame/area_reader.h"

#include "areas/tree/access.h"
#include "core/base/task.h"
#include "core/base/time_format.h"
#include "core/defs/message_numbers.h"
#include "core/editor/editor_work.h"
#include "core/editor/line_editor.h"
#include "core/term/message_text.h"
#include "core/term/questions.h"
#include "core/term/search_terms.h"
#include "core/term/term_input.h"
#include "core/term/term_output.h"
#include "core/text/fixed_str.h"
#include "core/text/ranges.h"
#include "core/text/text_util.h"

#include <algorithm>
#include <array>
#include <climits>
#include <span>
#include <string>

namespace kavo {

// Runs the interactive reading of one area, with a ReaderKind supplying what differs between
// kinds. reader_run builds a Reader, start settles the first record, and run then loops: a round
// either shows one record in fast reading, or shows the current one if needed and prompts for a
// key. The shared move keys just change at_.cur or at_.shown; the next round does the bounds
// checks and the showing. The mail and profile keys go through board_reader_hooks, which must be
// filled before they do more than answer typeoff.
BoardReaderHooks board_reader_hooks;

void reader_send_mail()
{
    if (ask_yes("Send mail") != 1)
        return;
    if (board_reader_hooks.mail_send != nullptr)
        board_reader_hooks.mail_send();
    else
        msg_typeoff();
}

// The hook is looked at before rec, so without mail the answer is typeoff even when the author is
// not known.
void reader_reply_mail(BDATA* area, const INDEX* rec)
{
    if (ask_yes("Reply mail") != 1)
        return;
    if (board_reader_hooks.mail_reply == nullptr)
        msg_typeoff();
    else if (rec == nullptr)
        put_msg(msg_user_nosuch);
    else
        board_reader_hooks.mail_reply(area, *rec);
}

void reader_show_profile(int author, int origin_host)
{
    if (board_reader_hooks.prof_show != nullptr)
        board_reader_hooks.prof_show(author, origin_host);
    else
        msg_typeoff();
}

namespace {

class Reader {
public:
    // cur_task is dereferenced here, so it must be checked for null before a Reader is built, as
    // reader_run does. An empty arg becomes nullptr, which leaves start a single test for "no
    // range given".
    Reader(BDATA* area, const char* arg, const ReaderKind& kind)
        : kind_(kind), t_(*cur_task), arg_(arg != nullptr && arg[0] != '\0' ? arg : nullptr)
    {
        at_.area = area;
    }
    int run();

private:
    bool start();
    ReaderStep fast_step();
    ReaderStep show_step();
    ReaderStep prompt_step();
    ReaderStep key(char k, const char* word, const char* arg);
    bool move_key(char k, const char* word);
    bool shared_key(char k, const char* arg);
    bool sigop() const { return area_is_sigop(at_.area) != 0; }
    bool searching() const { return search_author_ != 0 || search_title_[0] != '\0'; }
    void clear_search()
    {
        search_title_.fill('\0');
        search_author_ = 0;
    }
    void find()
    {
        clear_search();
        // A nonzero result clears both terms again, so a cancelled question cannot leave half a
        // search active.
        if (input_title_author(search_title_, search_author_) != 0)
            clear_search();
    }

    const ReaderKind& kind_;
    TASK& t_;
    const char* arg_;
    ReaderPlace at_;
    // The last number fast reading may show; INT32_MAX stands for no end.
    int32_t end_ = INT32_MAX;
    std::array<char, 64> search_title_{};
    int search_author_ = 0;
    // The direction of the next search: -1 after a step back, and 1 again once show_step has a
    // record to show.
    int dir_ = 1;
};

bool Reader::start()
{
    BDATA* a = at_.area;
    if (t_.read_mode != 0 && kind_.welcome != nullptr && kind_.welcome(a) != 0)
        return false;
    const int32_t last = area_last(a);
    if (arg_ == nullptr) {
        at_.cur = kind_.first_new(a);
    } else {
        // The whole area is the default that area_parse_range starts from; the end counts later
        // only for a kind with range_ends.
        int32_t from = area_first(a), to = last;
        if (area_parse_range(arg_, from, to, a, kind_.current(a)) != 0)
            return false;
        at_.cur = from;
        if (kind_.range_ends)
            end_ = to;
    }
    if (last == 0 || at_.cur < 0)
        return false;
    // Standing past the newest means nothing is new. With the newest at 20 and a start of 21, a
    // read command ends here, while a plain reading opens at 20.
    if (at_.cur > last) {
        if (t_.read_mode != 0) {
            if (kind_.none_new != nullptr)
                kind_.none_new(a);
            return false;
        }
        at_.cur = last;
    }
    at_.started = now();
    return true;
}

ReaderStep Reader::fast_step()
{
    INDEX r;
    if (idx_skip_deleted(at_.area, at_.cur, r, 1) != 0) {
        // With no further record to show, cur goes one past the newest, which run takes in its
        // next round as the end of the area and answers with finish.
        at_.cur = area_last(at_.area) + 1;
        return ReaderStep::go_on;
    }
    // Skipping deleted records can land beyond the range: with end_ at 10 and record 10 deleted,
    // the one found may be 11.
    if (r.number > end_)
        return ReaderStep::done;
    if (kind_.show(at_, r, true) != 0)
        return ReaderStep::stopped;
    // Ending here, not a round later, matters when the range ends at the newest record: cur would
    // then pass it and run would call finish.
    if (r.number >= end_)
        return ReaderStep::done;
    at_.cur = r.number + 1;
    return ReaderStep::go_on;
}

ReaderStep Reader::show_step()
{
    // The record is already on screen, so just the prompt comes again. This is also the path after
    // a key that did not move.
    if (at_.cur == at_.shown)
        return ReaderStep::go_on;
    INDEX r;
    const std::string title(field_view(search_title_));
    if (idx_search(at_.area, at_.cur, r, search_author_, title, dir_) != 0) {
        if (!searching())
            return ReaderStep::done;
        // The search found nothing more in this direction: its terms are dropped and the reader
        // falls back to the record at cur itself.
        clear_search();
        const bool read = idx_read(at_.area, at_.cur, r) == 0;
        if (!read && kind_.unreadable_ends)
            return ReaderStep::done;
        if (!read || (r.deleted != 0 && !sigop())) {
            // Counting cur as shown brings up the prompt without another try at a record that
            // cannot be read, or is deleted and the caller is no sigop.
            at_.shown = at_.cur;
            return ReaderStep::go_on;
        }
    }
    dir_ = 1;
    // The search may stop at another number than the one asked for, so cur follows the record
    // found.
    at_.cur = r.number;
    at_.rec = r;
    at_.shown = at_.cur;
    kind_.show(at_, r, false);
    return ReaderStep::go_on;
}

// The moves: the next and the previous record, the newest, the first, the
// one on screen again, and a number typed.
bool Reader::move_key(char k, const char* word)
{
    switch (k) {
    case '\0': case '\r': case ' ': case '+': case 'n': case 0x1F:
        // No bounds check is needed here: run calls finish when cur is past the newest and lifts
        // it to the first when it is below.
        ++at_.cur;
        return true;
    case 0x08: case 0x7F: case '-': case 'b': case 0x1E:
        --at_.cur;
        dir_ = -1;
        return true;
    case '*':
        at_.cur = area_last(at_.area);
        return true;
    case '=':
        at_.cur = area_first(at_.area);
        return true;
    case '.':
        // A shown of 0 differs from the current number, which makes show_step show the record
        // again.
        at_.shown = 0;
        return true;
    default:
        break;
    }
    if (k < '0' || k > '9')
        return false;
    const long n = str_to_num(word);
    if (n >= 1) {
        const int32_t last = area_last(at_.area);
        // The clamp comes before the cast, so a number too large for int32_t also goes to the
        // newest. With the newest at 50, 70 gives 50 and 12 gives 12; a typed 0 moves nothing.
        at_.cur = n > last ? last : static_cast<int32_t>(n);
        at_.shown = 0;
    }
    return true;
}

// The help, the search, and l, m, r, p and s at the current record: 'l'
// lists the range arg names from it, 's' saves the record on screen to the
// file arg names (or asked for).
bool Reader::shared_key(char k, const char* arg)
{
    BDATA* a = at_.area;
    switch (k) {
    case '?': case 'h':
        put_help(kind_.help, sigop());
        return true;
    case 'f':
        find();
        return true;
    case 'l': {
        int32_t from = at_.cur, to = area_last(a);
        if (area_parse_range(arg, from, to, a, at_.cur) == 0)
            kind_.list_range(a, from, to);
        return true;
    }
    case 'm':
        reader_send_mail();
        return true;
    case 'r':
        reader_reply_mail(a, &at_.rec);
        return true;
    case 'p':
        reader_show_profile(at_.rec.author, at_.rec.origin_host);
        return true;
    case 's': {
        std::array<char, 80> name{};
        if (get_filename(name, arg, 1, 0) == 0)
            kind_.save(a, at_.rec, name.data());
        return true;
    }
    default:
        return false;
    }
}

ReaderStep Reader::key(char k, const char* word, const char* arg)
{
    if (k == 'z')
        return ReaderStep::stopped;
    // Moves and shared keys are tried before the kind's own, so a kind cannot give one of them
    // another meaning.
    if (move_key(k, word) || shared_key(k, arg))
        return ReaderStep::go_on;
    const ReaderStep s = kind_.key(at_, k, arg);
    if (s != ReaderStep::unknown)
        return s;
    if (t_.user.help_mode != 0)
        put_help(kind_.help, sigop());
    else
        put_msg(msg_typequit);
    return ReaderStep::go_on;
}

ReaderStep Reader::prompt_step()
{
    msg_variant(kind_.prompt, at_.cur == area_last(at_.area), searching());
    // The prompt is copied out of workbuf at once, so later writes to that buffer cannot change
    // it.
    const std::string prompt(field_view(t_.workbuf));
    std::array<char, 512> answer{};
    if (term_gets(prompt, std::span<char>(answer).first(std::min(kind_.line_room + 1, answer.size()))) != 0)
        return ReaderStep::go_on;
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
    // Without a command word the answer itself, cut to the 80 bytes word can hold, is the word. An
    // empty answer leaves '\0', which move_key takes as the next record.
    if (word[0] == '\0') {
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
        BDATA* a = at_.area;
        // The newest number is fetched again each round, so records added during the reading are
        // reached.
        const int32_t last = area_last(a);
        if (last == 0 || at_.cur > last)
            return kind_.finish(at_);
        if (at_.cur < area_first(a))
            at_.cur = area_first(a);
        ReaderStep s = ReaderStep::go_on;
        if (t_.read_mode == -1) {
            s = fast_step();
        } else {
            s = show_step();
            if (s == ReaderStep::go_on)
                s = prompt_step();
        }
        if (s == ReaderStep::done)
            return 0;
        if (s == ReaderStep::stopped)
            return 1;
    }
}

} // namespace

int reader_run(BDATA* area, const char* arg, const ReaderKind& kind)
{
    if (cur_task == nullptr || area == nullptr)
        return 0;
    Reader r(area, arg, kind);
    return r.run();
}

} // namespace kavo
