// Error reports: the session's files closed, the report written to
// errors/errors.txt (the last 50) and the monthly errors/errYYMM.txt.
#include "core/files/error.h"

#include "core/base/console_output.h"
#include "core/base/task.h"
#include "core/base/time_format.h"
#include "core/files/atomic_file.h"
#include "core/files/file_open.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace kavo {

void (*on_error_recorded)(uint32_t when) = nullptr;

namespace {

constexpr const char* errors_dir = "errors";
constexpr const char* errors_file = "errors/errors.txt";
constexpr std::size_t errors_kept = 50;

// One report at a time rewrites errors.txt, so no report reads a copy that
// another is about to replace.
std::recursive_mutex& log_mutex()
{
    static std::recursive_mutex m;
    return m;
}

// The re-entry guard of the current line; a thread without a line keeps
// its own.
int& report_guard()
{
    thread_local int spare = 0;
    return cur_task != nullptr ? cur_task->err_guard : spare;
}

// The error logs are opened as every shared file is; one held too long is
// itself reported, which ends the process when it happens while a report is
// being recorded.
std::FILE* open_log(std::string_view path, std::string_view mode)
{
    return fopen_waiting(path, mode, [](std::string_view held) { error_notice(ERR_SHARING_TIME, held); });
}

std::string line_name()
{
    if (cur_task == nullptr)
        return "console";
    return std::string(field_view(cur_task->tty));
}

// Closes the descriptor and stream slots of the current line.
void close_slots()
{
    TASK* t = cur_task;
    if (t == nullptr)
        return;
    for (int* fd : {&t->fd1, &t->fd2, &t->fd3}) {
        if (*fd > 0)
            close_fd(*fd);
        *fd = -1;
    }
    for (std::FILE** fp : {&t->fp1, &t->fp2, &t->fp3}) {
        if (*fp != nullptr)
            close_file(*fp);
        *fp = nullptr;
    }
}

// The text after the first lines of `text` that make it hold at most
// `keep` lines (a last line without its line end counts as one).
std::string_view last_lines(std::string_view text, std::size_t keep)
{
    std::vector<std::size_t> starts;
    std::size_t pos = 0;
    while (pos < text.size()) {
        starts.push_back(pos);
        const std::size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos)
            break;
        pos = nl + 1;
    }
    if (starts.size() <= keep)
        return text;
    return text.substr(starts[starts.size() - keep]);
}

// Adds line to errors.txt, dropping the oldest lines beyond 50. The whole
// file is rewritten through a temporary file, so a crash leaves the old or
// the new list. A list that exists but cannot be opened is left alone. The
// errors area's mark takes the report's own time, stamped in its line.
void append_recent(std::string_view line, uint32_t when)
{
    std::error_code ec;
    std::FILE* held = open_log(errors_file, "r+");
    FileCloser closer{held};
    std::string old;
    if (held != nullptr)
        old = read_all(held);
    else if (std::filesystem::exists(errors_file, ec) || !std::filesystem::is_directory(errors_dir, ec))
        return;
    std::string_view kept = last_lines(old, errors_kept - 1);
    AtomicFileWriter out(errors_file);
    if (!out.ok())
        return;
    if (!kept.empty() && kept.back() != '\n') {
        out.write(kept);
        out.write("\n");
    } else {
        out.write(kept);
    }
    out.write(line);
    if (out.commit() && on_error_recorded != nullptr)
        on_error_recorded(when);
}

} // namespace

std::string_view error_text(int code)
{
    switch (code) {
    case 4: return "Read open error";
    case 5: return "Write open error";
    case 6: return "Create open error";
    case 7: return "Read error";
    case 8: return "Write error";
    case 9: return "File size error";
    case 10: return "File data error";
    case 11: return "Out of memory";
    case 12: return "RS-232C open error";
    case 13: return "Parameter error";
    case 14: return "VELK error";
    case 15: return "velk_id can't change";
    case 16: return "Illegal version";
    case 17: return "Shared memory error";
    case 18: return "Overlay loading error";
    case 19: return "Overlay removing error";
    case 20: return "HOST program internal error";
    case 21: return "VELK mail";
    case 22: return "UUCP mail";
    case 23: return "POP mail";
    case 24: return "Directory not exist";
    case 25: return "Can't create directory";
    case 26: return "No such VELK master";
    case 27: return "Program terminated for reset";
    case 28: return "Program terminated for UUCP";
    case 29: return "Too long sharing time";
    case 46: return "Network error";
    case 47: return "HTML error";
    case 48: return "Definition file error";
    case 49: return "Disk near full (< 1Mbytes)";
    case 50: return "POP error";
    case 51: return "SMTP error";
    case 253: return "Shutdown";
    case 254: return "";
    case 255: return "Program terminated";
    default: return "Unknown error";
    }
}

void error_write(int code, std::string_view detail_in)
{
    const std::string detail(detail_in); // may point into the line's buffers
    std::lock_guard<std::recursive_mutex> hold(log_mutex());

    const uint32_t t = now();
    const std::string when_full(time_format(t, 0));
    const std::string when_short(time_format(t, 2));
    append_recent(str_format("%s %s:%s: %s\n", when_full, line_name(), error_text(code), detail), t);

    std::tm tm{};
    const std::time_t tt = static_cast<std::time_t>(t);
    localtime_r(&tt, &tm);
    const std::string monthly =
        std::string(errors_dir) + "/" + str_format("err%02d%02d.txt", tm.tm_year % 100, tm.tm_mon + 1);
    std::FILE* fp = open_log(monthly, "a");
    if (fp == nullptr)
        fatal_error(ERR_WRITE_OPEN, monthly);
    FileCloser closer{fp};
    const std::string line = str_format("%s %s: %s\n", when_short, error_text(code), detail);
    std::fwrite(line.data(), 1, line.size(), fp);
}

void error_record(int code, std::string_view detail_in, bool remove, bool close)
{
    const std::string detail(detail_in);
    int& guard = report_guard();
    if (guard != 0)
        fatal_error(code, detail);
    guard = 1;
    struct Release {
        int& g;
        ~Release() { g = 0; }
    } release{guard};

    if (close)
        close_slots();
    if (remove && !detail.empty())
        std::remove(detail.c_str());
    error_write(code, detail);
}

void error_report(int code, std::string_view detail)
{
    error_record(code, detail, false, true);
}

void error_report_rm(int code, std::string_view path)
{
    error_record(code, path, true, true);
}

void error_notice(int code, std::string_view detail)
{
    error_record(code, detail, false, false);
}

void repair_notice(std::string_view detail)
{
    con_printf("\n%s\n", detail);
    error_notice(ERR_FILE_DATA, detail);
}

void close_session_files()
{
    TASK* t = cur_task;
    if (t == nullptr)
        return;
    std::free(t->mem1);
    std::free(t->mem2);
    t->mem1 = nullptr;
    t->mem2 = nullptr;
    close_slots();
}

} // namespace kavo
