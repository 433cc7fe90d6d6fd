// Paths of the host's files, built into the line's path buffer (which also
// names the file in error reports), case-insensitive lookup of files known by
// a fixed name, and the temporary directory with the per-line work files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kavo {

// The temporary root: set by the -t option or system.def's tempdir, else
// found by temp_dir_init from the environment.
extern std::string temp_dir;
// The host's private directory under the temporary root (mode 0700), where
// the per-line work files live; empty until temp_dir_init succeeded.
extern std::string temp_private_dir;

// Joins dir and name with '/' (none when dir is empty or already ends with
// '/'; a trailing '\' of an old-style directory counts as the separator and
// becomes '/') into the current line's path buffer, and returns it. A path
// that would not fit the buffer gives "" (which no open accepts), never a
// cut path that could name another file.
std::string_view make_path(std::string_view dir, std::string_view name);

// make_path, but when no file of exactly that name exists in dir and one
// whose name differs only in the case of ASCII letters does, that one's name
// is used. For files the system looks up by a fixed name.
std::string_view make_path_nocase(std::string_view dir, std::string_view name);

// make_path_nocase with helpdir, msgdir, or the data directory "bbsdata".
std::string_view help_path(std::string_view name);
std::string_view msgtext_path(std::string_view name);
std::string_view data_path(std::string_view name);
// The longest name that data_path can join to the data directory (a longer
// one gives "").
std::size_t data_name_max();

// Path of name in the private temporary directory (make_path).
std::string_view temp_path(std::string_view name);

// The path of the entry of dir named name, matched case-insensitively (ASCII
// letters of single-byte characters only; an exact match wins); nullopt when
// there is none. Not bound to the path buffer.
std::optional<std::string> find_file_nocase(std::string_view dir, std::string_view name);

// Matches a file name against a pattern with '*' and '?' (case-insensitive
// for ASCII letters; a pattern ending in ".*" also matches names with no
// dot, as "*.*" matches every name).
bool file_wild_match(std::string_view pattern, std::string_view name);

// True when a path a caller or a page named holds ".." or a backslash,
// looked for on character boundaries (a Shift-JIS trail byte is never taken
// for either). Such a path is refused, never opened.
bool unsafe_path(std::string_view path);

// When no temporary root is set yet: the environment variable "kavotmp",
// else "temp", else "tmp", else "TMPDIR", else "/tmp". Then creates (or
// checks) the private directory "kavobbs-<uid>" under it with mode 0700.
// 0, or 1 when the private directory cannot be had (start-up then stops);
// then why (when given) names the directory and what is wrong with it.
int temp_dir_init(std::string* why = nullptr);

// The longest temporary root whose work-file paths (under the private
// directory) still fit their fields.
std::size_t temp_root_max();

// Fills the four work-file names of the current line ("k_tmp%02d.tmp",
// "k_edt%02d.tmp", "k_trn%02d.tmp", "k_cmd%02d.tmp" with the line number)
// in the private temporary directory. 0, or 1 when they do not fit.
int set_line_temp_paths();

// Deletes every file matching "k_*.tmp" in the private temporary directory
// (nothing anywhere else). Returns the number deleted.
int temp_cleanup();

// True when path lies in the private temporary directory (opened there
// never through a symbolic link).
bool in_private_temp(std::string_view path);

// Saves the line's path buffer and puts it back when destroyed, for a
// routine that builds another path before reporting on the first.
class SavedPath {
public:
    SavedPath();
    ~SavedPath();
    SavedPath(const SavedPath&) = delete;
    SavedPath& operator=(const SavedPath&) = delete;

private:
    std::string saved_;
};

} // namespace kavo
