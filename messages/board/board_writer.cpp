// Writing on a board: a new article with the line editor and a title, and
// the edit of the newest article, which keeps the original until the new
// text is stored.
#include "messages/board/board_writer.h"

#include "areas/tree/access.h"
#include "areas/users/user_file.h"
#include "core/base/config.h"
#include "core/base/task.h"
#include "core/defs/definitions.h"
#include "core/defs/message_numbers.h"
#include "core/editor/editor_work.h"
#include "core/editor/line_editor.h"
#include "core/files/cmdlog.h"
#include "core/files/error.h"
#include "core/term/message_text.h"
#include "core/term/questions.h"
#include "core/term/term_input.h"
#include "core/term/term_output.h"
#include "core/text/fixed_str.h"
#include "core/text/text_util.h"
#include "messages/board/board_area.h"
#include "messages/board/board_article.h"
#include "platform/file_io.h"

#include <cstdio>
#include <optional>
#include <string>

namespace kavo {

namespace {

// A control byte outside double-byte characters (TAB and ESC included):
// such a title would reach every caller's terminal as it stands.
bool has_control_bytes(std::string_view s)
{
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (sjis_lead(c) && i + 1 < s.size()) {
            ++i;
            continue;
        }
        if (c < 0x20 || c == 0x7F)
            return true;
    }
    return false;
}

void remove_work_file()
{
    const std::string path = editwork::work_path();
    if (!path.empty())
        std::remove(path.c_str());
}

// Runs the editor until the caller saves, or gives up after message
// editquit. keep: go on with the text of the last run first.
bool edit_until_saved(int signature, bool keep)
{
    for (int turn = 0;; ++turn) {
        if (editor(keep || turn > 0 ? 1 : 0, signature) != 0)
            return true;
        if (ask_yes(message_text(msg_editquit)) == 1)
            return false;
    }
}

// Puts text into the line's work file and checks that the editor can take
// it. 0 ready; 1 refused (a message or an error report says why).
int load_work_file(std::string_view text)
{
    TASK& t = *cur_task;
    const std::string path = editwork::work_path();
    editwork::WorkFile work(O_RDWR | O_CREAT | O_TRUNC);
    if (!work.ok()) {
        error_report(ERR_CREATE_OPEN, path);
        return 1;
    }
    if (write_checked(work.fd(), text) != 0) {
        work.close();
        error_report(ERR_WRITE, path);
        return 1;
    }
    switch (editwork::load(t, work.fd())) {
    case 0: return 0;
    case 1: put_msg(msg_editor_toomany); return 1;
    case 2: put_msg(msg_editor_nospace); return 1;
    default:
        work.close();
        error_report(ERR_READ, path);
        return 1;
    }
}

} // namespace

std::string bd_editable_text(std::string text)
{
    if (!text.empty() && text.front() == '\n')
        text.erase(0, 1);
    if (sys_def.edit_autospace && text.size() >= 2 && text.ends_with("\n\n"))
        text.pop_back();
    return text;
}

int bd_input_title(std::span<char> dest, const char* answered, const char* deflt)
{
    const std::string prompt(message_text(msg_title));
    for (;;) {
        std::array<char, 64> title{};
        int rc;
        if (answered != nullptr && answered[0] != '\0') {
            rc = input_subject(prompt, title, std::optional<std::string_view>(answered), false);
        } else if (deflt != nullptr) {
            rc = term_getline(prompt, title, deflt);
        } else {
            rc = input_subject(prompt, title, std::nullopt, false);
        }
        if (rc != 0)
            return 1;
        const std::string_view text = field_view(title);
        if (has_control_bytes(text)) {
            put_msg(msg_illegal);
            answered = nullptr;
            continue;
        }
        field_set(dest.data(), std::min<std::size_t>(dest.size(), 64), text);
        return 0;
    }
}

int bd_write(BDATA* b, const char* default_title, int from_cmd)
{
    if (cur_task == nullptr)
        return 1;
    if (!area_can_write(b)) {
        put_msg(msg_denied);
        return 1;
    }
    INDEX rec;
    remove_work_file();
    const bool title_first = sys_def.bd_titlefirst != 0;
    if (!title_first && editor(0, 1) == 0)
        return 1;
    if (bd_input_title(rec.title, default_title, nullptr) != 0)
        return 1;
    if (title_first && editor(0, 1) == 0)
        return 1;
    cmdlog_event(CMD_WRITE_MESSAGE, field_view(b->name), field_view(rec.title));
    return bd_store(b, rec, from_cmd);
}

int bd_edit(BDATA* b, int32_t n, INDEX& rec)
{
    if (cur_task == nullptr)
        return 1;
    if (is_guest() || !area_can_write(b)) {
        put_msg(msg_denied);
        return 1;
    }
    if (rec.number != n) {
        put_msg(msg_failed);
        return 1;
    }
    const INDEX old = rec;
    std::string text;
    if (idx_read_text(b, old, text) != 0) {
        put_msg(msg_failed);
        return 1;
    }
    if (load_work_file(bd_editable_text(std::move(text))) != 0)
        return 1;

    INDEX edited;
    const std::string old_title(field_view(old.title));
    const bool title_first = sys_def.bd_titlefirst != 0;
    if (title_first && bd_input_title(edited.title, nullptr, old_title.c_str()) != 0)
        return 1;
    if (!edit_until_saved(0, false))
        return 1;
    if (!title_first && bd_input_title(edited.title, nullptr, old_title.c_str()) != 0)
        return 1;

    put_msg(msg_bd_writing);
    std::string fresh;
    copy_editor_text(fresh, 1);
    if (fresh.empty()) {
        put_msg(msg_failed);
        return 1;
    }
    const int rc = bd_save_edit(b, old, edited, fresh);
    if (rc != edit_saved) {
        // The text stays in the work file: nothing the caller wrote is lost.
        put_msg(rc == edit_write_failed ? msg_diskfull : msg_failed);
        return 1;
    }
    rec = edited;
    if (sys_def.bd_titlefirst)
        hit_key();
    return 0;
}

} // namespace kavo
