// Profiles: prof.dat, showing, writing (editor or questionnaire), deleting,
// the profileit command and the web view.
#include "areas/community/profiles.h"

#include "areas/tree/access.h"
#include "areas/tree/system_areas.h"
#include "areas/users/user_area.h"
#include "areas/users/user_file.h"
#include "areas/web/user_web.h"
#include "areas/web/www_tags.h"
#include "core/base/config.h"
#include "core/base/console_output.h"
#include "core/base/task.h"
#include "core/defs/definitions.h"
#include "core/editor/line_editor.h"
#include "core/files/cmdlog.h"
#include "core/files/error.h"
#include "core/files/file_access.h"
#include "core/files/locks.h"
#include "core/files/paths.h"
#include "core/term/line_editing.h"
#include "core/term/message_text.h"
#include "core/term/questions.h"
#include "core/term/term_output.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "core/text/sjis.h"
#include "core/web/form_fields.h"
#include "core/web/http_server.h"
#include "core/web/web_page.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace kavo {

namespace {

// Keeps one fixed-size text block per user slot in prof.dat and lets users read, write and delete
// them from the terminal or the web. prof_init must run first: it stores the area that prof_path
// depends on and brings the file to whole blocks covering the user slots. Reading goes through
// prof_get, while the questionnaire, the editor and the web form all hand their text to
// prof_store, which checks the length and passes a block to prof_put. Deleting is writing an empty
// block, so slots never move.
constexpr int help_prof = 77;
constexpr std::size_t question_max = 511;

BDATA* prof_area = nullptr;

int msg(std::string_view key)
{
    return message_index(key);
}

// Writes one block at a slot of an open prof.dat. False on failure.
bool write_block(std::FILE* fp, int slot, const ProfBlock& block)
{
    // Slot 3 starts at byte 3 * 1024 = 3072. The flush makes a delayed write error show up in this
    // result instead of at the close.
    return std::fseek(fp, static_cast<long>(slot) * static_cast<long>(prof_block), SEEK_SET) == 0 &&
           std::fwrite(block.data(), 1, block.size(), fp) == block.size() && std::fflush(fp) == 0;
}

// Blocks past the last record of user.dat belong to users whose records
// are lost (user.dat cut short): each that holds a text is kept in a file of
// its own and cleared, so the next user of its slot starts without it.
void set_lost_profiles_aside(std::FILE* fp, const std::string& path, long blocks)
{
    // The count of blocks must come from a file of whole blocks, which prof_init sees to before
    // the call.
    for (long b = user_slots; b < blocks; ++b) {
        ProfBlock text{};
        if (std::fseek(fp, b * static_cast<long>(prof_block), SEEK_SET) != 0 ||
            std::fread(text.data(), 1, text.size(), fp) != text.size())
            break;
        const std::string_view kept(text.data(), std::find(text.begin(), text.end(), '\0') - text.begin());
        // Empty blocks are passed over, so a block cleared at an earlier start is not reported
        // again.
        if (kept.empty())
            continue;
        const std::string aside = dir_of(path) + str_format("/lost-prof%04ld.txt", b);
        // The order matters: the block is cleared only once its copy exists, so a failed copy
        // leaves the text in prof.dat. Block 12 goes to lost-prof0012.txt beside it.
        if (!create_new_file(aside, kept) || !write_block(fp, static_cast<int>(b), ProfBlock{})) {
            repair_notice(str_format("%s: block %ld (a user record lost from user.dat) cannot be set aside", path,
                                     b));
            continue;
        }
        repair_notice(str_format("%s: block %ld belongs to a user record lost from user.dat; set aside as %s",
                                 path, b, aside));
    }
}

bool ascii_iequal(std::string_view a, std::string_view b)
{
    // Only A to Z are folded; other bytes, including those of double-byte characters, must match
    // exactly.
    const auto low = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return low(x) == low(y); });
}

int live_slot(int serial)
{
    // Callers take a negative slot as "no such user" and add no message of their own, since it is
    // given here.
    const int slot = user_slot(serial);
    if (slot < 0)
        put_msg(msg("user_nosuch"));
    return slot;
}

