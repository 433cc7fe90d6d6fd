// The chat system area ("voice"): its slots, the rooms' set-up at start-up,
// the voice command's entry into the lobby, and the wiring of the answer
// hooks of the command interpreter and the editor.
#include "chat/chat.h"

#include "areas/tree/area_tree.h"
#include "areas/session/general_commands.h"
#include "areas/tree/session_services.h"
#include "areas/tree/system_areas.h"
#include "areas/users/user_file.h"
#include "core/base/console_output.h"
#include "core/base/task.h"
#include "core/defs/definitions.h"
#include "core/defs/message_numbers.h"
#include "core/editor/line_editor.h"
#include "core/term/message_text.h"
#include "core/term/term_output.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "core/text/text_util.h"
#include "chat/chat_ring.h"
#include "chat/chat_rooms.h"

#include <string>

namespace kavo {

namespace {

// Runs the entry into chat and the read-only views of its rooms, and links chat to the areas and
// the editor through stored function pointers. chat_install only fills hook tables; voice_init,
// reached through area_setups, sets the area's slots and resets the rooms. Entering goes through
// voice_read, which prepares the chat fields of the current TASK and stays inside voice_room until
// the chat ends.
int welcome(BDATA* a)
{
    const int rc = sys_welcome(a);
    if (rc == 0) {
        const int rooms = voice_room_count();
        if (rooms > 0)
            term_printf(message_text(msg_voice_info), rooms);
        else
            put_msg(msg_voice_infono);
    }
    return rc;
}

void policy(BDATA* a)
{
    if (sys_policy(a) == 0)
        put_help(msg_voice_help, is_sysop() != 0);
}

void list(BDATA*, const char* arg)
{
    // Without a number above 0 the status of every public room is listed; with 5 rooms, 5 shows
    // that room in detail and 6 is refused.
    const long n = arg != nullptr ? str_to_num(arg) : 0;
    if (n > 0) {
        if (n > voice_room_count()) {
            put_msg(msg_illegal);
            return;
        }
        term_puts(voice_room_view(*voice_public_room(static_cast<int>(n))));
        return;
    }
    for (int i = 1; i <= voice_room_count(); ++i)
        term_puts(voice_room_status(*voice_public_room(i)));
}

int typeoff_write(BDATA* a, const char* arg, int from_cmd)
{
    return area_typeoff_write(a, arg, from_cmd);
}

void editor_answer(std::string_view text)
{
    // The copy supplies the terminating zero that a string_view does not promise; an empty text is
    // passed on as nullptr.
    const std::string copy(text);
    cmd_answer(copy.empty() ? nullptr : copy.c_str());
}

} // namespace

void voice_init(BDATA* area)
{
    con_puts(".");
    area->welcome = welcome;
    area->policy = policy;
    area->read = voice_read;
    area->list = list;
    area->write = typeoff_write;
    area->search = area_typeoff_search;
    area->del = area_typeoff_del;
    area->www = voice_www;
    voice_rooms_reset();
}

int voice_read(BDATA*, const char* arg)
{
    TASK& t = *cur_task;
    long n = 0;
    if (arg != nullptr && *arg != '\0') {
        n = str_to_num(arg);
        if (n < 1 || n > voice_room_count()) {
            put_msg(msg_illegal);
            return 0;
        }
    }
    t.in_chat = 1;
    // Must run before the knock line is stored, because it zeroes chat_len and chat_pending.
    voice_clear_input();
    t.knock.fill(KNOCK_NONE);
    if (n > 0) {
        // Argument "3" becomes the input line "knock 3" with chat_len 7, marked pending, so a room
        // is entered by the same command a caller would type.
        field_set(t.chat_input, str_format("knock %d", static_cast<int>(n)));
        t.chat_len = static_cast<int>(field_view(t.chat_input).size());
        t.chat_pending = 1;
    }
    t.room = nullptr;
    try {
        voice_room();
    } catch (...) {
        // An exception out of the loop still takes the line out of its room before it travels on.
        voice_leave_room(t, LEAVE_DROPPED);
        throw;
    }
    return 0;
}

void chat_install()
{
    area_setups.system[SYS_VOICE] = voice_init;
    general_services.voice_answer = voice_answer;
    general_services.voice_start = voice_start;
    editor_hooks.answer_call = editor_answer;
    session_services.leave_web_chat = [] { voice_www(nullptr, &sysareas[SYS_VOICE], nullptr, nullptr); };
}

} // namespace kavo
