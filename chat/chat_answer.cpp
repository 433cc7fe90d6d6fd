// Answering a call: a text goes back to the calling line; no text opens a
// private room for both lines. The calling line is the one that is still
// waiting for this line's answer.
#include "chat/chat.h"

#include "areas/session/general_commands.h"
#include "core/base/task.h"
#include "core/defs/definitions.h"
#include "core/defs/message_numbers.h"
#include "core/files/cmdlog.h"
#include "core/files/locks.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "chat/chat_rooms.h"
#include "core/text/sjis.h"

#include <string>

namespace kavo {

namespace {

// Under sys_mutex: the line in use where the call partner is logged in and
// still calls this line's user.
TASK* calling_line(const TASK& self)
{
    for (int i = 0; i < ntasks; ++i) {
        TASK* o = tasks[static_cast<std::size_t>(i)];
        if (o != &self && o->in_use && o->login_serial == self.call_partner &&
            o->call_partner == self.login_serial)
            return o;
    }
    return nullptr;
}

} // namespace

int voice_answer(const char* text)
{
    TASK& t = *cur_task;
    const std::string id(field_view(t.user.id));
    const std::string handle(field_view(t.user.handle));
    // Shown to the caller unasked: no control bytes.
    const std::string answer = sjis_drop_controls(text != nullptr ? std::string_view(text) : std::string_view());
    {
        SysLock lock = lock_sys();
        if (t.call_partner == 0)
            return 1;
        TASK* caller = calling_line(t);
        if (caller == nullptr)
            return 1;
        if (!answer.empty()) {
            std::string reply = str_format(message_text(msg_answer), id, handle, std::string(answer));
            reply.resize(sjis_fit(reply, caller->call_text.size() - 1));
            field_set(caller->call_text, reply);
            caller->call_waiting = 1;
            t.call_partner = 0;
            lock.unlock();
            cmdlog_event(CMD_REPLIED_TO, id, handle);
            return 0;
        }
        // A line in a public room steps out of it (keeping its place) first.
        if (t.room != nullptr) {
            lock.unlock();
            voice_leave_room(t, LEAVE_KEEP);
            lock = lock_sys();
            caller = calling_line(t);
            if (caller == nullptr)
                return 1;
        }
        VOICEROOM* room = voice_private_room(t);
        t.room = room;
        caller->room = room;
        t.call_partner = 0;
    }
    cmdlog_event(CMD_ANSWER_TO, id, handle);
    t.chat_echo = t.user.voice_echo;
    voice_clear_input();
    const int was_in_chat = t.in_chat;
    t.in_chat = 1;
    voice_room();
    if (t.room != nullptr)
        voice_leave_room(t, LEAVE_QUIT);
    t.in_chat = was_in_chat;
    return 0;
}

} // namespace kavo
