// Whole-file rewrites through a temporary file in the target's directory.
#include "core/files/atomic_file.h"

#include "platform/file_share.h"

namespace kavo {

// Writes a file's new contents into a temporary file beside the target, then renames it over the
// target's name. The constructor opens the temporary file, the write calls fill it and finish()
// closes and renames it. If finish() is not reached, the destructor's discard() removes it.
// Staying in one directory matters because a rename cannot cross file systems.
std::string dir_of(std::string_view path)
{
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return ".";
    if (slash == 0)
        return "/";
    return std::string(path.substr(0, slash));
}

AtomicFileWriter::AtomicFileWriter(std::string_view target, Keep keep) : target_(target), keep_(keep)
{
    std::string base(target.substr(target.rfind('/') == std::string_view::npos ? 0 : target.rfind('/') + 1));
    int fd = create_temp_file(dir_of(target), "." + base + ".", temp_);
    if (fd < 0)
        return;
    fp_ = fd_stream(fd, "wb");
    if (!fp_) {
        remove_path(temp_);
        temp_.clear();
    }
}

AtomicFileWriter::~AtomicFileWriter()
{
    discard();
}

bool AtomicFileWriter::write(const void* data, std::size_t n)
{
    if (!ok())
        return false;
    if (n != 0 && std::fwrite(data, 1, n, fp_) != n)
        failed_ = true;
    return !failed_;
}

bool AtomicFileWriter::write(std::string_view bytes)
{
    return write(bytes.data(), bytes.size());
}

bool AtomicFileWriter::commit()
{
    return finish(true);
}

bool AtomicFileWriter::commit_new()
{
    return finish(false);
}

// One-shot: fp_ is null afterwards, so ok() is false and a second commit returns false.
bool AtomicFileWriter::finish(bool replace)
{
    if (!ok())
        return false;
    const bool flush = keep_ == Keep::stored;
    bool good = std::fflush(fp_) == 0 && !std::ferror(fp_) && (!flush || fd_sync(fileno(fp_)));
    // fclose stands first so the stream is closed even when the flush failed; its own result
    // counts too.
    good = (std::fclose(fp_) == 0) && good;
    fp_ = nullptr;
    if (good) {
        good = replace ? rename_replace_path(temp_, target_) : rename_noreplace_path(temp_, target_);
        good = good && (!flush || dir_sync(dir_of(target_)));
    }
    if (!good) {
        failed_ = true;
        remove_path(temp_);
    }
    // An empty temp_ tells discard() that there is nothing left to remove.
    temp_.clear();
    return good;
}

void AtomicFileWriter::discard()
{
    if (fp_) {
        std::fclose(fp_);
        fp_ = nullptr;
    }
    if (!temp_.empty()) {
        remove_path(temp_);
        temp_.clear();
    }
}

} // namespace kavo
