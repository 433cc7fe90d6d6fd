// Mail files of users whose records are gone: the highest serial they carry
// and setting them aside.
#include "network/mail/mail_orphans.h"

#include "core/files/error.h"
#include "core/files/file_access.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "network/mail/mailbox.h"
#include "platform/dir_list.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace kavo {

namespace {

constexpr std::array<std::string_view, 3> kinds = {".idx", ".spl", ".fit"};

// The serial a mail file name carries ("mail0012.spl" gives 12); 0 for any
// other name.
int serial_of(std::string_view name)
{
    if (name.size() != 12 || name.substr(0, 4) != "mail")
        return 0;
    if (std::find(kinds.begin(), kinds.end(), name.substr(8)) == kinds.end())
        return 0;
    return std::max(file_number(name), 0);
}

} // namespace

int mail_highest_serial()
{
    std::vector<DirEntry> entries;
    const std::string dir(field_view(mail_area().directory));
    if (!list_dir(dir.empty() ? std::string(".") : dir, entries))
        return 0;
    int highest = 0;
    for (const DirEntry& e : entries)
        if (e.is_regular)
            highest = std::max(highest, serial_of(e.name));
    return highest;
}

bool mail_set_aside(int serial)
{
    bool any = false;
    for (std::string_view kind : kinds) {
        const std::string path = mail_path(str_format("mail%04d%s", serial, std::string(kind)));
        if (!path_exists(path))
            continue;
        any = true;
        const std::string to = set_aside(path);
        repair_notice(to.empty() ? str_format("%s: cannot be set aside", path)
                                 : str_format("%s: set aside as %s", path, to));
    }
    return any;
}

} // namespace kavo