// The questionnaire: the lines of message prof_tag (CR dropped, each cut
// at 511 bytes without splitting a character).
std::vector<std::string> questions()
{
    std::vector<std::string> out;
    const std::string_view text = message_text(msg("prof_tag"));
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos)
            nl = text.size();
        std::string q;
        for (char c : text.substr(pos, nl - pos))
            if (c != '\r')
                q.push_back(c);
        // Cut after the CRs are gone, so they do not count towards the 511 bytes.
        q.resize(sjis_fit(q, question_max));
        out.push_back(std::move(q));
        // At the end of the text this moves pos past the size and ends the loop. A final line feed
        // adds no empty question, but an empty line in the middle does.
        pos = nl + 1;
    }
    return out;
}

bool own_profile_allowed()
{
    // Guests share one record: none of them may rewrite its profile.
    if (is_guest()) {
        put_msg(msg("denied"));
        return false;
    }
    return true;
}

int show_stored(int serial)
{
    cmdlog_event(CMD_EDIT_PROFILE, "");
    prof_show(serial, 0);
    return 0;
}

// The questionnaire into a new profile. 0 stored; 1 not.
int questionnaire(int serial)
{
    put_msg(msg("regprof"));
    std::string text;
    // Bytes left for questions and answers together, starting from the 1023 a profile may hold.
    long room = static_cast<long>(prof_text_max);
    for (const std::string& q : questions()) {
        // The 2 covers the line feed after the answer and the NUL in the answer buffer. With 1023
        // left, a question of 21 bytes leaves 1000; an answer of 11 bytes then leaves 989 for the
        // next question.
        room -= static_cast<long>(q.size()) + 2;
        // When the profile is full the remaining questions are not asked, and what was answered so
        // far goes on to the confirmation.
        if (room < 1)
            break;
        std::vector<char> answer(static_cast<std::size_t>(std::min<long>(room, 512)), '\0');
        // Breaking off at any question drops all answers, because nothing is stored before the
        // end.
        if (term_gets(q, answer) != 0)
            return 1;
        const std::string_view a(answer.data());
        text += q;
        text += a;
        text += '\n';
        room -= static_cast<long>(a.size());
    }
    if (text.size() > prof_text_max) {
        error_report(ERR_INTERNAL, "in prof_write()");
        return 1;
    }
    // The old profile stays in place until this question is answered with yes.
    if (ask_yes(message_text(msg("sure"))) != 1) {
        put_msg(msg("notchange"));
        return 1;
    }
    if (prof_store(serial, text) != 0)
        return 1;
    return show_stored(serial);
}

// Free editing of the existing text. 0 stored; 1 not.
int free_edit(int serial, std::string_view current)
{
    // The current text goes into the task's editor file first, so that editing starts from it.
    if (write_whole_file(field_view(cur_task->edtfile), current, ERR_CREATE_OPEN) != 0)
        return 1;
    for (int keep = 0;; keep = 1) {
        const int saved = editor(keep, 0);
        std::string text;
        const int size = copy_editor_text(text, 0);
        // A result of 0 with text present leaves the profile as it was. With no text the code goes
        // on and stores an empty profile.
        if (saved == 0 && size > 0)
            return 1;
        // 1023 bytes still fit. A text of 1100 bytes is reported with its size, the limit and the
        // excess of 77, and the user returns to the editor, this time with keep set to 1.
        if (static_cast<std::size_t>(size) >= prof_block) {
            term_printf(message_text(msg("longprofile")), size, static_cast<int>(prof_text_max),
                        size - static_cast<int>(prof_text_max));
            continue;
        }
        if (prof_store(serial, text) != 0)
            return 1;
        return show_stored(serial);
    }
}

// Escapes output for its lifetime on a web line and does nothing on a terminal line, so prof_show
// can use the same print calls for both.
class ProfileOutput {
public:
    ProfileOutput()
    {
        if (cur_task->web_session)
            esc_ = std::make_unique<HtmlEscapedOutput>();
    }

private:
    std::unique_ptr<HtmlEscapedOutput> esc_;
};

} // namespace

std::string_view prof_text(const ProfBlock& block)
{
    return field_view(block);
}

std::string prof_path()
{
    // Without an area record the path falls back to the directory "profile".
    const std::string_view dir = prof_area ? field_view(prof_area->directory) : std::string_view("profile");
    return std::string(make_path(dir, "prof.dat"));
}

