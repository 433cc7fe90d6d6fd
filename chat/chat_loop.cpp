// The chat loop of a terminal line: the lobby and a room, the ring printed
// as lines arrive (the input wait ends when one comes), typed lines said or
// run as commands; a drop in a room leaves the room first.
#include "chat/chat.h"

#include "core/base/task.h"
#include "core/defs/definitions.h"
#include "core/defs/message_numbers.h"
#include "core/term/line_driver.h"
#include "core/term/message_text.h"
#include "core/term/session_timers.h"
#include "core/term/term_output.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "chat/chat_ring.h"
#include "chat/chat_rooms.h"

#include <string>

namespace kavo {

namespace {

constexpr int pass_ms = 500;
constexpr int timer_passes = 21;

TASK& me()
{
    return *cur_task;
}

bool ring_has_lines(TASK& t)
{
    return voice_ring_pending(t);
}

void print_ring(TASK& t)
{
    const std::vector<std::string> lines = voice_ring_take(t);
    if (lines.empty())
        return;
    check_timers(1);
    for (const std::string& l : lines)
        term_puts(l);
}

// Reads what was typed; true when a line ended (CR).
bool take_input(TASK& t)
{
    if (t.chat_pending) {
        t.chat_pending = 0;
        return true;
    }
    bool any = false;
    while (line_rxcount() > 0) {
        const int c = line_getc();
        if (!any) {
            check_timers(1);
            any = true;
        }
        if (c == '\r')
            return true;
        voice_input_char(c);
    }
    return false;
}

// Puts the line into its room. False when the room is full (the line is
// back where it was).
bool enter_room(TASK& t)
{
    // The ring is emptied before the line is a member, so nothing said to
    // the room after it came in is lost.
    voice_ring_clear(t);
    if (!voice_take_slot(*t.room, t)) {
        t.room = nullptr;
        put_msg(msg_voice_full);
        return false;
    }
    t.chat_echo = t.user.voice_echo;
    voice_broadcast_others(t.room, str_format(message_text(msg_voice_comesin), voice_id_of(t), voice_handle_of(t)), t);
    term_printf(message_text(msg_voiceroom_welcome), t.room->number);
    return true;
}

// One ended line. True when the loop ends.
bool line_ended(TASK& t, bool lobby)
{
    if (t.chat_echo)
        term_puts("\n");
    std::string line(field_view(t.chat_input));
    field_set(t.cmdline, line);
    if (lobby) {
        if (voice_command(line.c_str()) == 1)
            return true;
        voice_clear_input();
        t.chat_echo = 1;
        return false;
    }
    if (!line.empty() && line.front() == '/') {
        if (voice_command(line.c_str() + 1) == 1) {
            t.user.voice_echo = static_cast<uint8_t>(t.chat_echo);
            return true;
        }
        voice_clear_input();
        return false;
    }
    voice_say();
    t.chat_col = 0;
    return false;
}

void run_loop(TASK& t, bool lobby)
{
    if (lobby)
        voice_ring_clear(t);
    check_timers(1);
    bool prompt_due = lobby;
    for (int pass = 1;; ++pass) {
        if (pass % timer_passes == 0)
            check_timers(0);
        print_ring(t);
        if (prompt_due && t.room == nullptr) {
            put_msg(msg_cmdvoice_prompt);
            prompt_due = false;
        }
        if (!t.chat_pending)
            ring_wait_until(pass_ms, ring_has_lines);
        if (take_input(t)) {
            if (line_ended(t, lobby))
                return;
            prompt_due = lobby;
            continue;
        }
        line_check();
    }
}

} // namespace

void voice_say()
{
    TASK& t = me();
    voice_broadcast(t.room, str_format("[%s] %s\n", voice_handle_of(t), std::string(field_view(t.chat_input))));
    voice_clear_input();
}

int voice_room()
{
    TASK& t = me();
    if (t.room == nullptr) {
        put_msg(msg_cmdvoice_welcome);
        t.chat_echo = 1;
        run_loop(t, true);
        return 0;
    }
    if (!enter_room(t))
        return 0;
    try {
        run_loop(t, false);
    } catch (...) {
        // A drop in the room: the room is left first, then the drop goes on.
        voice_leave_room(t, LEAVE_DROPPED);
        t.user.voice_echo = static_cast<uint8_t>(t.chat_echo);
        throw;
    }
    return 0;
}

int voice_start()
{
    TASK& t = me();
    t.chat_echo = t.user.voice_echo;
    voice_clear_input();
    t.in_chat = 1;
    try {
        voice_room();
    } catch (...) {
        voice_leave_room(t, LEAVE_QUIT);
        throw;
    }
    if (t.room != nullptr)
        voice_leave_room(t, LEAVE_QUIT);
    voice_leave_room(t, LEAVE_QUIT); // out of the chat
    return 0;
}

} // namespace kavo
