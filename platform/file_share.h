// File opens with a deny-write sharing mode, emulated with open-file-
// description locks: an open for writing holds an exclusive lock, a
// deny-write read a shared one, for as long as the descriptor is open. A lock
// held through another open (another line's thread or another process) is a
// sharing violation, reported apart from other failures.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace kavo {

struct ShareOpen {
    int fd = -1;                    // the descriptor, -1 on failure
    int error = 0;                  // errno of the failure
    bool sharing_violation = false; // the file is held elsewhere
};

// Opens path with flags (O_* of <fcntl.h>), close-on-exec always, creating
// with `mode`; then locks the whole file (exclusive when flags ask for write
// access, shared otherwise). O_TRUNC is applied only after the lock is had,
// so a held file is never truncated. `nofollow` refuses a symbolic link.
ShareOpen share_open(const std::string& path, int flags, unsigned mode, bool nofollow);

// Read-only open without any lock, close-on-exec.
int plain_open_read(const std::string& path, bool nofollow);

// A stream over fd with mode (the descriptor belongs to the stream from then
// on; on failure it is closed). nullptr on failure.
std::FILE* fd_stream(int fd, const char* mode);

void fd_close(int fd);

// Creates a new file "<dir>/<prefix>XXXXXX" exclusively (mode 0600,
// close-on-exec, never through a link); its path goes to out_path. -1 on
// failure.
int create_temp_file(const std::string& dir, std::string_view prefix, std::string& out_path);

// Creates a file in dir that has no name yet (mode 0600, close-on-exec); it
// goes away with its last descriptor unless link_new_name names it. -1 when
// the file system cannot make one (a named temporary file serves instead).
int create_unnamed_file(const std::string& dir);
// Gives a file made by create_unnamed_file the name target; fails (EEXIST)
// when a file has that name already.
bool link_new_name(int fd, const std::string& target);

// Flushes a descriptor's data to disk.
bool fd_sync(int fd);
// Flushes a directory's entries (a rename or a new name in it) to disk.
bool dir_sync(const std::string& dir);

// rename(2) that fails with EEXIST instead of replacing an existing target.
bool rename_noreplace_path(const std::string& from, const std::string& to);

// Plain rename(2) (replaces the target atomically).
bool rename_replace_path(const std::string& from, const std::string& to);

bool remove_path(const std::string& path);

// chmod(2): sets the permission bits of path (not through a link).
bool set_file_mode(const std::string& path, unsigned mode);
// The permission bits a plain new file gets (0666 less the process's umask).
unsigned plain_file_mode();

} // namespace kavo
