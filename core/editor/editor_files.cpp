// The line editor's text going out and coming in: copies into article and
// mail files, inserting a file, saving to a file, and the file names and
// listings of the file commands.
#include "core/editor/line_editor.h"

#include "core/base/config.h"
#include "core/base/task.h"
#include "core/base/time_format.h"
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
#include "core/text/jis.h"
#include "core/text/sjis.h"
#include "core/text/text_util.h"
#include "platform/dir_list.h"
#include "platform/file_io.h"
#include "platform/file_share.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace kavo {

using namespace editwork;

namespace {

// Moves the text of the current session's line editor between its work file and the outside, and
// handles the file names this needs. The lines are found through the session's table, which has
// edit_count entries. The copy functions all go through walk_text and differ in the rules they ask
// for and where the pieces go, while edit_save writes the lines unchanged. For names, get_filename
// decides who may choose one, ask_filename asks until it has a plain file name, and edit_wild_path
// and edit_file_list turn a directory or pattern into a listing.
constexpr std::size_t name_size = 80;

// Looks at the first byte only, so a line of blanks does not count as empty.
bool is_empty_line(std::string_view line)
{
    return line.empty() || line[0] == '\n' || line[0] == '\r';
}

// Walks the text in table order, calling put for every piece written out
// under the copy rules. False when put failed or the work file could not be
// read.
template <class Put>
bool walk_text(bool message_rules, bool dot_rule, bool lead_empty, Put&& put, bool& read_failed)
{
    TASK& t = *cur_task;
    // Tells the two kinds of false apart: true means the work file or its table could not be used,
    // false that put refused a piece.
    read_failed = false;
    WorkFile work = WorkFile::use(O_RDONLY);
    if (!work.ok()) {
        read_failed = true;
        return false;
    }
    if (!table_valid(t)) {
        read_failed = true;
        return false;
    }
    auto& tab = table(t);
    std::string line;
    bool last_empty = true;
    for (int i = 0; i < t.edit_count; ++i) {
        if (!read_line(work.fd(), tab[static_cast<std::size_t>(i)], line)) {
            read_failed = true;
            return false;
        }
        // The LF is added where a line lacks one, so that each line goes out with its own end.
        if (line.back() != '\n')
            line += '\n';
        if (i == 0 && lead_empty && !is_empty_line(line) && !put(std::string_view("\n")))
            return false;
        // A line "." goes out as " .", so under this rule no line written begins with a dot. The
        // extra byte counts in the size the callers return.
        if (dot_rule && line[0] == '.' && !put(std::string_view(" ")))
            return false;
        if (!put(std::string_view(line)))
            return false;
        last_empty = is_empty_line(line);
    }
    // With message rules and edit_autospace on, the lines "Hi" and "." come out as LF, "Hi" LF, "
    // ." LF and a closing LF: 1 + 3 + 3 + 1 = 8 bytes when lead_empty and dot_rule are set too.
    if (message_rules && sys_def.edit_autospace && t.edit_count > 0 && !last_empty && !put(std::string_view("\n")))
        return false;
    return true;
}

// Closes a caller's descriptor or stream after a failed copy, unless it is a
// session slot, which the error report closes.
bool is_fd_slot(int fd)
{
    const TASK& t = *cur_task;
    return fd == t.fd1 || fd == t.fd2 || fd == t.fd3;
}
bool is_fp_slot(std::FILE* fp)
{
    const TASK& t = *cur_task;
    return fp == t.fp1 || fp == t.fp2 || fp == t.fp3;
}

} // namespace

// ---- copies of the text ----

int copy_editor(int fd, int message_rules)
{
    int64_t total = 0;
    bool read_failed = false;
    const bool good = walk_text(message_rules != 0, true, message_rules != 0,
                                [&](std::string_view piece) {
                                    // A negative fd writes nothing and only counts, which gives
                                    // the size a real copy with the same rules would have.
                                    if (fd >= 0 && write_checked(fd, piece) != 0)
                                        return false;
                                    total += static_cast<int64_t>(piece.size());
                                    return true;
                                },
                                read_failed);
    if (good)
        return static_cast<int>(std::min<int64_t>(total, INT32_MAX));
    // An unreadable work file gives 0 without a report and leaves fd open, though part of the text
    // may already be written.
    if (read_failed)
        return 0;
    // After a failed write fd is closed here unless it is 0 or a session slot; closing a slot here
    // would have it closed twice.
    if (fd >= 1 && !is_fd_slot(fd))
        fd_close(fd);
    error_report(ERR_WRITE, "in copy_editor()");
    return 0;
}

int copy_editor_text(std::string& out, int message_rules)
{
    out.clear();
    bool read_failed = false;
    // put always succeeds here, so the walk can fail only by reading; the part collected so far is
    // then dropped and the result is 0.
    walk_text(message_rules != 0, true, message_rules != 0,
              [&](std::string_view piece) {
                  out.append(piece);
                  return true;
              },
              read_failed);
    if (read_failed)
        out.clear();
    return static_cast<int>(std::min<std::size_t>(out.size(), INT32_MAX));
}

