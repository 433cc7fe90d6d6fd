// The user finder of the user area.
#include "areas/users/user_finder.h"

#include "areas/users/user_file.h"
#include "core/base/task.h"
#include "core/base/time_format.h"
#include "core/defs/definitions.h"
#include "core/defs/message_numbers.h"
#include "core/files/error.h"
#include "core/files/file_access.h"
#include "core/term/line_editing.h"
#include "core/term/message_text.h"
#include "core/term/questions.h"
#include "core/term/term_output.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "core/text/sjis.h"
#include "core/text/text_util.h"
#include "platform/dir_list.h"

#include <cctype>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace kavo {

// Runs a prompt loop over a selection of slot numbers that starts as all live users in sorted
// order. For a filtering, changing or exporting command, prepare turns the line into a Pass,
// run_pass calls visit on each selected slot, and visit's answer decides whether the slot stays
// and whether its line is printed. The narrowed selection carries over to the next command until
// "a" resets it. A CSV export is committed only after its pass has ended.
UserFinderHooks user_finder_hooks;

namespace {

constexpr std::string_view finder_help = "find by I)D, H)andle, V)level, N)o access days\n"
                                         "D)elete, C)hange level, L)ist users\n"
                                         "A)select all  R)ead user info  Q)uit\n";

std::vector<int> all_live()
{
    // The result is a copy, so a later rebuild of user_order does not disturb a pass or the
    // selection kept between commands.
    std::vector<int> sel;
    for (int p = 0; p < user_count; ++p)
        sel.push_back(user_order[static_cast<std::size_t>(p)]);
    return sel;
}

bool live(int slot)
{
    // A selected user can be deleted between two commands, so slots are tested again in each pass.
    // The range tests must come before the table access; negative levels cover both free and
    // damaged slots.
    return slot >= 0 && slot < user_capacity && user_levels[static_cast<std::size_t>(slot)] >= 0;
}

// One pass over the selection for a filtering command.
struct Pass {
    char cmd = 0;
    // A level from 0 to 9 for c and v, days from 0 to 100000 for n; prepare enforces the ranges.
    long number = 0;
    std::string text;                       // folded, for h and i
    std::unique_ptr<AtomicFileWriter> csv;  // for w
    bool keep_rest = false;                 // a three-way question was cancelled
};

// The record of a slot; nullopt when it cannot be read (the user is kept
// and nothing is done to it).
std::optional<USER> record_of(int slot)
{
    USER u{};
    // The table is indexed without a check, so the slot must have passed live() first.
    if (user_get(user_serials[static_cast<std::size_t>(slot)], &u) != 0)
        return std::nullopt;
    return u;
}

std::string csv_line(const USER& u)
{
    std::string line;
    for (std::string_view f : {field_view(u.id), field_view(u.handle), field_view(u.name), field_view(u.zip),
                               field_view(u.address1), field_view(u.address2), field_view(u.tel)}) {
        // line is empty only before the first field, since even an empty field comes back as two
        // quotes. An empty ID with the handle Bo therefore starts the line as "","Bo" and the
        // columns stay aligned.
        if (!line.empty())
            line.push_back(',');
        line += csv_field(f);
    }
    return line + "\n";
}

// -1 drop the user; 0 keep silently; 1 keep and print the user's line.
int visit(Pass& p, int slot)
{
    TASK& t = *cur_task;
    switch (p.cmd) {
    case 'h':
    case 'i': {
        // The handle or ID comes from a TASK buffer that the next such call reuses; str_fold's
        // result is kept in a string of its own. Both sides are folded, so case does not matter.
        const std::string have = str_fold(p.cmd == 'h' ? user_handle_at(slot) : user_id_at(slot));
        return sjis_strstr(have, p.text) != std::string_view::npos ? 1 : -1;
    }
    case 'l':
        return 1;
    case 'v':
        if (user_levels[static_cast<std::size_t>(slot)] != p.number)
            return -1;
        // Printed without a newline: run_pass puts the user's name on the same line after the
        // return of 1.
        term_printf("level %d: ", static_cast<int>(p.number));
        return 1;
    case 'n': {
        t.page_count = 0;
        const std::optional<USER> u = record_of(slot);
        t.page_count = 1;
        if (!u)
            return 0;
        // The later of the two times counts, so a user who never logged in is measured from
        // registration.
        const int64_t since = std::max(static_cast<uint32_t>(u->last_login), static_cast<uint32_t>(u->registered));
        const int64_t idle = static_cast<int64_t>(now()) - since;
        // The comparison is strict: with 30 days, an idle time of exactly 2592000 seconds drops
        // the user and one second more keeps it. The product is 64-bit because 100000 days are
        // 8640000000 seconds, too many for 32 bits.
        if (idle <= p.number * int64_t{86400})
            return -1;
        term_printf("%3ddays: ", static_cast<int>(idle / 86400));
        return 1;
    }
    case 'w': {
        // Exporting never narrows the selection. A user whose record cannot be read is left out of
        // the file but stays selected.
        const std::optional<USER> u = record_of(slot);
        if (u && !p.csv->write(csv_line(*u)))
            return 0;
        return 0;
    }
    case 'c':
    case 'd': {
        if (p.keep_rest)
            return 0;
        t.page_count = 0;
        std::optional<USER> u = record_of(slot);
        if (!u)
            return 0;
        user_print_name(slot);
        const int answer = p.cmd == 'c' ? ask_yes_no(str_format("Change level to %d", static_cast<int>(p.number)))
                                        : ask_yes_no(message_text(msg_askdelete));
        // A negative answer cancels the whole pass: keep_rest makes visit return at once for the
        // remaining users, so no more questions are asked. An answer of 0 spares this user only.
        if (answer < 0) {
            p.keep_rest = true;
            return 0;
        }
        if (answer == 0)
            return 0;
        if (p.cmd == 'c') {
            if (u->serial == t.login_serial || u->serial == t.user.serial) {
                term_puts("can't change self level\n");
                return 0;
            }
            const int level = static_cast<int>(p.number);
            // user_update fetches the freshest copy under the data lock and only the level is
            // changed in it. Storing u instead would undo whatever changed in the record while the
            // question was waiting.
            user_update(u->serial, [level](USER& rec) { rec.level = static_cast<int16_t>(level); });
            return 0;
        }
        const int serial = u->serial;
        // Refuses the session's own serials and a user logged in on another line, whose session
        // would still hold a live copy of the record.
        if (serial == 0 || serial == t.login_serial || serial == t.user.serial || user_is_online(serial)) {
            put_msg(msg_cantdel);
            return 0;
        }
        user_delete(&*u);
        return -1;
    }
    default:
        return 0;
    }
}

void run_pass(Pass& p, std::vector<int>& sel)
{
    TASK& t = *cur_task;
    t.page_count = 1;
    std::vector<int> kept;
    std::size_t i = 0;
    for (; i < sel.size() && t.break_flag == 0; ++i) {
        const int slot = sel[i];
        // A slot that is no longer live leaves the selection without a message.
        if (!live(slot))
            continue;
        const int r = visit(p, slot);
        if (r < 0)
            continue;
        kept.push_back(slot);
        if (r == 1 && user_print_name(slot) != 0) {
            ++i;
            break; // the users not visited yet leave the selection
        }
    }
    // Changing and exporting commands must not lose users they never reached. If a break stops d
    // after 4 of 10 users, the other six are appended here; a list stopped after the fourth user
    // leaves four selected.
    if (p.cmd == 'c' || p.cmd == 'd' || p.cmd == 'w')
        kept.insert(kept.end(), sel.begin() + static_cast<std::ptrdiff_t>(i), sel.end());
    t.page_count = 0;
    sel = std::move(kept);
}

// The parameter of a command: the rest of the line, or asked. nullopt
// when none was given.
std::optional<std::string> asked(std::string_view rest, std::string_view prompt)
{
    if (!rest.empty())
        return std::string(rest);
    std::array<char, 512> buf{};
    if (term_gets(prompt, buf) != 0 || buf[0] == '\0')
        return std::nullopt;
    return std::string(buf.data());
}

std::optional<std::string> parameter(std::string_view rest)
{
    return asked(rest, "parameter:");
}

// Opens the CSV file of w. nullptr when it is not to be written.
std::unique_ptr<AtomicFileWriter> open_csv(std::string_view name)
{
    const std::string path(name);
    // The question is asked only when the file exists, and any answer but 1 leaves that file
    // alone.
    if (path_exists(path) && ask_yes(str_format(message_text(msg_askoverwrite), path)) != 1)
        return nullptr;
    auto out = std::make_unique<AtomicFileWriter>(path);
    if (!out->ok()) {
        put_msg(msg_cantopen);
        return nullptr;
    }
    return out;
}

// Sets up a filtering pass for cmd. false: back to the prompt.
bool prepare(Pass& p, char cmd, std::string_view rest)
{
    p.cmd = cmd;
    if (cmd == 'c' || cmd == 'n' || cmd == 'v') {
        const std::optional<std::string> arg = parameter(rest);
        if (!arg)
            return false;
        p.number = str_to_num(*arg);
        const long top = cmd == 'n' ? 100000 : 9;
        if (p.number < 0 || p.number > top) {
            put_msg(msg_illegal);
            return false;
        }
        return true;
    }
    if (cmd == 'h' || cmd == 'i') {
        const std::optional<std::string> arg = parameter(rest);
        if (!arg)
            return false;
        // Folded once here, because visit compares it with every selected user.
        p.text = str_fold(*arg);
        return true;
    }
    if (cmd == 'w') {
        // Unlike the other parameters, the file name is not asked for: it must be on the command
        // line.
        if (rest.empty()) {
            put_msg(msg_illegal);
            return false;
        }
        p.csv = open_csv(rest);
        return p.csv != nullptr;
    }
    return cmd == 'd' || cmd == 'l';
}

std::string_view after_blanks(const char* line)
{
    std::string_view s(line);
    // The first character is the command letter, so "c 5" and "c5" both give "5".
    if (!s.empty())
        s.remove_prefix(1);
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    return s;
}

} // namespace

