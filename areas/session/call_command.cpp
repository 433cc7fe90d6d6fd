// The call command: pages a user logged in on another line with a call text
// and waits a limited time for the answer (a text, or a private chat that
// the callee opens for both lines).
#include "areas/session/general_commands.h"

#include "areas/users/user_file.h"
#include "core/base/config.h"
#include "core/defs/definitions.h"
#include "core/defs/message_numbers.h"
#include "core/files/cmdlog.h"
#include "core/files/locks.h"
#include "core/term/line_driver.h"
#include "core/term/message_text.h"
#include "core/term/session_timers.h"
#include "core/term/term_output.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "core/text/sjis.h"

#include <string>

namespace kavo {

namespace {

// Lets one session page another by writing into the other's TASK. cmd_call puts the text into the
// callee's call_text and links both lines through call_partner; wait_answer then watches the
// caller's own TASK, where an answer shows up as a text in call_text or as a room. The call fields
// are read for a decision and changed under lock_sys, because the other line works on them too.
// Every way out of the wait drops the caller's link, so that a later call is possible.
constexpr std::size_t call_text_max = 511;
constexpr int poll_ms = 100;

// The first line in use with this user logged in and not hidden.
TASK* callee_line(int serial)
{
    // The caller's own line is skipped, and a hidden user is passed over, so a call to one ends in
    // the same message as a call to someone not logged in.
    SysLock lock = lock_sys();
    for (int i = 0; i < ntasks; ++i) {
        TASK* o = tasks[static_cast<std::size_t>(i)];
        if (o != nullptr && o != cur_task && o->in_use && o->login_serial == serial && o->user.hidden == 0)
            return o;
    }
    return nullptr;
}

// Clears the call partners of both lines (the callee's only while it is
// still this call). Under sys_mutex.
void clear_partners(TASK& self, TASK& other, int callee)
{
    self.call_partner = 0;
    // By now the other line may have a new user or belong to another call, and that link must be
    // left alone.
    if (other.login_serial == callee && other.call_partner == self.login_serial)
        other.call_partner = 0;
}

// Tells cmd_call how to finish; gone and timeout lead to the same message.
enum class WaitEnd { answered, chat, gone, timeout, stopped };

WaitEnd wait_answer(TASK& self, TASK& other, int callee, std::string& answer)
{
    const uint32_t until = session_clock.now() + static_cast<uint32_t>(sys_def.callwait);
    for (;;) {
        {
            SysLock lock = lock_sys();
            // Tested before the deadline, so an answer that has arrived counts even if time has
            // just run out. The text is emptied because a line with a text left in call_text is
            // refused as already called.
            if (self.call_text[0] != '\0') {
                answer = field_view(self.call_text);
                self.call_text[0] = '\0';
                self.call_waiting = 0;
                clear_partners(self, other, callee);
                return WaitEnd::answered;
            }
            // cmd_call set room to null before the wait, so a room here was opened for this call.
            // The callee's link is left as it is, unlike in the other endings.
            if (self.room != nullptr) {
                self.call_partner = 0;
                return WaitEnd::chat;
            }
            if (!other.in_use || other.login_serial != callee) {
                clear_partners(self, other, callee);
                return WaitEnd::gone;
            }
            // The signed difference stays right when the 32-bit clock wraps: with until at 5 and
            // now at 4294967290 it is -11, so the wait goes on.
            if (static_cast<int32_t>(session_clock.now() - until) >= 0) {
                clear_partners(self, other, callee);
                return WaitEnd::timeout;
            }
        }
        if (self.break_flag) {
            SysLock lock = lock_sys();
            clear_partners(self, other, callee);
            return WaitEnd::stopped;
        }
        // Waiting keys are read and thrown away; only Ctrl-C, code 3, ends the call.
        while (line_rxcount() > 0) {
            if (line_getc() == 3) {
                SysLock lock = lock_sys();
                clear_partners(self, other, callee);
                return WaitEnd::stopped;
            }
        }
        // The lock was released at the end of the block above, otherwise the callee could not
        // store its answer during this pause. An answer is noticed after about 100 ms at most.
        session_clock.wait_input(poll_ms);
        line_check();
    }
}

} // namespace

int cmd_call(const char* arg)
{
    TASK& t = *cur_task;
    if (is_guest()) {
        put_msg(msg_denied);
        return 0;
    }
    if (arg == nullptr)
        return cmd_help("call");
    if (t.user.hidden) {
        put_msg(msg_hidecantcall);
        return 0;
    }
    std::string_view rest(arg);
    const std::size_t end = rest.find_first_of(" \t");
    // The first blank divides name and message: "abc hi there" gives "abc" and "hi there". Without
    // a blank the whole argument is the name and the note stays empty.
    const std::string who(rest.substr(0, end));
    std::string note;
    if (end != std::string_view::npos)
        note = sjis_drop_controls(rest.substr(end + 1)); // shown to the callee unasked

    const std::string prompt(message_text(msg_user_request));
    const int callee = input_user(who.c_str(), prompt.c_str());
    if (callee == 0)
        return 0;
    TASK* other = callee_line(callee);
    if (other == nullptr) {
        put_msg(msg_callnotlogin);
        return 0;
    }
    if (other->kind == LINE_WWW) {
        put_msg(msg_cantcallwww);
        return 0;
    }

    std::string id, handle;
    {
        SysLock lock = lock_sys();
        id = field_view(other->user.id);
        handle = field_view(other->user.handle);
        // This test and the settings below share one lock, so two callers cannot both claim the
        // same line.
        if (other->call_partner != 0 || other->call_text[0] != '\0') {
            // Released before printing, so that a slow terminal does not hold up the other lines.
            lock.unlock();
            term_printf(message_text(msg_call_already), id, handle);
            return 0;
        }
        if (t.call_partner != 0) {
            lock.unlock();
            put_msg(msg_called_already);
            return 0;
        }
        // Chat takes precedence over the editor when both marks are set.
        const int which = other->in_chat ? msg_call_voice : other->in_editor ? msg_call_edit : msg_call;
        std::string text = str_format(message_text(which), field_view(t.user.id), field_view(t.user.handle));
        if (!note.empty())
            text += str_format(message_text(msg_callmsg), note);
        // Cut to at most 511 bytes, at the length sjis_fit returns, before it goes into the
        // callee's fixed buffer.
        text.resize(sjis_fit(text, call_text_max));
        field_set(other->call_text, text);
        other->call_waiting = 1;
        other->call_partner = t.login_serial;
        t.call_partner = callee;
        // A room left from earlier would be taken by wait_answer as an accepted chat.
        t.room = nullptr;
    }
    cmdlog_event(CMD_CALL_USER, id, handle);

    term_printf(message_text(msg_calling), id, handle, sys_def.callwait);
    std::string answer;
    switch (wait_answer(t, *other, callee, answer)) {
    case WaitEnd::answered:
        term_puts(answer);
        break;
    case WaitEnd::chat:
        // The hook may be unset, and then nothing is started.
        if (general_services.voice_start)
            general_services.voice_start();
        break;
    case WaitEnd::stopped:
        line_purge(0);
        break;
    case WaitEnd::gone:
    case WaitEnd::timeout:
        term_printf(message_text(msg_noanswer), id, handle);
        break;
    }
    return 0;
}

} // namespace kavo