int prof_get(int serial, ProfBlock& block)
{
    const int slot = live_slot(serial);
    if (slot < 0)
        return 1;
    // Cleared before the read, so that a short or failed read leaves zeros and not the caller's
    // old contents.
    block.fill('\0');
    const std::string path = prof_path();
    std::FILE* fp = fopen_read(path);
    if (fp == nullptr) {
        error_report(ERR_READ_OPEN, path);
        return 1;
    }
    FileCloser close(fp);
    // A block past the end of a short file is an empty profile.
    if (std::fseek(fp, static_cast<long>(slot) * static_cast<long>(prof_block), SEEK_SET) == 0)
        (void)std::fread(block.data(), 1, block.size(), fp);
    // Forces an end within the block, so a block filled to its last byte on disk still reads as at
    // most 1023 bytes of text.
    block.back() = '\0';
    return 0;
}

int prof_put(int serial, const ProfBlock& block)
{
    const int slot = live_slot(serial);
    if (slot < 0)
        return 1;
    const std::string path = prof_path();
    // Mode "r+b" opens the existing file without cutting it; a mode that truncates would wipe the
    // profiles of all other users. Creating the file is left to prof_init.
    std::FILE* fp = fopen_retry(path, "r+b");
    if (fp == nullptr) {
        error_report(ERR_WRITE_OPEN, path);
        return 1;
    }
    FileCloser close(fp);
    if (!write_block(fp, slot, block)) {
        error_report(ERR_WRITE, path);
        return 1;
    }
    return 0;
}

void prof_clear(int serial)
{
    // Called while a new user is made: quiet when the slot is not live yet.
    if (user_slot(serial) >= 0)
        prof_put(serial, ProfBlock{});
}

int prof_store(int serial, std::string_view text)
{
    if (text.size() > prof_text_max) {
        term_printf(message_text(msg("longprofile")), static_cast<int>(text.size()),
                    static_cast<int>(prof_text_max), static_cast<int>(text.size() - prof_text_max));
        return 1;
    }
    // The block starts as zeros and is written whole, so nothing of a longer earlier text remains
    // and the new one ends with a NUL.
    ProfBlock block{};
    std::copy(text.begin(), text.end(), block.begin());
    return prof_put(serial, block);
}

int prof_show(int serial, int origin_host)
{
    if (origin_host != 0)
        return 0;
    ProfBlock block{};
    if (prof_get(serial, block) != 0)
        return 0;
    // Created before the first output that contains the user's handle or text, so both are escaped
    // on the web.
    ProfileOutput out;
    const std::string_view text = prof_text(block);
    if (text.empty()) {
        term_printf(message_text(msg("noprofile")), user_id_of(serial), user_handle_of(serial));
        return 0;
    }
    term_printf("--- Profile of %s (%s) ---\n", user_id_of(serial), user_handle_of(serial));
    term_puts(text);
    return 0;
}

int prof_welcome(BDATA* area)
{
    const int shown = sys_welcome(area);
    // A result of 1 from the welcome text ends the entry here, before the user count is shown.
    if (shown == 1)
        return 1;
    if (user_count > 0)
        term_printf(message_text(msg("user_info")), user_count);
    else
        put_msg(msg("user_infono"));
    return 0;
}

void prof_policy(BDATA* area)
{
    if (sys_policy(area) != 1)
        put_help(help_prof, is_sysop() != 0);
}

int prof_read(BDATA*, const char* arg)
{
    int serial = cur_task->user.serial;
    if (arg != nullptr && *arg != '\0') {
        // The message is copied to get a NUL-terminated string, and the temporary lives until the
        // call has returned.
        serial = input_user(arg, std::string(message_text(msg("user_request"))).c_str());
        if (serial == 0)
            return 1;
    }
    prof_show(serial, 0);
    return 0;
}

