// The chat commands of the lobby and the rooms: the command word matched as
// an abbreviation in a fixed order, each answer put into the caller's own
// ring.
#include "chat/chat.h"

#include "areas/session/general_commands.h"
#include "areas/users/user_file.h"
#include "core/base/config.h"
#include "core/base/task.h"
#include "core/base/time_format.h"
#include "core/defs/definitions.h"
#include "core/defs/message_numbers.h"
#include "core/files/locks.h"
#include "core/term/session_timers.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "core/text/patterns.h"
#include "core/text/text_util.h"
#include "chat/chat_ring.h"
#include "chat/chat_rooms.h"

#include <array>
#include <string>
#include <string_view>

namespace kavo {

namespace {

// Splits a chat line into a command word and an argument and runs the first table entry that fits
// both the word and the place of the line. The Where values are bits, so ANYWHERE (3) passes the
// test in a room (1) as well as in the lobby (2). Handlers work on the current TASK, answer
// through tell, and return 1 to end the chat or 0 to go on. Shared fields are written under
// lock_sys. A successful knock or an answered call runs a further voice_room inside the handler.
enum Where : int { IN_ROOM = 1, IN_LOBBY = 2, ANYWHERE = 3 };

TASK& me()
{
    return *cur_task;
}

void tell(std::string_view text)
{
    voice_send(me(), text);
}

// A message without arguments is sent as it stands; only the overload with arguments passes
// through str_format.
void tell(int msg)
{
    tell(message_text(msg));
}

template <typename... A>
void tell(int msg, const A&... args)
{
    tell(str_format(message_text(msg), args...));
}

std::string cut(std::string_view s, std::size_t columns)
{
    // sjis_fit turns the limit into the number of bytes to keep.
    return std::string(s.substr(0, sjis_fit(s, columns)));
}

std::string first_word(std::string_view s)
{
    // "bob hello" gives "bob", and a text without a blank is kept whole. A leading blank would
    // give an empty word, but voice_command has already stripped those from the argument.
    return std::string(s.substr(0, s.find_first_of(" \t")));
}

bool on_web()
{
    return me().kind == LINE_WWW;
}

// The web line cannot leave or change echo by command.
bool web_refused(std::string_view word)
{
    if (!on_web())
        return false;
    tell("# " + std::string(word) + "\n# " + std::string(message_text(msg_denied)));
    return true;
}

// The one user a text names, by ID, handle or the handle search: 0 none or
// several (told to the caller).
int named_user(std::string_view arg)
{
    const std::string word = first_word(arg);
    // An empty word skips the lookup and leaves the list empty, so it is reported like an unknown
    // user.
    const UserLookup found = word.empty() ? UserLookup{} : user_lookup(word);
    if (found.serials.size() == 1)
        return found.serials.front();
    tell("# " + str_format("%s", message_text(found.serials.empty() ? msg_user_nosuch : msg_user_nounique)));
    return 0;
}

int c_echo(std::string_view arg)
{
    if (web_refused("echo"))
        return 0;
    const std::string w = first_word(arg);
    // Two letters are the least for both words: "of" already turns echo off, while "o" fits
    // neither and brings the help text.
    if (str_abbrev_match("on", w, 2)) {
        me().chat_echo = 1;
        tell(msg_voice_echoon);
    } else if (str_abbrev_match("off", w, 2)) {
        me().chat_echo = 0;
        tell(msg_voice_echooff);
    } else {
        tell(msg_voice_echohelp);
    }
    return 0;
}

int c_quit(std::string_view)
{
    if (web_refused("quit"))
        return 0;
    tell(msg_voice_quit);
    voice_leave_room(me(), LEAVE_QUIT);
    return 1;
}

int c_leave(std::string_view)
{
    if (web_refused("leave"))
        return 0;
    tell(msg_voice_leave);
    // From a room the line leaves with LEAVE_KEEP, from the lobby with LEAVE_QUIT; c_quit uses
    // LEAVE_QUIT in both places. Either command ends the chat loop by returning 1.
    voice_leave_room(me(), me().room != nullptr ? LEAVE_KEEP : LEAVE_QUIT);
    return 1;
}

int c_help(std::string_view)
{
    const bool lobby = me().room == nullptr;
    const bool more = me().user.level >= sys_def.voicecall;
    const int sub = lobby ? msg_cmdvoice_help_ : msg_voiceroom_help_;
    // Callers at or above the voicecall level get an extra text inserted; the others get an empty
    // string, so the format still receives its argument.
    tell(lobby ? msg_cmdvoice_help : msg_voiceroom_help, more ? std::string(message_text(sub)) : std::string());
    return 0;
}

int c_handle(std::string_view arg)
{
    const std::string name = cut(arg, 17);
    if (name.empty()) {
        tell(msg_voice_handlehelp);
        return 0;
    }
    TASK& t = me();
    // The announcement comes before the new name is stored, because voice_handle_of must still
    // yield the old one for the message to show both.
    voice_broadcast(t.room, str_format(message_text(msg_voice_handlechange), voice_id_of(t), voice_handle_of(t), name));
    SysLock lock = lock_sys();
    field_set(t.user.voice_handle, name);
    return 0;
}

int c_memo(std::string_view arg)
{
    TASK& t = me();
    {
        SysLock lock = lock_sys();
        // An empty argument clears the memo. The answer below reads the field back, so the caller
        // sees what was really stored.
        field_set(t.memo, cut(arg, 39));
    }
    const std::string h = voice_handle_of(t);
    tell(msg_voice_memo, voice_id_of(t), h, 18 - static_cast<int>(h.size()), "", std::string(field_view(t.memo)));
    return 0;
}

int c_profile(std::string_view arg)
{
    if (on_web()) {
        tell("# " + std::string(message_text(msg_notimplemented)));
        return 0;
    }
    tell(msg_voice_profile);
    const int serial = named_user(arg);
    // named_user has already told the caller why nobody was found.
    if (serial == 0)
        return 0;
    if (general_services.prof_command == nullptr) {
        tell("# " + std::string(message_text(msg_notimplemented)));
        return 0;
    }
    const std::string id(user_id_of(serial));
    general_services.prof_command(id.c_str());
    return 0;
}

int c_title(std::string_view arg)
{
    TASK& t = me();
    const std::string title = cut(arg, 63);
    {
        SysLock lock = lock_sys();
        // The room pointer is used unchecked, which holds because the command table admits this
        // command only in a room.
        field_set(t.room->title, title);
    }
    voice_broadcast(t.room, str_format(message_text(msg_voice_title), voice_handle_of(t), voice_id_of(t), title));
    return 0;
}

int c_online(std::string_view)
{
    tell(msg_voice_online);
    std::vector<std::string> rows;
    int count = 0;
    {
        SysLock lock = lock_sys();
        for (int i = 0; i < ntasks; ++i) {
            const TASK& o = *tasks[static_cast<std::size_t>(i)];
            // The count covers lines with a logged-in user, while who_line_text decides on its own
            // which lines get a row, so the two can differ.
            if (o.in_use && o.login_serial != 0)
                ++count;
            std::string text;
            if (who_line_text(o, text))
                rows.push_back("# " + text);
        }
    }
    tell("# " + str_format(message_text(msg_who), count));
    // The rows were collected under the lock and are sent only after its release, so the lock is
    // not held while the ring is written.
    for (const std::string& r : rows)
        tell(r);
    return 0;
}

int c_look(std::string_view arg)
{
    TASK& t = me();
    const std::string w = first_word(arg);
    const int rooms = voice_room_count();
    const long n = w.empty() ? 0 : str_to_num(w);
    // The order of the tests decides: "all" and "used" come before numbers, and a bare "look" in
    // the lobby acts like "used". In a room whatever is left over, such as 99 with only 5 rooms,
    // shows the caller's own room; in the lobby it is refused.
    if (!w.empty() && str_abbrev_match("all", w, 1)) {
        for (int i = 1; i <= rooms; ++i)
            tell(voice_room_status(*voice_public_room(i)));
    } else if ((!w.empty() && str_abbrev_match("used", w, 1)) || (t.room == nullptr && n <= 0 && w.empty())) {
        for (int i = 1; i <= rooms; ++i)
            if (VOICEROOM* r = voice_public_room(i); r->in_use)
                tell(voice_room_view(*r));
    } else if (n >= 1 && n <= rooms) {
        tell(voice_room_view(*voice_public_room(static_cast<int>(n))));
    } else if (t.room != nullptr) {
        tell(voice_room_view(*t.room));
    } else {
        tell(msg_illegal);
    }
    return 0;
}

int c_date(std::string_view)
{
    tell(msg_voice_date, std::string(time_format(session_clock.now(), 1)));
    return 0;
}

int c_knock(std::string_view arg)
{
    const long n = str_to_num(first_word(arg));
    // A number outside 1 to 99 is passed on as 0. On success the input is cleared first, so that
    // the nested loop starts with an empty, non-pending line; when that loop ends, the return of 0
    // lets the outer one continue.
    if (voice_knock(me(), static_cast<int>(n > 0 && n <= 99 ? n : 0)) == 0) {
        voice_clear_input();
        voice_room();
    }
    return 0;
}

int c_door(std::string_view arg)
{
    const std::string w = first_word(arg);
    if (!w.empty() && str_abbrev_match("open", w, 1))
        voice_door(me(), DOOR_OPEN);
    else if (!w.empty() && str_abbrev_match("close", w, 1))
        voice_door(me(), DOOR_CLOSED);
    else if (!w.empty() && str_abbrev_match("lock", w, 1))
        voice_door(me(), DOOR_LOCKED);
    else
        tell(msg_voice_doorhelp);
    return 0;
}

int c_reserve(std::string_view arg)
{
    // The cut comes before the word is taken, so a longer name is shortened rather than refused;
    // c_cancel does the same, which lets both commands arrive at the same name.
    const std::string name = first_word(cut(arg, 17));
    if (name.empty())
        tell(msg_voice_reservehelp);
    else
        voice_reserve(me(), name);
    return 0;
}

int c_cancel(std::string_view arg)
{
    const std::string name = first_word(cut(arg, 17));
    if (name.empty())
        tell(msg_voice_cancelhelp);
    else
        voice_cancel(me(), name);
    return 0;
}

int knock_answer(std::string_view arg, bool accept)
{
    tell(accept ? msg_voice_accept : msg_voice_refuse);
    if (const int serial = named_user(arg); serial != 0)
        voice_answer_knock(me(), serial, accept);
    return 0;
}

int c_accept(std::string_view arg)
{
    return knock_answer(arg, true);
}

int c_refuse(std::string_view arg)
{
    return knock_answer(arg, false);
}

int c_answer(std::string_view arg)
{
    // An empty text must stop here, because voice_answer takes it as the wish to open a private
    // room.
    if (arg.empty()) {
        tell(msg_voice_answerhelp);
        return 0;
    }
    const std::string text(arg);
    if (voice_answer(text.c_str()) != 0)
        tell("# " + std::string(message_text(msg_notcalled)));
    return 0;
}

struct ChatCommand {
    const char* word;
    // Fewest letters that count as an abbreviation of word.
    std::size_t least;
    // Where bits; an entry is skipped when the line's place is not among them.
    int where;
    int (*run)(std::string_view arg);
};

// The first match wins, so the order and the least lengths settle shared beginnings: "l" is look
// because leave needs two letters, "re" is reserve because it stands before refuse, and "ref"
// reaches refuse.
constexpr std::array<ChatCommand, 24> chat_commands = {{
    {"echo", 2, IN_ROOM, c_echo},
    {"exit", 2, ANYWHERE, c_quit},
    {"quit", 1, ANYWHERE, c_quit},
    {"leave", 2, ANYWHERE, c_leave},
    {"?", 1, ANYWHERE, c_help},
    {"handle", 1, ANYWHERE, c_handle},
    {"memo", 1, ANYWHERE, c_memo},
    {"notice", 1, ANYWHERE, c_memo},
    {"profile", 1, ANYWHERE, c_profile},
    {"title", 2, IN_ROOM, c_title},
    {"online", 2, ANYWHERE, c_online},
    {"who", 1, ANYWHERE, c_online},
    {"look", 1, ANYWHERE, c_look},
    {"date", 1, ANYWHERE, c_date},
    {"time", 3, ANYWHERE, c_date},
    {"knock", 2, IN_LOBBY, c_knock},
    {"enter", 2, IN_LOBBY, c_knock},
    {"door", 1, IN_ROOM, c_door},
    {"reserve", 1, IN_ROOM, c_reserve},
    {"cancel", 1, IN_ROOM, c_cancel},
    {"accept", 2, IN_ROOM, c_accept},
    {"refuse", 1, IN_ROOM, c_refuse},
    {"!", 1, ANYWHERE, c_answer},
    {"answer", 2, ANYWHERE, c_answer},
}};

bool matches(const ChatCommand& c, std::string_view word)
{
    const std::string_view name(c.word);
    // The two signs are compared by first character only, so they match even with text typed
    // directly behind them.
    if (name == "?" || name == "!")
        return !word.empty() && word.front() == name.front();
    return str_abbrev_match(name, word, c.least);
}

bool is_number(std::string_view w)
{
    return !w.empty() && w.find_first_not_of("0123456789") == std::string_view::npos;
}

} // namespace

int voice_command(const char* line)
{
    std::string_view text(line != nullptr ? line : "");
    if (!text.empty() && text.front() == '/')
        text.remove_prefix(1);
    std::size_t end = 0;
    // The cast keeps bytes from 0x80 up, as in double-byte characters, from counting as negative
    // and ending the word where char is signed.
    while (end < text.size() && static_cast<unsigned char>(text[end]) > ' ')
        ++end;
    std::string word(text.substr(0, end));
    std::string_view arg = text.substr(end);
    while (!arg.empty() && (arg.front() == ' ' || arg.front() == '\t'))
        arg.remove_prefix(1);
    const int here = me().room != nullptr ? IN_ROOM : IN_LOBBY;
    // Declared outside the block because arg becomes a view into it and is still read in the loop
    // below.
    std::string number;
    // A bare "3" is run as "knock 3". In a room knock is not admitted, so the number ends in the
    // illegal command message.
    if (is_number(word) && str_to_num(word) > 0) {
        number = word;
        word = "knock";
        arg = number;
    }
    for (const ChatCommand& c : chat_commands) {
        if ((c.where & here) != 0 && !word.empty() && matches(c, word))
            return c.run(arg);
    }
    // An empty line ends up here too, as no entry is tried for an empty word.
    tell(here == IN_LOBBY ? msg_typequit : msg_voice_illegalcommand);
    return 0;
}

} // namespace kavo
