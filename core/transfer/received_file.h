// Files that come over a line: written to a temporary file beside the
// target and renamed into place only when whole, with the sender's time
// set; and the check of file names that a peer sends.
#pragma once

#include "core/files/file_access.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kavo {

// The name a peer sent, fit to be a file name inside a directory: the part
// after the last '/' or '\\'; nullopt when that is empty, starts with '.'
// or '-', or holds a control byte.
std::optional<std::string> peer_file_name(std::string_view raw);

// The receiving side of a transfer. Nothing appears at the target until
// commit(); dropping the object without commit() removes the temporary file.
class ReceivedFile {
public:
    explicit ReceivedFile(std::string_view target) : target_(target), writer_(target) {}

    bool ok() const { return writer_.ok(); }
    bool write(std::string_view bytes) { return writer_.write(bytes); }
    // Renames the whole file into place and sets its access and
    // modification times to mtime (seconds since 1970; 0 leaves them).
    bool commit(uint32_t mtime);

private:
    std::string target_;
    AtomicFileWriter writer_;
};

} // namespace kavo
