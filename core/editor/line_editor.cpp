// The line editor's command loop: "EDITOR>> ", input mode with its '.'
// rule, the line commands, wildcard replace, and the limits of system.def
// (edit_lines, edit_size, edit_width, directedit).
#include "core/editor/line_editor.h"

#include "core/base/config.h"
#include "core/base/task.h"
#include "core/defs/definitions.h"
#include "core/defs/message_numbers.h"
#include "core/editor/editor_work.h"
#include "core/files/error.h"
#include "core/files/file_access.h"
#include "core/files/paths.h"
#include "core/term/message_text.h"
#include "core/term/questions.h"
#include "core/term/term_input.h"
#include "core/term/term_output.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "core/text/patterns.h"
#include "core/text/ranges.h"
#include "core/text/text_util.h"
#include "platform/dir_list.h"
#include "platform/file_io.h"
#include "platform/file_share.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

namespace kavo {

// Runs an interactive editing session on the calling line's text. The constructor opens or loads
// the work file, then run takes commands one by one, from queued_ or from the prompt, and hands
// them to command until q or w ends the session. A dot command typed in input mode goes through
// queued_, after which run goes back to input mode. The commands share the line table, edit_count
// and edit_free in the task record, and run compacts the work file before closing it.
EditorHooks editor_hooks;

using namespace editwork;

namespace {

// Room for a line of max_line (511) bytes and its terminating NUL.
constexpr std::size_t answer_size = 512;

// Uses the same floor of 1 as the table size in the work file code, so a text at this limit still
// fits the table.
int line_limit() { return std::max(sys_def.edit_lines, 1); }

// One run of the editor.
class Editor {
public:
    Editor(int keep, int signature);
    int run();

private:
    enum class Start { ready, failed };
    Start open_text(int keep);

    // Commands; each returns true when the editor ends (result in result_).
    bool command(std::string& line);
    void input_mode(int insert_at, bool numbered);
    bool get_range(const char* arg, int& from, int& to);
    void cmd_delete(const char* arg);
    void cmd_delete_empty(const char* arg);
    void cmd_list(const char* arg, bool numbered);
    void cmd_modify(const char* arg);
    void cmd_replace(const char* arg);
    void cmd_read(const char* arg, bool quote);
    void cmd_save(const char* arg);
    void cmd_kill(const char* arg);
    void cmd_files(const char* arg);
    void append_signature();
    bool cmd_quit();

    // Stores a changed line: in place when it is not longer, else at the
    // end of the work file within the budget. False when it could not be.
    bool store_line(int i, const std::string& old_text, const std::string& new_text);

    // Gives the command that reopens input mode as last chosen: u has no line numbers, and any
    // other stored value counts as a.
    std::string mode_command() const { return cur_task->user.edit_mode == 'u' ? "u" : "a"; }

