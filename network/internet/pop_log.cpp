// The POP area's directory and its monthly log.
#include "network/internet/pop_log.h"

#include "areas/tree/area_tree.h"
#include "areas/tree/system_areas.h"
#include "core/base/time_format.h"
#include "core/files/error.h"
#include "core/files/file_access.h"
#include "core/files/paths.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "core/text/text_util.h"

#include <cstdio>

namespace kavo {

// Places the POP area's files in the directory of the SYS_POP record and appends log text there.
// The log's name follows the year and month, so a new month starts a new file.
std::string pop_path(std::string_view name)
{
    return std::string(make_path(field_view(sysareas[SYS_POP].directory), name));
}

void pop_log(std::string_view text)
{
    const std::string path = pop_path(str_format("plog%02d%02d.txt", this_year2(), this_month()));
    std::FILE* fp = fopen_retry(path, "a");
    if (fp == nullptr) {
        error_notice(ERR_WRITE_OPEN, path);
        return;
    }
    std::string line(text);
    // The empty test must come first, as back() needs a character.
    if (line.empty() || line.back() != '\n')
        line.push_back('\n');
    fputs_checked(line, fp);
    close_file(fp);
}

} // namespace kavo