int prof_write(BDATA*, const char*, int)
{
    if (!own_profile_allowed())
        return 1;
    const int serial = cur_task->user.serial;
    // 's' leads straight to the questionnaire. 'c' leads there when the profile is empty or the
    // user agrees to start anew, and otherwise to the editor, as any other value does.
    const int form = sys_def.profileformat;
    if (form == 's')
        return questionnaire(serial);
    ProfBlock block{};
    if (prof_get(serial, block) != 0)
        return 0;
    const std::string current(prof_text(block));
    if (form == 'c') {
        if (current.empty() || ask_yes(message_text(msg("askprofnew"))) == 1)
            return questionnaire(serial);
    }
    return free_edit(serial, current);
}

void prof_list(BDATA*, const char* arg)
{
    // Listing and searching are passed to the user area, since profiles have no index of their
    // own; without that area nothing is shown.
    if (BDATA* users = user_area())
        user_list(users, arg);
}

void prof_search(BDATA*, const char* arg)
{
    if (BDATA* users = user_area())
        user_search(users, arg);
}

int prof_del(BDATA*, const char* arg)
{
    if (is_guest()) {
        put_msg(msg("denied"));
        return 1;
    }
    int serial = cur_task->user.serial;
    // Only a sysop's argument selects another user. For others it is ignored and their own profile
    // is the one emptied.
    if (is_sysop() && arg != nullptr && *arg != '\0') {
        serial = input_user(arg, std::string(message_text(msg("user_request"))).c_str());
        if (serial == 0)
            return 0;
    }
    const ProfBlock empty{};
    return prof_put(serial, empty);
}

int prof_command(const char* arg)
{
    // prof_read makes no access check of its own, so the right to read the area is tested before
    // calling it.
    if (prof_area == nullptr || !area_can_read(prof_area)) {
        put_msg(msg("denied"));
        return 1;
    }
    std::array<char, 18> who{};
    std::string name = arg ? std::string(arg) : std::string();
    if (name.empty()) {
        // The name is asked for only when the command came without one; an empty answer ends the
        // command.
        if (term_gets(message_text(msg("user_request")), who) != 0 || who[0] == '\0')
            return 1;
        name = std::string(field_view(who));
    }
    return prof_read(prof_area, name.c_str());
}

bool prof_form_value(std::string_view body, std::string_view name, std::string& out)
{
    UrlDecoder dec(body);
    std::string field;
    for (;;) {
        // A positive value is a decoded byte, 0 ends a field and a negative value ends the body.
        // Since the field is tested before the end is, the last one is found as well.
        const int c = dec.next();
        if (c > 0) {
            field.push_back(static_cast<char>(c));
            continue;
        }
        const std::size_t eq = field.find('=');
        // The first '=' splits the field, so a value may contain more of them. In
        // "mode=1&text=a%26b" the name "text" gives "a&b", as the decoded '&' does not end the
        // field.
        if (eq != std::string::npos && eq == name.size() && ascii_iequal(std::string_view(field).substr(0, eq), name)) {
            out = field.substr(eq + 1);
            return true;
        }
        if (c < 0)
            return false;
        field.clear();
    }
}

namespace {

std::string read_body(std::string_view path)
{
    std::string data;
    // The result is not checked: a body that cannot be read stays empty, has no "text" field, and
    // makes web_post return 1.
    read_whole_file(path, data);
    return data;
}

// The posted text as the profile holds it: CR dropped, other control bytes
// but LF and TAB dropped, a last line ended with LF - except in a text of
// exactly the size the form allows, which stays as typed.
std::string clean_text(std::string_view raw)
{
    std::string out;
    for (char c : raw) {
        // Compared as unsigned, because with a signed char the bytes from 0x80 up would be
        // negative and Japanese text would be dropped as control bytes.
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 || c == '\n' || c == '\t')
            out.push_back(c);
    }
    // 1022 bytes grow to 1023 and still fit; adding a line feed to 1023 would give 1024, which
    // prof_store refuses.
    if (!out.empty() && out.back() != '\n' && out.size() != prof_text_max)
        out.push_back('\n');
    return out;
}

int web_form_text(BDATA* area)
{
    ProfBlock block{};
    if (prof_get(cur_task->user.serial, block) != 0) {
        field_set(cur_task->web_error, str_format("at %s:%d", __FILE__, __LINE__));
        return 1;
    }
    const USER& u = cur_task->user;
    term_rawputs(str_format("<TEXTAREA NAME=\"text\" ROWS=%d COLS=%d>", static_cast<int>(u.lines),
                            static_cast<int>(u.width)));
    const std::string_view text = prof_text(block);
    // Unless the format is 'f', an empty profile opens with the questions already in the text box,
    // ready to be answered in place.
    if (sys_def.profileformat != 'f' && text.empty()) {
        for (const std::string& q : questions()) {
            html_puts(q);
            term_rawputs("\r\n");
        }
    } else {
        html_puts(text);
    }
    term_rawputs("</TEXTAREA>");
    (void)area;
    return 0;
}