std::string csv_field(std::string_view text)
{
    std::string out = "\"";
    // Only the first character is tested: =1+1 becomes "'=1+1", while 1=1 is just quoted. A quote
    // inside is doubled, so a"b becomes "a""b".
    if (!text.empty() && std::string_view("=+-@").find(text.front()) != std::string_view::npos)
        out.push_back('\'');
    for (char c : text) {
        if (c == '"')
            out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

int user_findex()
{
    TASK& t = *cur_task;
    std::vector<int> sel = all_live();
    for (;;) {
        t.page_count = 0;
        term_printf("%d users\n", static_cast<int>(sel.size()));
        if (term_gets("FIND>>", t.cmdline) != 0)
            return 0;
        // The cast matters for Shift-JIS input: tolower is undefined for the negative values that
        // a signed char gives for bytes above 127.
        const char cmd = static_cast<char>(std::tolower(static_cast<unsigned char>(t.cmdline[0])));
        const std::string rest(after_blanks(t.cmdline.data()));
        switch (cmd) {
        case '?':
            term_puts(finder_help);
            continue;
        case 'a':
            sel = all_live();
            continue;
        case 'q':
            return 0;
        case 'r': {
            const std::optional<std::string> who = asked(rest, "user:");
            if (who && user_finder_hooks.user_read != nullptr)
                user_finder_hooks.user_read(nullptr, who->c_str());
            continue;
        }
        default:
            break;
        }
        if (std::string_view("chilnvdw").find(cmd) == std::string_view::npos || cmd == 0) {
            put_msg(msg_typequit);
            continue;
        }
        Pass p;
        // When prepare fails, the selection is left as it was.
        if (!prepare(p, cmd, rest))
            continue;
        run_pass(p, sel);
        // csv is set only for w. A pass stopped by a break still commits the lines written up to
        // then.
        if (p.csv && !p.csv->commit())
            put_msg(msg_cantopen);
    }
}

} // namespace kavo
