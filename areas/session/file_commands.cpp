// The file commands of a session: editing a file with the line editor,
// listing and showing files, and the caller's signature.
#include "areas/session/general_commands.h"

#include "areas/tree/area_tree.h"
#include "areas/tree/system_areas.h"
#include "areas/users/user_file.h"
#include "core/base/config.h"
#include "core/base/task.h"
#include "core/defs/definitions.h"
#include "core/defs/message_numbers.h"
#include "core/editor/line_editor.h"
#include "core/files/cmdlog.h"
#include "core/files/error.h"
#include "core/files/file_access.h"
#include "core/files/paths.h"
#include "core/term/message_text.h"
#include "core/term/term_input.h"
#include "core/term/term_output.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "core/text/text_util.h"
#include "platform/file_io.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace kavo {

namespace {

constexpr std::size_t filename_size = 80;

std::string work_file()
{
    return std::string(field_view(cur_task->edtfile));
}

bool exists(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// Copies the file at src into the line's editor work file, created anew.
// 0 copied; ERR_CREATE_OPEN the work file cannot be made; ERR_WRITE the
// copy failed (the work file is removed). The source stays untouched.
int copy_to_work(const std::string& src)
{
    const std::string work = work_file();
    std::FILE* in = fopen_read(src);
    int out = open_retry(work, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW);
    if (out < 0) {
        close_file(in);
        return ERR_CREATE_OPEN;
    }
    bool good = in != nullptr;
    std::array<char, 4096> buf{};
    while (good) {
        const std::size_t n = std::fread(buf.data(), 1, buf.size(), in);
        if (n > 0 && write_checked(out, buf.data(), n) != 0)
            good = false;
        if (n < buf.size()) {
            if (std::ferror(in))
                good = false;
            break;
        }
    }
    close_file(in);
    close_fd(out);
    if (!good) {
        std::remove(work.c_str());
        return ERR_WRITE;
    }
    return 0;
}

// The editor's text, or false when it cannot be read back.
bool editor_text(std::string& text)
{
    copy_editor_text(text, 0);
    return !(text.empty() && cur_task->edit_count > 0);
}

// Replaces the file at path by text in one step. False when it failed (the
// old file, if any, is kept).
bool write_whole(const std::string& path, std::string_view text)
{
    AtomicFileWriter out(path);
    return out.ok() && out.write(text) && out.commit();
}

// The backup name: the extension of the last path component replaced by
// ".bak", or ".bak" added when that component has none.
std::string backup_name(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return path + ".bak";
    return path.substr(0, dot) + ".bak";
}

} // namespace

// ---- edit -------------------------------------------------------------------

int cmd_edit(const char* arg)
{
    std::array<char, filename_size> name{};
    if (get_filename(name, arg, 1, 0) != 0)
        return 0;
    const std::string path(field_view(name));
    cmdlog_event(CMD_EDIT_FILE, path);

    const bool existed = exists(path);
    if (existed) {
        const int rc = copy_to_work(path);
        if (rc != 0) {
            error_report(rc, rc == ERR_WRITE ? path : work_file());
            return 0;
        }
    } else {
        term_puts("new file\n");
        std::remove(work_file().c_str());
        int fd = open_retry(path, O_WRONLY | O_CREAT | O_EXCL);
        if (fd < 0) {
            put_msg(msg_cantopen);
            return 0;
        }
        close_fd(fd);
        std::remove(path.c_str());
    }

    if (editor(0, 0) == 0)
        return 0;
    std::string text;
    if (!editor_text(text)) {
        error_report(ERR_WRITE, work_file());
        return 0;
    }
    if (existed && is_sysop()) {
        // The backup is a copy, so the file keeps its old text until the
        // new one is safely written.
        std::error_code ec;
        std::filesystem::copy_file(path, backup_name(path), std::filesystem::copy_options::overwrite_existing,
                                   ec);
    }
    if (!write_whole(path, text)) {
        error_report(ERR_CREATE_OPEN, path);
        return 0;
    }
    term_printf(message_text(msg_saved), static_cast<int>(text.size()));
    return 0;
}

// ---- files and type -----------------------------------------------------------

int cmd_files(const char* arg)
{
    TASK& t = *cur_task;
    if (t.kind == LINE_CONSOLE) {
        edit_file_list(arg);
        return 0;
    }
    if (is_sysop() && arg != nullptr) {
        edit_file_list(arg);
        return 0;
    }
    if (!can_use_files()) {
        put_msg(msg_denied);
        return 0;
    }
    const std::string trn(field_view(t.trnfile));
    edit_file_list(trn.c_str());
    return 0;
}

int cmd_type(const char* arg, bool privileged)
{
    if (privileged) {
        if (arg != nullptr)
            type_file(arg, false);
        return 0;
    }
    std::array<char, filename_size> name{};
    if (get_filename(name, arg, 1, 0) != 0)
        return 0;
    cur_task->page_count = 1;
    type_file(field_view(name), false);
    return 0;
}

// ---- signature ------------------------------------------------------------------

std::string signature_path()
{
    if (general_services.sign_path)
        return general_services.sign_path();
    const std::string name = str_format("sign%04d.txt", static_cast<int>(cur_task->user.serial));
    return std::string(make_path(field_view(sysareas[SYS_USER].directory), name));
}

int cmd_signature()
{
    TASK& t = *cur_task;
    if (is_guest() || sys_def.maxsignature == 0) {
        put_msg(msg_denied);
        return 0;
    }
    const std::string path = signature_path();
    if (!exists(path)) {
        int fd = open_retry(path, O_WRONLY | O_CREAT);
        if (fd < 0) {
            error_report(ERR_WRITE_OPEN, path);
            return 0;
        }
        close_fd(fd);
    }
    if (const int rc = copy_to_work(path); rc != 0) {
        error_report(rc, rc == ERR_WRITE ? path : work_file());
        return 0;
    }

    std::string text;
    for (int keep = 0;; keep = 1) {
        if (editor(keep, 0) == 0 && t.edit_count > 0)
            return 0;
        if (!editor_text(text)) {
            error_report(ERR_WRITE, work_file());
            return 0;
        }
        const int count = static_cast<int>(text.size());
        if (count < sys_def.maxsignature)
            break;
        term_printf(message_text(msg_longsignature), count, sys_def.maxsignature,
                    count - sys_def.maxsignature);
    }
    if (!write_whole(path, text)) {
        error_report(ERR_WRITE_OPEN, path);
        return 0;
    }
    type_file(path, false);
    std::remove(work_file().c_str());
    t.user.autosignature = ask_yes(message_text(msg_autosignature)) == 1 ? 1 : 0;
    return 0;
}

} // namespace kavo
