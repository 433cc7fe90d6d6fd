// Received files and peer-sent names.
#include "core/transfer/received_file.h"

#include "platform/file_times.h"

namespace kavo {

std::optional<std::string> peer_file_name(std::string_view raw)
{
    // Both separators count, so "a/b\c.txt" gives "c.txt". A raw name that ends in a separator
    // leaves nothing and is refused below.
    std::size_t cut = raw.find_last_of("/\\");
    std::string_view name = cut == std::string_view::npos ? raw : raw.substr(cut + 1);
    if (name.empty() || name.front() == '.' || name.front() == '-')
        return std::nullopt;
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return std::nullopt;
    return std::string(name);
}

bool ReceivedFile::commit(uint32_t mtime)
{
    if (!writer_.commit())
        return false;
    // The time can be set only after the rename, since target_ does not name the new file before
    // it.
    if (mtime != 0)
        set_file_times(target_, mtime);
    return true;
}

} // namespace kavo
