// The opens under every data file: the retrying sharing open, which waits
// while another line holds the file and leaves what to do when it gives up
// to its caller, the closes, and reading a stream to its end.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

namespace kavo {

// Told the path when a retrying open gives up because another line held
// the file through every attempt.
using HeldFileReport = void (*)(std::string_view path);

// Opens path with the open(2) flags given, always close-on-exec, creating
// with owner read and write permission. A write open excludes every other
// sharing open of the file; a read open excludes writers. While another
// line (or process) holds the file the open is tried again after the
// policy's pause, up to its attempts; then on_held is told and the result
// is -1. Any other failure gives -1 at once, unreported. O_TRUNC takes
// effect only once the file is held.
int open_waiting(std::string_view path, int flags, HeldFileReport on_held);

// The same for a stream: mode "r", "r+", "w", "w+", "a", "a+", optionally
// with 'b' (or 't'); any other first letter gives nullptr.
std::FILE* fopen_waiting(std::string_view path, std::string_view mode, HeldFileReport on_held);

// Attempts and pause of the retrying opens (20 and one second). Tests may
// shorten them.
struct OpenRetryPolicy {
    int attempts = 20;
    std::chrono::milliseconds pause{1000};
};
OpenRetryPolicy set_open_retry_policy(OpenRetryPolicy p); // returns the old one
OpenRetryPolicy open_retry_policy();

// Closes a descriptor when it is 1 or above (0 is the console, -1 none).
void close_fd(int fd);
// Closes a stream; nullptr does nothing.
void close_file(std::FILE* fp);

// A stream that is closed (close_file) when the closer goes out of scope.
struct FileCloser {
    explicit FileCloser(std::FILE* f) : fp(f) {}
    std::FILE* fp;
    ~FileCloser() { close_file(fp); }
    FileCloser(const FileCloser&) = delete;
    FileCloser& operator=(const FileCloser&) = delete;
};

// The bytes of a stream from where it stands to its end (a read error ends
// them early: std::ferror tells).
std::string read_all(std::FILE* fp);

} // namespace kavo
