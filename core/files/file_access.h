// Opening the shared data files: retrying opens that deny other writers while
// the file is open and report a file held too long, plain reads, whole-file
// reads and writes, renames by extension, numbered-file ranges, and the free
// disk space and memory of the host.
#pragma once

#include "core/files/atomic_file.h"
#include "core/files/file_open.h"
#include "platform/file_io.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace kavo {

// Opens path with the open(2) flags given (O_RDONLY, O_RDWR, O_RDWR|O_APPEND,
// O_RDWR|O_CREAT, ...) as open_waiting does; when another line held the
// file through every attempt error 29 is recorded with the path (a notice:
// no files are closed) and the result is -1. Any other failure gives -1 at
// once, unreported.
int open_retry(std::string_view path, int flags);

// The same for a stream (the modes of fopen_waiting).
std::FILE* fopen_retry(std::string_view path, std::string_view mode);

// Read-only opens without sharing restrictions, no retry, no report.
int open_read(std::string_view path);
std::FILE* fopen_read(std::string_view path);

// Writes text as the whole file at path (a work file the caller owns). 0; 1
// after error open_error (no file) or 8 (a short write) with the path.
int write_whole_file(std::string_view path, std::string_view text, int open_error);

// Reads the whole file. False when it cannot be opened or read.
bool read_whole_file(std::string_view path, std::string& out);
// Replaces the file with bytes (temporary file, flush, rename). False on any
// failure, the old file untouched.
bool replace_whole_file(std::string_view path, std::string_view bytes);

// Makes target holding bytes, only when no file has that name: the content
// is written (and flushed) under no name, then named (and the name
// flushed), so the name never shows a partial file (one change of the
// directory, where a temporary name and a rename are two: it matters when
// many lines make files in one directory at once). made: a descriptor on
// the file made. Without flush, neither goes to disk here: the caller has
// its own way to bring them back after a crash.
enum class NewFile {
    made,
    taken,      // a file has the name (nothing made)
    failed,     // reported by the caller; a failure after naming leaves the whole file named
    unsupported // the file system makes no unnamed files
};
NewFile make_named_file(std::string_view target, std::string_view bytes, FileHandle& made, bool flush = true);
// make_named_file, or a temporary file renamed where unnamed files cannot
// be made. False when the name is taken or on any failure.
bool create_new_file(std::string_view target, std::string_view bytes);

// Renames every file of dir whose name matches pattern (wildcards '*' and
// '?', case-insensitive; "*.*" also matches names without a dot): the name
// from its first '.' is replaced by new_ext (which brings its own dot), or
// new_ext is added when the name has none. An existing file of the new name
// is never overwritten. 0 when every matching file was renamed, 1 when
// nothing matched or a rename failed. The line's path buffer is kept.
int rename_ext(std::string_view dir, std::string_view pattern, std::string_view new_ext);

// Removes the temporary files that interrupted whole-file rewrites
// (AtomicFileWriter) of the files matching name_pattern in dir left
// behind: ".<name>.XXXXXX". The number removed.
int remove_rewrite_leftovers(std::string_view dir, std::string_view name_pattern);

// The decimal number of the 4 digits at the fifth character of name
// ("log_0003.dat" gives 3), -1 when there are no 4 digits there.
int file_number(std::string_view name);

// Lowest and highest file_number among the files matching pattern (a
// directory part, then a name with wildcards, e.g. "logs/log_*.dat"); only
// names that carry a number count. Both are -1 when there is none. Returns
// the number of numbered files found.
int file_number_range(std::string_view pattern, int& lowest, int& highest);

// Available physical memory in bytes.
std::int64_t avail_mem();

// Total and free (available to this host) space of the file system holding
// root, in kilobytes: 0, or 1 when the system cannot tell.
int disk_space_kb(std::string_view root, std::int64_t& total_kb, std::int64_t& free_kb);

// Renames from to to, failing (false) when to exists.
bool rename_noreplace(std::string_view from, std::string_view to);

// Sets a file aside that no one may use any more but that must not be lost:
// renamed in its directory to its name after "lost-" (with ".2", ".3" ...
// when that is taken), which no pattern of the host's files matches. The
// new path, or "" when it could not be renamed.
std::string set_aside(std::string_view path);

} // namespace kavo
