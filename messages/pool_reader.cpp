// The pool reader, its one-key commands, the download, and the upload
// dialog of the write slot.
#include "messages/pool_reader.h"

#include "areas/tree/access.h"
#include "areas/users/user_file.h"
#include "core/base/task.h"
#include "core/base/time_format.h"
#include "core/defs/definitions.h"
#include "core/editor/editor_work.h"
#include "core/editor/line_editor.h"
#include "core/files/cmdlog.h"
#include "core/term/line_driver.h"
#include "core/term/line_editing.h"
#include "core/term/message_text.h"
#include "core/term/questions.h"
#include "core/term/search_terms.h"
#include "core/term/term_input.h"
#include "core/term/term_output.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "core/text/ranges.h"
#include "core/text/text_util.h"
#include "messages/board_reader.h"
#include "messages/pool_area.h"
#include "messages/pool_files.h"
#include "messages/pool_transfer.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

namespace kavo {

namespace {

constexpr int msg_pl_comhelp = 22;
constexpr int msg_pl_write = 37;
constexpr int msg_typequit = 42;
constexpr int msg_denied = 44;
constexpr int msg_pl_longcomment = 56;
constexpr int msg_counttime = 126;
constexpr int msg_upretry = 130;
constexpr int msg_plprompt = 274;

// The file name and the comment share this room as one title; pl_input_upload gives the comment
// what the name leaves.
constexpr std::size_t title_room = 63;

void remove_work_file()
{
    // An empty path is not passed on, and a missing file is no error, since the result of the
    // removal is ignored.
    const std::string path = editwork::work_path();
    if (!path.empty())
        std::remove(path.c_str());
}

// Reads a pool as a loop around one number, cur_. run() brings cur_ into range, show_step() shows
// the file found there and prompt_step() turns the answer into a key. Most keys just change cur_
// or clear shown_, and the next pass of the loop does the showing. With read_mode -1, fast_step()
// takes the place of show and prompt and runs through the files without asking.
class Reader {
public:
    Reader(BDATA* p, const char* arg) : p_(p), t_(*cur_task), arg_(arg != nullptr && arg[0] != '\0' ? arg : nullptr) {}
    int run();

private:
    // run() returns 0 for end_normal and 1 for end_stopped, so the caller can tell a plain quit
    // from a stop.
    enum class Step { go_on, end_normal, end_stopped };

    bool start();
    Step fast_step();
    void show_step();
    Step prompt_step();
    Step key(char k, const char* word, const char* arg);
    Step sigop_key(char k, const char* arg);
    bool searching() const { return search_author_ != 0 || search_title_[0] != '\0'; }
    void clear_search()
    {
        search_title_.fill('\0');
        search_author_ = 0;
    }
    // With cur_ and shown_ both 5, show_step returns at once; setting shown_ to 0 makes them
    // differ and the file is shown again.
    void show_again() { shown_ = 0; }
    // Reads into a local record first, so a failed read leaves rec_ as it was.
    void reload()
    {
        INDEX r;
        if (idx_read(p_, cur_, r) == 0)
            rec_ = r;
    }