int copy_editor_plain(std::string& out)
{
    out.clear();
    bool read_failed = false;
    // The empty lines at both ends are always asked for, but not the dot rule, so a line "." stays
    // as it is.
    walk_text(true, false, true,
              [&](std::string_view piece) {
                  out.append(piece);
                  return true;
              },
              read_failed);
    if (read_failed)
        out.clear();
    return static_cast<int>(std::min<std::size_t>(out.size(), INT32_MAX));
}

int copy_editor2(std::FILE* out)
{
    bool read_failed = false;
    // Returns 0 for success and 1 for failure, unlike the copies above, which return a size. Each
    // call converts a whole line of the table or a lone LF, so the conversion never starts in the
    // middle of a line.
    const bool good = walk_text(true, false, true,
                                [&](std::string_view piece) {
                                    return out != nullptr && fputs_checked(sjis_to_jis(piece), out) == 0;
                                },
                                read_failed);
    if (good || read_failed)
        return read_failed ? 1 : 0;
    if (out != nullptr && !is_fp_slot(out))
        std::fclose(out);
    error_report(ERR_WRITE, "in copy_editor2()");
    return 1;
}

// ---- inserting a file ----

int edit_insert_file(std::string_view path, int line, int quote)
{
    TASK& t = *cur_task;
    const int fd = open_read(path);
    if (fd < 0)
        return 0;
    const FileHandle closer(fd);
    WorkFile work = WorkFile::use(O_RDWR);
    if (!work.ok() || !table_valid(t))
        return 0;
    const int limit = std::max(sys_def.edit_lines, 1);
    // line counts from 1 and the new text goes in front of it: with 10 lines, 3 gives pos 2, 0
    // gives the start, and 99 gives 10, the end.
    int pos = std::clamp(line - 1, 0, t.edit_count);
    int lines = 0;
    int64_t bytes = 0;
    std::array<char, 511> buf{}; // lines of up to 509 bytes and their LF
    // Checked before the first read and again after each inserted line, so the insertion stops
    // while the remaining space is low and not only when a line fails to go in.
    if (t.edit_free < low_budget) {
        put_msg(msg_editor_nospace);
        return 0;
    }
    while (t.edit_count < limit) {
        if (fd_gets(fd, buf, true) == 0)
            break;
        std::string text = quote ? ">" : "";
        text += field_view(buf);
        if (!insert_line(t, work.fd(), pos, text))
            break;
        // Without this step each line would go in front of the one before it and the file would
        // come out in reverse order.
        ++pos;
        ++lines;
        // Counts the quote sign and one byte for the LF: "hello" with quote set adds 6 + 1 = 7.
        bytes += static_cast<int64_t>(text.size()) + 1;
        if (t.edit_free < low_budget) {
            put_msg(msg_editor_nospace);
            break;
        }
        // Printed only once, since the loop condition fails right after it.
        if (t.edit_count >= limit)
            put_msg(msg_editor_toomany);
    }
    if (lines > 0)
        term_printf(message_text(msg_read), lines, bytes);
    // Lines inserted before an early stop stay in the text and are counted here.
    return lines;
}

// ---- saving to a file ----

int edit_save(std::string_view path_in, bool ask_overwrite)
{
    TASK& t = *cur_task;
    const std::string path(path_in);
    if (path.empty())
        return -1;
    if (path_exists(path)) {
        // Opened for reading and writing only to learn whether the file may be replaced; its
        // contents are not touched.
        const int probe = open_retry(path, O_RDWR);
        if (probe < 0)
            return -1; // there, but not ours to replace
        fd_close(probe);
        if (!is_regular_file(path))
            return -1;
        // A refusal gives 0, the same result as saving a text with no lines, while failures give
        // -1.
        if (ask_overwrite && ask_yes("Overwrite") != 1)
            return 0;
    }
    WorkFile work = WorkFile::use(O_RDONLY);
    if (!work.ok() || !table_valid(t))
        return -1;
    // The new text goes beside the old file and replaces it only when it is
    // whole on disk.
    AtomicFileWriter out(path);
    if (!out.ok())
        return -1;
    auto& tab = table(t);
    std::string line;
    for (int i = 0; i < t.edit_count; ++i) {
        // None of the copy rules of walk_text apply: no leading empty line, no space before a dot
        // and no added LF.
        if (!read_line(work.fd(), tab[static_cast<std::size_t>(i)], line) || !out.write(line)) {
            out.discard();
            error_report(ERR_WRITE, path);
            return -1;
        }
    }
    if (!out.commit()) {
        error_report(ERR_WRITE, path);
        return -1;
    }
    return t.edit_count;
}

// ---- file names ----

