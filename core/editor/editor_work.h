// The line editor's work file and line table, shared by the editor's
// modules: each line of the text is stored with its LF somewhere in the work
// file, and the table gives the offset of each line in text order.
#pragma once

#include "core/base/task.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kavo::editwork {

// Longest line of the text, without its LF.
inline constexpr std::size_t max_line = 511;
// Input stops when less than this much of the budget is left.
inline constexpr int low_budget = 512;

// The line table of t, edit_lines + 1 entries (kept for the whole run, so a
// text survives between editor calls); TASK.edit_offsets points into it.
std::vector<int32_t>& table(TASK& t);

// True when the table holds TASK.edit_count valid entries.
bool table_valid(TASK& t);

// The work file open while the editor runs on this thread (-1 none).
int active_fd();

// Holds the work file open; while alive, the editor's routines use it.
class WorkFile {
public:
    // No file yet.
    WorkFile() = default;
    // Opens the line's work file with the open(2) flags given.
    explicit WorkFile(int flags);
    // Uses the work file the editor has open, if any, else opens it.
    static WorkFile use(int flags);
    ~WorkFile();
    WorkFile(WorkFile&& o) noexcept : fd_(o.fd_), owned_(o.owned_), active_(o.active_) { o.fd_ = -1; o.active_ = false; }
    WorkFile(const WorkFile&) = delete;
    WorkFile& operator=(const WorkFile&) = delete;

    int fd() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    // Makes this the work file of the running editor.
    void activate();
    void close();
    // Reopens after the file was replaced.
    bool reopen(int flags);

private:
    int fd_ = -1;
    bool owned_ = true;
    bool active_ = false;
};

// Reads the line that starts at off, up to and including its LF (or the end
// of the file). False when nothing can be read there.
bool read_line(int fd, int64_t off, std::string& out);

// Writes bytes at the end of the work file; its offset, or -1 (error 8 with
// the work file's path reported, the budget set to 0 and message diskfull
// shown to the caller).
int64_t append(int fd, std::string_view bytes);

// Rewrites a line in place (its new text is not longer). False on failure
// (reported as by append).
bool rewrite(int fd, int64_t off, std::string_view bytes);

// Adds one line (without LF, at most max_line bytes) before table position
// pos (0-based; count appends): written at the end of the file, budget and
// count kept. False when the write failed.
bool insert_line(TASK& t, int fd, int pos, std::string_view text);

// Removes table entries [from, to) (0-based).
void erase_lines(TASK& t, int from, int to);

// The line's text of table entry i without its line end.
bool line_text(TASK& t, int fd, int i, std::string& out);

// Rebuilds the table from the work file: 0 loaded; 1 too many lines; 2 too
// little budget left; 3 the file cannot be read.
int load(TASK& t, int fd);

// Rewrites the work file in text order (so a later load gives the same
// text). False (and nothing changed) on failure.
bool compact(TASK& t, WorkFile& work);

// Whether the caller is on the console or a sysop.
bool privileged();

// The path of the line's work file and transfer file.
std::string work_path();
std::string transfer_path();

// Lower-case folding of ASCII letters that never touches a trail byte.
void fold_lower(std::string& s);

} // namespace kavo::editwork