int web_post(WWWCONN* conn)
{
    if (is_guest()) {
        www_put_msg("denied");
        return 0;
    }
    std::string raw;
    if (conn == nullptr || !prof_form_value(read_body(conn->bodyfile), "text", raw))
        return 1;
    const std::string text = clean_text(raw);
    // In force before prof_store, so that its refusal messages are escaped too.
    HtmlEscapedOutput esc;
    // Returns 0 although nothing was stored: the request is dealt with, and prof_store or what it
    // calls has already printed the reason.
    if (prof_store(cur_task->user.serial, text) != 0)
        return 0;
    www_put_msg("updatesuccess");
    return 0;
}

} // namespace

int prof_www(WWWCONN* conn, BDATA* area, const char* tag, const char* arg)
{
    std::string_view a;
    if (int r = 0; !www_slot_open(conn, area, tag, arg, a, r))
        return r;
    // Mode 'w' shows the writing form and 'p' takes its post. An empty argument gives 0, which
    // matches neither, and the request goes on to user_www with the rest.
    const char mode = a.empty() ? 0 : a.front();
    const std::string_view name(tag);
    if (mode == 'w' && www_tag_is(name, "F_TEXT"))
        return web_form_text(area);
    if (mode == 'p' && www_tag_is(name, "MESSAGE"))
        return web_post(conn);
    if ((mode == 'w' || mode == 'p') && www_tag_is(name, "FORM_WRITE")) {
        www_form(conn, area, "post,p");
        return 0;
    }
    return user_www(conn, area, tag, arg);
}

void prof_init(BDATA* area)
{
    con_puts(".");
    // Must come before prof_path is called below, which takes the directory from this record.
    prof_area = area;
    area->welcome = prof_welcome;
    area->policy = prof_policy;
    area->read = prof_read;
    area->write = prof_write;
    area->list = prof_list;
    area->search = prof_search;
    area->del = prof_del;
    area->add = area_refuse_add;
    area->save = system_save;
    area->www = prof_www;

    const std::string path = prof_path();
    // The existing file is tried first. "w+b" empties what it opens, so it is used only when this
    // fails.
    std::FILE* fp = fopen_retry(path, "r+b");
    if (fp == nullptr)
        fp = fopen_retry(path, "w+b");
    if (fp == nullptr)
        fatal_error(ERR_CREATE_OPEN, path);
    std::fseek(fp, 0, SEEK_END);
    long length = std::ftell(fp);
    const long block = static_cast<long>(prof_block);
    if (length > 0 && length % block != 0) {
        // A torn last block keeps its bytes: the rest of it is filled with
        // zeros, so the text ends there and no other block moves.
        error_report(ERR_FILE_SIZE, path + ": partial last block completed");
        // A file of 2500 bytes has 452 in its last block, so 572 zeros are added and the length
        // becomes 3072, three whole blocks.
        const std::string pad(static_cast<std::size_t>(block - length % block), '\0');
        if (std::fwrite(pad.data(), 1, pad.size(), fp) != pad.size() || std::fflush(fp) != 0) {
            close_file(fp);
            fatal_error(ERR_WRITE, path);
        }
        length += static_cast<long>(pad.size());
    }
    // Needs the completed length: dividing a partial one would leave the last block out of the
    // count.
    set_lost_profiles_aside(fp, path, length / block);
    const ProfBlock empty{};
    // Only missing blocks are written. With 3 blocks and 5 user slots, blocks 3 and 4 are added; a
    // file that already covers the slots is left as it is.
    for (long b = length / block; b < user_slots; ++b) {
        if (!write_block(fp, static_cast<int>(b), empty)) {
            close_file(fp);
            fatal_error(ERR_WRITE, path);
        }
    }
    close_file(fp);
}

} // namespace kavo