int edit_wild_path(std::span<char> buf)
{
    if (buf.empty())
        return 1;
    // The result 1 means a plain file name and 0 something to list. A name with a wildcard is left
    // as it stands, while a directory gets "*.*" joined to it in buf, so a caller that still needs
    // the typed name must pass a copy.
    const std::string p(field_view(buf.data(), buf.size()));
    if (p.find_first_of("*?") != std::string::npos || p.size() >= 76)
        return 0;
    bool dir = p.empty() || p.back() == ':' || p.back() == '\\' || p.back() == '/';
    // A final dot means a directory in ".", ".." and "docs/.", but not in "readme.", which is left
    // to the check on disk below.
    if (!dir && p.back() == '.') {
        const std::size_t i = p.size() - 1;
        if (i == 0)
            dir = true;
        else {
            const char before = p[i - 1];
            dir = before == '.' || before == '\\' || before == '/' || before == ':';
        }
    }
    if (!dir && is_directory(p))
        dir = true;
    if (!dir)
        return 1;
    const std::string joined(make_path(p, "*.*"));
    if (!joined.empty())
        field_set(buf.data(), buf.size(), joined);
    return 0;
}

void edit_file_list(const char* pattern_in)
{
    TASK& t = *cur_task;
    std::array<char, name_size> pat{};
    field_set(pat, pattern_in != nullptr ? std::string_view(pattern_in) : std::string_view("*.*"));
    // The result is not needed: a plain name is simply a pattern that is compared with each entry.
    edit_wild_path(pat);
    const std::string pattern(field_view(pat));
    const std::size_t slash = pattern.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : pattern.substr(0, slash));
    const std::string name = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
    std::vector<DirEntry> entries;
    if (!list_dir(dir, entries))
        return;
    // Holds pointers into entries, so entries must not be changed until the listing is printed.
    std::vector<const DirEntry*> shown;
    for (const DirEntry& e : entries) {
        if (e.name.empty() || e.name[0] == '.') // hidden
            continue;
        if (!e.is_dir && !e.is_regular) // devices, sockets: system files
            continue;
        if (file_wild_match(name, e.name))
            shown.push_back(&e);
    }
    if (shown.empty())
        return;
    t.page_count = 1;
    // Only a privileged user sees the directory in the heading. A nonzero result from any output
    // call ends the listing.
    const int r = privileged() ? term_printf("Directory: %s\n", pattern) : term_puts("File list\n");
    if (r != 0)
        return;
    for (const DirEntry* e : shown) {
        const std::string when(time_format(e->mtime, 3));
        const std::string size = e->is_dir ? std::string("<DIR>") : str_format("%8d", static_cast<long>(e->size));
        if (term_printf("%s %8s %s\n", when, size, e->name) != 0)
            return;
    }
}

int ask_filename(std::span<char> buf, int empty_ok, int have_name)
{
    if (buf.size() < 2)
        return -1;
    // answer and probe below hold name_size bytes, so a larger buffer is used only up to that
    // size.
    std::span<char> field = buf.size() > name_size ? buf.first(name_size) : buf;
    bool have = have_name != 0;
    for (;;) {
        if (!have) {
            std::array<char, name_size> answer{};
            const std::string current(field_view(field.data(), field.size()));
            if (term_getline(message_text(msg_filename), std::span<char>(answer.data(), field.size()), current) != 0)
                return -1;
            // Without empty_ok an empty answer goes on as an empty name, which edit_wild_path
            // treats as a directory, so the files are listed and the question comes again.
            if (answer[0] == '\0' && empty_ok)
                return 1;
            field_set(field.data(), field.size(), field_view(answer));
        }
        // A name given by the caller replaces the question for the first round only; if it is a
        // directory or pattern, the user is asked after the listing.
        have = false;
        std::array<char, name_size> probe{};
        // Tested on a copy, because edit_wild_path may write into its buffer and field must keep
        // the name as typed.
        field_set(probe, field_view(field.data(), field.size()));
        if (edit_wild_path(probe) == 1)
            return 0;
        const std::string pattern(field_view(field.data(), field.size()));
        edit_file_list(pattern.c_str());
    }
}

int get_filename(std::span<char> buf, const char* arg, int ask, int remove_default)
{
    if (buf.size() < 2)
        return 1;
    std::span<char> field = buf.size() > name_size ? buf.first(name_size) : buf;
    const bool has_arg = arg != nullptr && arg[0] != '\0';
    if (privileged()) {
        if (has_arg) {
            field_set(field.data(), field.size(), std::string_view(arg));
            // The argument is treated like a typed answer, so a directory or pattern here leads to
            // a listing and a question.
            return ask_filename(field, 0, 1) == 0 ? 0 : 1;
        }
        if (ask) {
            field[0] = '\0';
            const int r = ask_filename(field, 1, 0);
            if (r < 0)
                return 1;
            if (r == 1)
                field_set(field.data(), field.size(), transfer_path());
            return 0;
        }
    }
    // A privileged user with an argument has already returned, so has_arg here means that a user
    // without that right tried to name a file. Such users get only the fixed transfer path.
    if (!can_use_files() || has_arg) {
        put_msg(msg_denied);
        return 1;
    }
    field_set(field.data(), field.size(), transfer_path());
    // The old transfer file is removed only on this way out, not when a privileged user chose the
    // path by an empty answer. The result is ignored, so a file that does not exist is no error.
    if (remove_default)
        std::remove(transfer_path().c_str());
    return 0;
}

} // namespace kavo