    TASK& t_;
    WorkFile work_;
    bool signature_on_ = false;
    // The next command to run without prompting, its leading dot already removed; empty means that
    // run asks at the prompt.
    std::string queued_;
    int result_ = 0;
    bool started_ = false;
};

Editor::Editor(int keep, int signature) : t_(*cur_task)
{
    // Needs both the caller's request and the user's own setting; the z command can still switch
    // it during the session.
    signature_on_ = signature != 0 && t_.user.autosignature != 0;
    t_.in_editor = 1;
    started_ = open_text(keep) == Start::ready;
}

Editor::Start Editor::open_text(int keep)
{
    // With keep, the table and count in memory are trusted as they stand and nothing is read from
    // the file. If the file does not open or the count does not fit the table, the code falls
    // through and starts from the file afresh.
    if (keep) {
        work_.reopen(O_RDWR);
        if (work_.ok() && table_valid(t_)) {
            work_.activate();
            return Start::ready;
        }
        work_.close();
    }
    // Makes sure the table exists and edit_offsets points to it, which matters on the path that
    // creates a new file, where load is not called.
    table(t_);
    t_.edit_free = sys_def.edit_size;
    t_.edit_count = 0;
    const std::string path = work_path();
    if (path_exists(path)) {
        work_.reopen(O_RDWR);
        if (!work_.ok()) {
            error_report(ERR_WRITE_OPEN, path);
            return Start::failed;
        }
        switch (load(t_, work_.fd())) {
        case 0: break;
        case 1: put_msg(msg_editor_toomany); return Start::failed;
        case 2: put_msg(msg_editor_nospace); return Start::failed;
        default: error_report(ERR_READ, path); return Start::failed;
        }
    } else {
        work_.reopen(O_RDWR | O_CREAT | O_TRUNC);
        if (!work_.ok()) {
            error_report(ERR_CREATE_OPEN, path);
            return Start::failed;
        }
    }
    // Reached after a successful load or create, so a failed start does not register its
    // descriptor.
    work_.activate();
    return Start::ready;
}

int Editor::run()
{
    if (!started_) {
        work_.close();
        t_.in_editor = 0;
        return 0;
    }
    // With directedit the session opens in input mode instead of at the prompt.
    if (sys_def.directedit)
        queued_ = mode_command();
    for (;;) {
        std::string line;
        if (!queued_.empty()) {
            line = std::move(queued_);
            queued_.clear();
            // A queued l, for example, runs once and then puts the input mode command back in the
            // queue, so typing goes on. The commands a, u, i and c enter input mode themselves and
            // need no such return.
            const char c = line[0] == '.' ? (line.size() > 1 ? line[1] : '\0') : line[0];
            if (c != 'a' && c != 'u' && c != 'i' && c != 'c')
                queued_ = mode_command(); // input mode goes on after the command
        } else {
            if (term_gets("EDITOR>> ", t_.cmdline) != 0 || t_.cmdline[0] == '\0') {
                put_msg(msg_typewrite);
                continue;
            }
            line = std::string(field_view(t_.cmdline));
        }
        if (command(line))
            break;
    }
    // Runs after q as well as w, so a later keep or load finds the same text. It needs the
    // descriptor and must come before the close; its result does not change what run returns.
    compact(t_, work_);
    work_.close();
    t_.in_editor = 0;
    return result_;
}

bool Editor::command(std::string& line)
{
    if (!line.empty() && line[0] == '.')
        line.erase(0, 1);
    // Folds the whole line, so arguments typed after the command letter, file names included,
    // become lower case too.
    fold_lower(line);
    field_set(t_.cmdline, line);
    char* cmd = t_.cmdline.data();
    // "l;w" is cut to "l" and "w" is left as typeahead. When typeahead is already waiting, the
    // line is not split and the semicolon stays in the command.
    if (t_.typeahead == nullptr) {
        if (char* semi = std::strchr(cmd, ';')) {
            *semi = '\0';
            t_.typeahead = semi + 1;
        }
    }
    const char c = cmd[0];
    const char* arg = nullptr;
    if (c != '\0') {
        const char* p = cmd + 1;
        // Blanks are optional: "d 3" and "d3" both give the argument "3". A bare letter gives a
        // null argument, which get_range takes as the whole text.
        while (*p == ' ' || *p == '\t')
            ++p;
        if (*p != '\0')
            arg = p;
    }
    // The argument lives in cmdline, which the commands' questions reuse.
    const std::string arg_copy = arg ? std::string(arg) : std::string();
    const char* a = arg ? arg_copy.c_str() : nullptr;
    switch (c) {
    case 'a':
        t_.user.edit_mode = 'a';
        input_mode(-1, true);
        break;
    case 'u':
        t_.user.edit_mode = 'u';
        input_mode(-1, false);
        break;
    case 'i':
    case 'c': {
        int from = 1, to = 1;
        if (t_.edit_count > 0 && !get_range(a, from, to))
            break;
        input_mode(from - 1, c == 'i');
        break;
    }
    case 'd': cmd_delete(a); break;
    case 'e': cmd_replace(a); break;
    case 'f': cmd_files(a); break;
    case 'k': cmd_kill(a); break;
    case 'l': cmd_list(a, true); break;
    case 'p': cmd_list(a, false); break;
    case 'm': cmd_modify(a); break;
    case 'n': cmd_delete_empty(a); break;
    case 'r': cmd_read(a, false); break;
    case 'y': cmd_read(a, true); break;
    case 's': cmd_save(a); break;
    case 'x':
        if (editor_hooks.signature_path == nullptr)
            put_msg(msg_notimplemented);
        else
            append_signature();
        break;
    case 'z':
        signature_on_ = !signature_on_;
        term_printf(message_text(msg_editor_autosignature), signature_on_ ? "on" : "off");
        break;
    case 'q':
        if (cmd_quit()) {
            result_ = 0;
            return true;
        }
        break;
    case 'w':
        // The signature goes in before the count is taken, so the returned number of lines
        // includes it.
        if (signature_on_)
            append_signature();
        result_ = t_.edit_count;
        return true;
    case '!':
        if (editor_hooks.answer_call != nullptr)
            editor_hooks.answer_call(arg_copy);
        else
            put_msg(msg_notimplemented);
        break;
    case '?': put_help(msg_editor_help, privileged()); break;
    default: put_msg(msg_typewrite); break;
    }
    return false;
}

// ---- input mode ----

void Editor::input_mode(int insert_at, bool numbered)
{
    // With the queue empty, each return other than by a dot command leads back to the prompt.
    queued_.clear();
    if (t_.edit_free < low_budget) {
        put_msg(msg_editor_nospace);
        return;
    }
    if (t_.edit_count >= line_limit()) {
        put_msg(msg_editor_toomany);
        return;
    }
    put_msg(msg_editor_add);
    // A negative insert_at means the end of the text; a larger one is held to the line count.
    int pos = insert_at < 0 ? t_.edit_count : std::min(insert_at, t_.edit_count);
    std::span<char> answer(t_.workbuf.data(), answer_size);
    while (t_.edit_count < line_limit()) {
        const std::string prompt = numbered ? str_format("%*d: ", sys_def.edit_width, pos + 1) : std::string();
        if (term_gets(prompt, answer) != 0)
            return;
        const std::string_view text = field_view(answer.data(), answer.size());
        if (!text.empty() && text[0] == '.') {
            const auto second = static_cast<unsigned char>(text.size() > 1 ? text[1] : '\0');
            // A dot followed by nothing, by '!' or by a byte from '?' to 'z' leaves input mode.
            // Anything else stays text: ".5" and ".." are stored as lines, dot included. A lone
            // dot queues an empty string, so the editor returns to its prompt.
            if (second == '\0' || second == '!' || (second >= 0x3F && second <= 0x7A)) {
                queued_ = std::string(text.substr(1));
                fold_lower(queued_);
                return;
            }
        }
        if (!insert_line(t_, work_.fd(), pos, text))
            return;
        // Moves on with each line, so lines typed in the middle of the text keep their order.
        ++pos;
        if (t_.edit_free < low_budget) {
            put_msg(msg_editor_nospace);
            return;
        }
        if (t_.edit_count >= line_limit())
            put_msg(msg_editor_toomany);
    }
}

// ---- line commands ----

bool Editor::get_range(const char* arg, int& from, int& to)
{
    // The default is the whole text. On an empty text this gives from 1 and to 0, a range that
    // loops pass over.
    int32_t f = 1, l = t_.edit_count;
    if (arg != nullptr && parse_range(arg, f, l, 1, t_.edit_count, t_.edit_count) != 0) {
        put_msg(msg_illegal);
        return false;
    }
    // A range given backwards is turned round: 5 and 2 become 2 and 5.
    if (f > l)
        std::swap(f, l);
    from = std::clamp<int>(f, 1, std::max(t_.edit_count, 1));
    to = std::clamp<int>(l, 0, t_.edit_count);
    return true;
}

void Editor::cmd_delete(const char* arg)
{
    int from = 1, to = 0;
    if (t_.edit_count == 0 || !get_range(arg, from, to) || to < from)
        return;
    const int n = to - from + 1;
    // Deleting the whole text of two or more lines asks first, then empties the file and restores
    // the full budget. Other deletions, a one-line text included, just drop table entries, and
    // their bytes stay charged.
    if (n == t_.edit_count && n >= 2) {
        if (ask_yes(message_text(msg_editor_delall)) != 1)
            return;
        t_.edit_count = 0;
        t_.edit_free = sys_def.edit_size;
        if (!fd_truncate(work_.fd(), 0)) {
            error_report(ERR_CREATE_OPEN, work_path());
            // When the file could not be emptied, a budget of 0 keeps input mode from starting
            // again.
            t_.edit_free = 0;
        }
    } else {
        erase_lines(t_, from - 1, to);
    }
    term_printf(message_text(msg_linedelete), n);
}

void Editor::cmd_delete_empty(const char* arg)
{
    int from = 1, to = 0;
    if (t_.edit_count == 0 || !get_range(arg, from, to))
        return;
    int deleted = 0;
    std::string line;
    for (int i = to - 1; i >= from - 1; --i) {
        if (!read_line(work_.fd(), table(t_)[static_cast<std::size_t>(i)], line))
            continue;
        // A successful read_line gives at least one byte, so line[0] exists. A line of blanks does
        // not count as empty.
        if (line[0] == '\r' || line[0] == '\n') {
            erase_lines(t_, i, i + 1);
            ++deleted;
        }
    }
    term_printf(message_text(msg_linedelete), deleted);
}

void Editor::cmd_list(const char* arg, bool numbered)
{
    int from = 1, to = 0;
    if (t_.edit_count == 0 || !get_range(arg, from, to))
        return;
    t_.page_count = 1;
    std::string line;
    for (int i = from; i <= to; ++i) {
        if (!read_line(work_.fd(), table(t_)[static_cast<std::size_t>(i - 1)], line))
            break;
        if (numbered && term_printf("%*d: ", sys_def.edit_width, i) != 0)
            break;
        // The line is printed with the LF it was read with, so none is added; a nonzero result
        // from the output ends the listing.
        if (term_puts(line) != 0)
            break;
    }
}

bool Editor::store_line(int i, const std::string& old_text, const std::string& new_text)
{
    auto& tab = table(t_);
    const std::string bytes = new_text + "\n";
    // Both lengths leave out the line end, so a text of equal length also fits with its LF. The
    // budget is unchanged on this path, even when the line gets shorter.
    if (new_text.size() <= old_text.size())
        return rewrite(work_.fd(), tab[static_cast<std::size_t>(i)], bytes);
    // Growing "abc" to "abcd" costs 5 bytes, the whole new line with its LF and not the
    // difference, because the old bytes stay in the file.
    if (t_.edit_free < static_cast<int>(bytes.size())) {
        put_msg(msg_editor_nospace);
        return false;
    }
    const int64_t off = append(work_.fd(), bytes);
    if (off < 0)
        return false;
    // The entry is switched over after the append succeeded, so on failure the table still gives
    // the old line.
    tab[static_cast<std::size_t>(i)] = static_cast<int32_t>(off);
    t_.edit_free -= static_cast<int>(bytes.size());
    return true;
}

void Editor::cmd_modify(const char* arg)
{
    int from = 1, to = 0;
    if (t_.edit_count == 0 || !get_range(arg, from, to))
        return;
    std::string old_text;
    // Just the first line of the range is edited, even if the argument names several.
    if (!line_text(t_, work_.fd(), from - 1, old_text))
        return;
    if (old_text.size() > max_line) {
        // The one-line editor could not hold it whole; leave it as it is.
        term_printf(message_text(msg_editor_toolong), from);
        return;
    }
    std::array<char, answer_size> answer{};
    const std::string prompt = str_format("%*ld: ", sys_def.edit_width, static_cast<long>(from));
    if (term_getline(prompt, answer, old_text) != 0)
        return;
    store_line(from - 1, old_text, std::string(field_view(answer)));
}

void Editor::cmd_replace(const char* arg)
{
    int from = 1, to = 0;
    if (t_.edit_count == 0 || !get_range(arg, from, to))
        return;
    std::array<char, answer_size> pattern{};
    if (term_gets(message_text(msg_editor_search), pattern) != 0 || pattern[0] == '\0')
        return;
    std::array<char, answer_size> change{};
    if (term_gets(message_text(msg_editor_change), change) != 0)
        return;
    const std::string pat(field_view(pattern));
    const std::string repl(field_view(change));
    const bool anchored = pat[0] == '^';
    bool all = false;
    int replaced = 0;
    bool stop = false;
    // A stored line may move within the file but keeps its table position, so i stays right while
    // lines change.
    for (int i = from; i <= to && !stop; ++i) {
        std::string original;
        if (!line_text(t_, work_.fd(), i - 1, original))
            break;
        std::string text = original;
        int line_replaced = 0;
        std::size_t pos = 0;
        while (pos <= text.size()) {
            // Each search sees the rest of the line as if it started there, so a '^' pattern must
            // not be tried again once pos has moved on.
            if (anchored && pos > 0)
                break;
            std::size_t mpos = 0, mlen = 0;
            if (!wild_search(std::string_view(text).substr(pos), pat, mpos, mlen))
                break;
            mpos += pos;
            std::string changed = text.substr(0, mpos) + repl + text.substr(mpos + mlen);
            if (changed.size() > max_line) {
                term_printf(message_text(msg_editor_toolong), i);
                // Replacements already accepted in this line are kept and stored below, unlike a
                // cancel, which puts the line back. Lines stored earlier stay changed in both
                // cases.
                stop = true;
                break;
            }
            bool take = all;
            if (!all) {
                if (term_printf("%*d: %s\n", sys_def.edit_width, i, changed) != 0) {
                    text = original;
                    line_replaced = 0;
                    stop = true;
                    break;
                }
                // Asks until the answer is y, n or a. Answering a accepts this match and turns off
                // the question for the rest of the range; n leaves take false.
                for (;;) {
                    std::array<char, 16> yn{};
                    if (term_gets(message_text(msg_editor_ask), yn) != 0) {
                        text = original; // a cancel restores the line and ends
                        line_replaced = 0;
                        stop = true;
                        break;
                    }
                    const char k = static_cast<char>(yn[0] >= 'A' && yn[0] <= 'Z' ? yn[0] + 0x20 : yn[0]);
                    if (k == 'y' || k == 'a') {
                        take = true;
                        all = k == 'a';
                        break;
                    }
                    if (k == 'n')
                        break;
                }
                if (stop)
                    break;
            }
            if (take) {
                text = std::move(changed);
                ++line_replaced;
                // Goes on after the inserted text, so it is not searched again. With "abcabc", "b"
                // and "xx", the first match at 1 gives "axxcabc" and pos 3; the next is found at 2
                // from there, which is 5, and gives "axxcaxxc".
                pos = mpos + repl.size();
            } else {
                pos = mpos + mlen;
            }
            // An empty match may leave pos where it was, and the loop would then find it again
            // without end.
            if (mlen == 0) // an empty match is replaced once per line
                break;
            // Go on at the next character boundary when the match was empty
            // of new text and nothing moved.
        }
        // Replacing a text by itself writes nothing and adds nothing to the count shown.
        if (line_replaced > 0 && text != original) {
            if (!store_line(i - 1, original, text))
                break;
            replaced += line_replaced;
        }
    }
    term_printf(message_text(msg_editor_changed), replaced);
}

void Editor::cmd_read(const char* arg, bool quote)
{
    std::array<char, 80> name{};
    if (get_filename(name, arg, 1, 0) != 0)
        return;
    // The limits are checked before the file is inserted at the end of the text, at line
    // edit_count + 1.
    if (t_.edit_free < low_budget) {
        put_msg(msg_editor_nospace);
        return;
    }
    if (t_.edit_count >= line_limit()) {
        put_msg(msg_editor_toomany);
        return;
    }
    if (edit_insert_file(field_view(name), t_.edit_count + 1, quote ? 1 : 0) == 0)
        put_msg(msg_cantopen);
}

void Editor::cmd_save(const char* arg)
{
    std::array<char, 80> name{};
    if (get_filename(name, arg, 1, 0) != 0)
        return;
    const std::string path(field_view(name));
    // The line's own transfer file, taken by default, is replaced without a
    // question (and only once the new text is whole).
    const bool is_transfer = path == transfer_path();
    const int r = edit_save(path, !is_transfer);
    if (r < 0)
        put_msg(msg_cantopen);
    else if (r > 0 || t_.edit_count == 0)
        term_printf("Write %d lines.\n", r);
}

void Editor::cmd_kill(const char* arg)
{
    std::array<char, 80> name{};
    if (get_filename(name, arg, 1, 0) != 0)
        return;
    const std::string path(field_view(name));
    bool ok = false;
    // Checked before the question is asked. remove() can also delete an empty directory, and on
    // POSIX it needs no write permission on the file itself, so the type check and the trial open
    // for writing keep such names out.
    if (is_regular_file(path)) {
        const int probe = open_retry(path, O_RDWR);
        if (probe >= 0) {
            fd_close(probe);
            ok = true;
        }
    }
    if (!ok) {
        put_msg(msg_notdeleted);
        return;
    }
    if (ask_yes(message_text(msg_askdelete)) != 1)
        return;
    if (std::remove(path.c_str()) == 0)
        put_msg(msg_delete);
    else
        put_msg(msg_notdeleted);
}

void Editor::cmd_files(const char* arg)
{
    // An argument counts for a privileged caller alone. Others, and a privileged caller who gives
    // none, must pass can_use_files and see the line's own transfer file.
    if (privileged() && arg != nullptr) {
        edit_file_list(arg);
        return;
    }
    if (!can_use_files()) {
        put_msg(msg_denied);
        return;
    }
    const std::string trn = transfer_path();
    edit_file_list(trn.c_str());
}

void Editor::append_signature()
{
    // The w command calls this without testing the hook, so a missing hook just means no
    // signature; x tests it first to show a message. An empty path adds nothing either.
    if (editor_hooks.signature_path == nullptr)
        return;
    const std::string path = editor_hooks.signature_path();
    if (!path.empty())
        edit_insert_file(path, t_.edit_count + 1, 0);
}

bool Editor::cmd_quit()
{
    // An empty text is left without a question. After a yes the lines are not erased: run still
    // compacts and keeps them in the work file, and the caller gets 0.
    if (t_.edit_count == 0)
        return true;
    if (ask_yes(message_text(msg_quitsure)) == 1)
        return true;
    put_msg(msg_endisw);
    return false;
}

} // namespace

int editor(int keep, int signature)
{
    Editor ed(keep, signature);
    return ed.run();
}

} // namespace kavo
