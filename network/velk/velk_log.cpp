// The network log.
#include "network/velk/velk_log.h"

#include "core/base/config.h"
#include "core/base/time_format.h"
#include "core/files/cmdlog.h"
#include "core/files/error.h"
#include "core/files/file_access.h"
#include "core/files/paths.h"

#include <cstdio>

namespace kavo {

// Appends messages to a text file whose path is worked out afresh for each one, so a new month
// switches files by itself. An empty directory setting gives an empty path, which silences the
// file but not the raw-log echo.
std::string velk_log_path()
{
    if (velk_def.velk_logdir.empty())
        return {};
    // Year 7 and month 3 give vlog0703.txt.
    return std::string(make_path(velk_def.velk_logdir, str_format("vlog%02d%02d.txt", this_year2(), this_month())));
}

void velk_log(std::string_view text)
{
    const std::string path = velk_log_path();
    if (path.empty())
        return;
    FileCloser f(fopen_retry(path, "a"));
    if (f.fp == nullptr) {
        error_notice(ERR_WRITE_OPEN, path);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), f.fp);
    std::fputc('\n', f.fp);
}

void velk_log_echo(std::string_view text)
{
    velk_log(text);
    if (!tty_log_dir().empty())
        tty_log(str_format("\n>>%s\n", text));
}

} // namespace kavo