    BDATA* p_;
    TASK& t_;
    const char* arg_;
    int32_t cur_ = 0;
    // The number last handled by show_step. While it equals cur_, a command such as help returns
    // to the prompt without a new page.
    int32_t shown_ = 0;
    // The last file shown. It can lag behind cur_ when show_step finds nothing to show, which is
    // why the commands compare rec_.number with cur_ before they touch it.
    INDEX rec_{};
    std::array<char, 64> search_title_{};
    int search_author_ = 0;
    int dir_ = 1;
};

// Without an argument, reading begins one past the mark. With mark and last both 20, cur_ becomes
// 21: read_mode 0 then falls back to file 20, while the other modes have nothing to read and end.
bool Reader::start()
{
    if (t_.read_mode != 0 && pl_welcome(p_) != 0)
        return false;
    const int32_t last = area_last(p_);
    if (arg_ != nullptr) {
        int32_t from = area_first(p_), to = last;
        if (area_parse_range(arg_, from, to, p_, pl_mark(p_)) != 0)
            return false;
        cur_ = from;
    } else {
        cur_ = pl_mark(p_) + 1;
    }
    if (last == 0 || cur_ < 0)
        return false;
    if (cur_ > last) {
        if (t_.read_mode != 0)
            return false;
        cur_ = last;
    }
    return true;
}

Reader::Step Reader::fast_step()
{
    INDEX r;
    if (idx_skip_deleted(p_, cur_, r, 1) != 0) {
        cur_ = area_last(p_) + 1;
        return Step::go_on;
    }
    const int rc = pl_show(p_, r, nullptr);
    // The mark rises before rc is looked at, so a file whose display was stopped still counts as
    // read.
    pl_raise_mark(p_, r.number);
    if (rc != 0)
        return Step::end_stopped;
    // Continues from the record found, not from cur_: if the search went from 5 to 7, the next
    // number is 8.
    cur_ = r.number + 1;
    return Step::go_on;
}

void Reader::show_step()
{
    if (cur_ == shown_)
        return;
    INDEX r;
    const std::string title(field_view(search_title_));
    // When nothing is found without search terms, cur_ goes past the last file, which ends run().
    // With search terms, the search is dropped and the reader stays at cur_; if that file may not
    // be seen, shown_ is still set so that the prompt follows without another search.
    if (idx_search(p_, cur_, r, search_author_, title, dir_) != 0) {
        if (!searching()) {
            cur_ = area_last(p_) + 1;
            return;
        }
        clear_search();
        if (idx_read(p_, cur_, r) != 0 || !pl_visible(p_, r)) {
            shown_ = cur_;
            return;
        }
    }
    // A backward step counts for one search. Say '-' from 12 passes over 11 and lands on 10: the
    // next '+' sets cur_ to 11 and must look upward to reach 12, or it would find 10 again.
    dir_ = 1;
    cur_ = r.number;
    rec_ = r;
    shown_ = cur_;
    term_newpage(1);
    t_.page_count = 1;
    pl_show(p_, r, nullptr);
    pl_raise_mark(p_, r.number);
}

Reader::Step Reader::sigop_key(char k, const char* arg)
{
    // Copying and converting need an existing file, while undeleting must accept a deleted one, so
    // 'u' tests the number alone.
    const bool plain = rec_.number == cur_ && rec_.deleted == 0;
    switch (k) {
    case 'c':
        if (plain)
            pl_copy(p_, rec_, arg);
        break;
    case 'i':
        if (plain && rec_.binary() == 0 && pl_ish_convert(p_, rec_) == 0)
            show_again();
        break;
    default: // 'u'
        if (rec_.number == cur_)
            pl_undelete(p_, rec_);
        break;
    }
    return Step::go_on;
}

Reader::Step Reader::key(char k, const char* word, const char* arg)
{
    const bool sigop = area_is_sigop(p_) != 0;
    switch (k) {
    case '\0': case '\r': case ' ': case '+': case 'n': case 0x1F:
        // No bounds are checked here or in the step back: run() ends when cur_ passes the last
        // file and lifts it to the first when it falls below.
        ++cur_;
        return Step::go_on;
    case 0x08: case 0x7F: case '-': case 'b': case 0x1E:
        --cur_;
        dir_ = -1;
        return Step::go_on;
    case '!': case 'k':
        // Raising the mark to the last file makes the whole pool count as read; 'q' leaves the
        // mark alone.
        pl_raise_mark(p_, area_last(p_));
        return Step::end_normal;
    case 'q':
        return Step::end_normal;
    case 'z':
        return Step::end_stopped;
    case '*':
        cur_ = area_last(p_);
        return Step::go_on;
    case '=':
        cur_ = area_first(p_);
        return Step::go_on;
    case '.':
        show_again();
        return Step::go_on;
    case '?': case 'h':
        put_help(msg_pl_comhelp, sigop);
        return Step::go_on;
    case 'c': case 'i': case 'u':
        // Other users fall through to the same answer as for an unknown key.
        if (!sigop)
            break;
        return sigop_key(k, arg);
    case 'd':
        if (rec_.number == cur_)
            pl_delete(p_, rec_);
        return Step::go_on;
    case 'e':
        if (rec_.number == cur_ && pl_edit_comment(p_, rec_) == 0)
            show_again();
        return Step::go_on;
    case 'f':
        // Terms are cleared again after a cancelled input, so no half-entered search remains. cur_
        // and shown_ stay, so the new terms take effect at the next move.
        clear_search();
        if (input_title_author(search_title_, search_author_) != 0)
            clear_search();
        return Step::go_on;
    case 'l': case 'm': case 'r': case 'p': case 's':
        reader_shared_key(k, arg, p_, cur_, rec_, {pl_list_range, pl_show});
        return Step::go_on;
    case 'w':
        put_msg(msg_pl_write);
        if (pl_write(p_, nullptr, 0) == 0) {
            cur_ = area_last(p_);
            show_again();
        }
        return Step::go_on;
    case 'x':
        if (rec_.number == cur_) {
            pl_download(p_, rec_, arg);
            // The download works on rec_ and ends in pl_after_download, so the record is read
            // afresh for the commands that follow.
            reload();
        }
        return Step::go_on;
    default:
        if (k >= '0' && k <= '9') {
            const long n = str_to_num(word);
            if (n >= 1) {
                const int32_t last = area_last(p_);
                // The comparison is made in long before the cast, so a huge number cannot wrap:
                // with 40 files, 999 goes to 40. Zero changes nothing.
                cur_ = n > last ? last : static_cast<int32_t>(n);
                show_again();
            }
            return Step::go_on;
        }
        break;
    }
    if (t_.user.help_mode != 0)
        put_help(msg_pl_comhelp, sigop);
    else
        put_msg(msg_typequit);
    return Step::go_on;
}

Reader::Step Reader::prompt_step()
{
    msg_variant(msg_plprompt, cur_ == area_last(p_), searching());
    // The prompt is copied out of the task's work buffer before input starts, since other calls
    // may use that buffer.
    const std::string prompt(field_view(t_.workbuf));
    std::array<char, 81> answer{};
    if (term_gets(prompt, answer) != 0)
        return Step::go_on;
    std::string line(field_view(answer));
    editwork::fold_lower(line);
    // A ';' leaves the rest as type-ahead, which must outlive this prompt.
    thread_local std::array<char, 81> kept{};
    field_set(kept, line);
    std::array<char, 81> word{};
    const char* arg = get_command(kept.data(), word);
    // When no command word was split off, the line itself becomes the word, cut to 80 bytes
    // without splitting a two-byte character. An empty line arrives in key() as '\0' and means the
    // next file.
    if (word[0] == '\0') {
        const std::string_view all = field_view(kept);
        field_set(word, all.substr(0, sjis_fit(all, 80)));
        arg = nullptr;
    }
    return key(word[0], word.data(), arg);
}

int Reader::run()
{
    if (!start())
        return 0;
    for (;;) {
        // Asked again on each pass, because an upload from the prompt can move the end of the
        // pool.
        const int32_t last = area_last(p_);
        if (last == 0 || cur_ > last)
            return 0;
        if (cur_ < area_first(p_))
            cur_ = area_first(p_);
        Step s = Step::go_on;
        if (t_.read_mode == -1) {
            s = fast_step();
        } else {
            show_step();
            if (cur_ > area_last(p_))
                return 0;
            s = prompt_step();
        }
        if (s == Step::end_normal)
            return 0;
        if (s == Step::end_stopped)
            return 1;
    }
}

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
    // This must come before the Reader is built, as its constructor dereferences cur_task.
    if (cur_task == nullptr || p == nullptr)
        return 0;
    Reader r(p, arg);
    return r.run();
}

int pl_download(BDATA* p, INDEX& rec, const char* protocol)
{
    TASK* t = cur_task;
    if (t == nullptr || rec.deleted != 0)
        return 1;
    const int32_t n = rec.number;
    const int rc = send_file(pl_path(p, n), p->ish_os, rec, protocol);
    if (rc == 0) {
        // The added second keeps a transfer that ends in its starting second from counting as 0.
        const uint32_t spent = now() - t->xfer_start + 1;
        term_printf(message_text(msg_counttime), std::string(elapsed_format(spent, 1)));
        // The counter stops at its maximum instead of wrapping to 0.
        if (t->user.download_count < UINT32_MAX)
            ++t->user.download_count;
        cmdlog_event(CMD_DOWNLOAD, field_view(p->name), pl_file_name(rec));
    }
    // Runs after a failed transfer too; the last argument tells it whether the file went out.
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
    // A name of 10 bytes leaves 63 - 1 - 10 = 52 for the comment, one byte being kept between
    // them. The cap at 62 stops the unsigned subtraction from wrapping for the longest name, which
    // leaves 0.
    const std::size_t room = title_room - 1 - std::min(base.size(), title_room - 1);
    if (ask_line("Comment  : ", std::span<char>(comment.data(), room + 1), true) != 0)
        return 1;
    pl_set_title(rec, base, field_view(comment));
    put_msg(msg_pl_longcomment);
    // Text left from earlier writing must not become this file's description, which pl_write takes
    // from the editor after the transfer.
    remove_work_file();
    if (editor(0, 0) == 0)
        return 1;
    for (;;) {
        // A result of 0 or less is a failed try. The name, comment and description are kept, so a
        // retry repeats just the transfer.
        const int64_t got = recv_file(rec, tmp_path);
        if (got > 0) {
            rec.file_size() = static_cast<int32_t>(std::min<int64_t>(got, INT32_MAX));
            return 0;
        }
        if (ask_yes(message_text(msg_upretry)) != 1)
            return 1;
    }
}

// Rights are checked before anything is asked. The file arrives under a temporary path, and
// pl_store_upload then takes it in with its title and description; if that fails, the temporary
// file is removed. The reader passes show as 0 because it moves to the new file itself.
int pl_write(BDATA* p, const char*, int show)
{
    if (cur_task == nullptr)
        return 1;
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
        std::remove(tmp.c_str());
        return 1;
    }
    cmdlog_event(CMD_UPLOAD, field_view(p->name), pl_file_name(rec));
    if (show != 0)
        pl_show(p, rec, nullptr);
    return 0;
}

} // namespace kavo
