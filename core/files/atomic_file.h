// Whole-file rewrites: the new contents go to a temporary file beside the
// target and take its name only when they are whole.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace kavo {

// The directory part of path ("." for a bare name).
std::string dir_of(std::string_view path);

// Replaces a whole file atomically: the new contents go to a temporary file
// in the same directory, and commit() flushes it to disk and renames it over
// the target, so a crash leaves the old or the new file, never half of one.
// Without commit() (an error, an exception) the temporary file is removed and
// the target is untouched. Callers that update a shared file hold lock_mem().
//
// A line's scratch file (in its private temporary directory, which start-up
// clears) is not stored data: a crash loses it however it was written, so
// Keep::scratch replaces it in the same way but without the flushes.
class AtomicFileWriter {
public:
    enum class Keep { stored, scratch };
    explicit AtomicFileWriter(std::string_view target, Keep keep = Keep::stored);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // False when the temporary file could not be created.
    bool ok() const { return fp_ != nullptr && !failed_; }
    // The stream to write to (nullptr when !ok() at creation).
    std::FILE* stream() const { return fp_; }
    bool write(std::string_view bytes);
    bool write(const void* data, std::size_t n);
    // Flushes, syncs and renames over the target. False (and the target
    // untouched) on any failure.
    bool commit();
    // As commit(), but the file takes the target's name only when no file
    // has it: false (the existing file untouched) when one has.
    bool commit_new();
    // Gives up: removes the temporary file.
    void discard();

private:
    bool finish(bool replace);

    std::string target_;
    std::string temp_;
    std::FILE* fp_ = nullptr;
    bool failed_ = false;
    Keep keep_;
};

} // namespace kavo
