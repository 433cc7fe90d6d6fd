// The command interpreter: one turn per command line (prompt, batch text,
// type-ahead, aliases, command words, area names, dispatch), the prompt
// template and area paths.
#include "areas/session/command_interpreter.h"

#include "areas/tree/access.h"
#include "areas/tree/aliases.h"
#include "areas/tree/area_tree.h"
#include "areas/tree/directory_area.h"
#include "core/base/config.h"
#include "core/base/task.h"
#include "core/defs/definitions.h"
#include "core/defs/message_numbers.h"
#include "core/files/cmdlog.h"
#include "core/term/message_text.h"
#include "core/term/term_input.h"
#include "core/term/term_output.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "core/text/text_util.h"

#include <array>
#include <cstring>
#include <string>

namespace kavo {

// The built-in commands (basic_commands.cpp).
CommandFn builtin_command(int code);

namespace {

// Reads and carries out a session's commands until the exit command. Each turn command_loop takes
// a line from the batch text, else from the type-ahead, else from the terminal, and parse_command
// expands aliases and finds the command code. Changes of area and lines naming an area are handled
// in the loop; the rest goes through run_command to a registered function or a built-in one. The
// type-ahead first points into the command line itself, so TypeaheadStore must copy it out before
// that buffer is used again. running_state lets handlers reach the loop's saved area.
constexpr std::size_t prompt_size = 64; // the prompt and its NUL
constexpr std::size_t command_word_size = 80;
constexpr std::string_view prompt_overflow = "prompt size overflow";

unsigned char ub(char c)
{
    // Where char is signed, bytes from 0x80 up are negative and would pass the tests for blanks,
    // which would break double-byte text.
    return static_cast<unsigned char>(c);
}

std::array<CommandFn, command_code_count>& registered()
{
    // Made at first use, so registering works whatever the order of start-up. An empty entry means
    // the built-in function applies.
    static std::array<CommandFn, command_code_count> table{};
    return table;
}

// One per thread, and null while no loop runs, which is why pushd and popd test it.
thread_local InterpreterState* running_state = nullptr;

// Splits the command word off a line as get_command does, with '!' as one
// more byte that ends the word.
char* split_word(char* line, std::span<char> word)
{
    TASK& t = *cur_task;
    // Only one remainder can be held, so the line is cut at ';' only while none is pending;
    // otherwise the pending commands would be lost. For "a;b" the line becomes "a" and "b" waits.
    if (t.typeahead == nullptr) {
        if (char* semi = std::strchr(line, ';')) {
            *semi = '\0';
            t.typeahead = semi + 1;
        }
    }
    std::size_t len = std::strlen(line);
    while (len > 0 && ub(line[len - 1]) <= 0x20)
        line[--len] = '\0';
    char* p = line;
    while (*p != '\0' && ub(*p) <= 0x20)
        ++p;
    std::size_t w = 0;
    const std::size_t room = word.size() - 1;
    while (*p != '\0') {
        unsigned char c = ub(*p);
        if (c <= 0x20 || c == '!' || command_word_stops.find(static_cast<char>(c)) != std::string_view::npos)
            break;
        // A double-byte character is taken whole, so its second byte is not compared with the stop
        // characters and the length limit cannot split it.
        std::size_t n = (sjis_lead(c) && p[1] != '\0') ? 2 : 1;
        // With an 80-byte buffer the word ends after at most 79 bytes, and what follows becomes
        // the argument.
        if (w + n > room)
            break;
        std::memcpy(word.data() + w, p, n);
        w += n;
        p += n;
    }
    word[w] = '\0';
    while (*p == ' ' || *p == '\t')
        ++p;
    // No argument is passed on as null, not as an empty string; handlers test for null.
    return *p != '\0' ? p : nullptr;
}

int word_code(std::string_view word)
{
    for (int code = 0; code < command_code_count; ++code)
        for (const std::string& w : commands[static_cast<std::size_t>(code)])
            if (sjis_iequal(w, word))
                return code;
    return CC_NO_COMMAND;
}

// The pending type-ahead lives in the interpreter's own buffer while the
// line buffer is reused for the next command.
struct TypeaheadStore {
    std::array<char, command_line_size> buf{};

    // Moves the line's type-ahead (pointing into the command line) here.
    void keep(TASK& t)
    {
        // Text already in this buffer stays where it is, which makes it harmless to call this on
        // every turn.
        if (t.typeahead == nullptr || (t.typeahead >= buf.data() && t.typeahead < buf.data() + buf.size()))
            return;
        std::string rest(t.typeahead);
        field_set(buf, rest);
        t.typeahead = buf.data();
    }
};

// Takes the next piece of the type-ahead into the command line. A leading
// privileged marker (put there by alias expansion) is kept; any other is
// dropped. The line end is echoed as the line editor does.
void take_typeahead(TASK& t, std::span<char> line)
{
    const char* p = t.typeahead;
    std::string piece;
    bool first = true;
    while (*p != '\0' && *p != ';') {
        if (*p != alias_privileged_mark || first)
            piece.push_back(*p);
        first = false;
        ++p;
    }
    // "b;c" gives "b" now and "c" next turn. A trailing ';' leaves a pointer to an empty string,
    // so the next turn gets an empty line; only null sends the loop back to the terminal.
    t.typeahead = *p == '\0' ? nullptr : p + 1;
    field_set(line.data(), line.size(), piece);
    term_putc('\n');
}

// Takes the batch text up to its first ':' into the line and removes it.
void take_batch(TASK& t, std::span<char> line)
{
    std::string_view batch = field_view(t.batch);
    // "l:r:q" puts "l" into the line and leaves "r:q" for later turns; without a ':' the batch is
    // used up.
    std::size_t colon = batch.find(':');
    std::string piece(batch.substr(0, colon));
    std::string rest = colon == std::string_view::npos ? std::string() : std::string(batch.substr(colon + 1));
    field_set(line.data(), line.size(), piece);
    field_set(t.batch, rest);
    strip_privileged_marks(line.data());
}

bool has_children(const BDATA* a)
{
    return a != nullptr && area_has_children(a);
}

void show_area_again(BDATA* cur)
{
    if (cur == nullptr)
        return;
    // An area with others below it shows their list, and a leaf shows its policy text.
    if (has_children(cur)) {
        if (cur->list)
            cur->list(cur, nullptr);
    } else if (cur->policy) {
        cur->policy(cur);
    }
}

int call_read(BDATA* a, const char* arg)
{
    return a->read ? a->read(a, arg) : 0;
}

void enter_area(TASK& t, BDATA* a)
{
    t.cur_area = a;
    if (a->welcome)
        a->welcome(a);
}

// The change command: resolves the argument and moves there, into a board
// as into any area (reading it is r's work; naming a board reads it).
void change_area(TASK& t, const char* arg)
{
    BDATA* a = find_area(t.cur_area, arg);
    if (arg == nullptr || *arg == '\0')
        return;
    if (a == nullptr) {
        put_msg(msg_cd_nosuch);
        return;
    }
    if (!area_can_read(a)) {
        put_msg(msg_denied);
        return;
    }
    enter_area(t, a);
}

// A line that names an area. Returns the last code for the display mode.
int named_area(TASK& t, BDATA* a)
{
    if (!area_can_read(a)) {
        put_msg(msg_denied);
        return CC_NONE;
    }
    if (a->kind == AREA_BOARD) {
        // Naming a board reads it, with "-i" when mnotes is 1. An empty board has nothing to read,
        // so the caller is moved there instead. The code CC_NONE keeps the loop from showing the
        // area again in help mode 3, while CC_CHANGE for other areas allows it.
        if (a->mnotes == 1)
            call_read(a, "-i");
        else if (area_last(a) == 0)
            t.cur_area = a;
        else
            call_read(a, nullptr);
        return CC_NONE;
    }
    enter_area(t, a);
    return CC_CHANGE;
}

bool names_area(const char* line)
{
    // A single character that is not a number is too easily a mistyped command: "x" is not looked
    // up as an area, but "5" and "ab" are.
    return str_to_num(line) > 0 || std::strlen(line) > 1;
}

// Clears the loop's hold on the session when the loop ends in any way.
class LoopScope {
public:
    LoopScope(TASK& t, InterpreterState& s) : t_(t), saved_(running_state)
    {
        running_state = &s;
    }
    ~LoopScope()
    {
        // The previous state is put back, so a loop started within another on the same thread
        // leaves the outer one working.
        running_state = saved_;
        // The type-ahead may point into the loop's TypeaheadStore, which is gone once the loop
        // returns. The scope is declared after the store and therefore ends before it.
        t_.typeahead = nullptr;
        t_.read_mode = 0;
    }
    LoopScope(const LoopScope&) = delete;
    LoopScope& operator=(const LoopScope&) = delete;

private:
    TASK& t_;
    InterpreterState* saved_;
};

} // namespace

void command_register(int code, CommandFn fn)
{
    // Codes outside the table are ignored, and a later registration replaces an earlier one.
    if (code >= 0 && code < command_code_count)
        registered()[static_cast<std::size_t>(code)] = fn;
}

CommandFn command_function(int code)
{
    if (code < 0 || code >= command_code_count)
        return nullptr;
    CommandFn fn = registered()[static_cast<std::size_t>(code)];
    // A registered function takes precedence over the built-in one for the same code.
    return fn ? fn : builtin_command(code);
}

// For the codes listed a nonzero result means the command was not understood and brings
// msg_typeoff. For the others it is ignored, as with the value that a read slot hands back through
// cmd_readit.
bool command_result_counts(int code)
{
    switch (code) {
    case CC_ADD:
    case CC_QUIT:
    case CC_FASTREAD:
    case CC_OPEN:
    case CC_RESET:
    case CC_EDIT:
    case CC_FILES:
    case CC_MEM:
    case CC_MOVE:
    case CC_SHUT:
    case CC_MEMO:
    case CC_SHUTDOWN:
    case CC_SHELL:
    case CC_NO_COMMAND:
        return true;
    default:
        return false;
    }
}

InterpreterState* interpreter_state()
{
    return running_state;
}

int run_command(const CommandCall& call)
{
    // The 1 makes the loop print msg_typeoff. A code without a function prints it right here and
    // returns 0, so the message does not appear twice.
    if (call.code == CC_NO_COMMAND)
        return 1;
    CommandFn fn = command_function(call.code);
    if (fn == nullptr) {
        msg_typeoff();
        return 0;
    }
    return fn(call);
}

// Works in the line buffer itself: alias expansion, cutting and trimming change it, and arg points
// into it, so arg is good only until the next line is read. privileged is only ever set to true
// here, which keeps a mark the caller has already found.
int parse_command(std::span<char> line, char** arg, bool& privileged)
{
    *arg = nullptr;
    if (line.empty())
        return CC_NO_COMMAND;
    if (expand_alias(line) && line[0] == alias_privileged_mark) {
        // The mark is removed before the word is split off. The ranges overlap, hence memmove, and
        // the extra byte carries the terminating NUL along.
        std::memmove(line.data(), line.data() + 1, std::strlen(line.data() + 1) + 1);
        privileged = true;
    }
    std::array<char, command_word_size> word{};
    char* rest = split_word(line.data(), word);
    const char* p = line.data();
    while (*p != '\0' && ub(*p) <= 0x20)
        ++p;
    if (*p == '\0')
        return CC_NO_COMMAND;
    // The line begins with a character that ends a word. For '!' and for path characters the
    // argument includes that first character: "!ls" gives CC_SHELL with "!ls", and cmd_shell
    // removes the '!' itself.
    if (word[0] == '\0') {
        char* from = line.data() + (p - line.data());
        if (*p == '!') {
            *arg = from;
            return CC_SHELL;
        }
        if (*p == '.' || *p == '/' || *p == '\\') {
            *arg = from;
            return CC_CHANGE;
        }
        *arg = rest;
        if (str_to_num(p) > 0)
            return CC_NUMBER;
        return CC_NO_COMMAND;
    }
    *arg = rest;
    return word_code(field_view(word));
}

std::string_view make_prompt(std::span<char> out, std::string_view templ)
{
    if (out.empty())
        return {};
    TASK& t = *cur_task;
    std::string text;
    const std::size_t room = out.size() - 1;
    // A piece is added whole or not at all, and the first that does not fit ends the loop.
    auto add = [&](std::string_view piece) {
        if (text.size() + piece.size() > room)
            return false;
        text.append(piece);
        return true;
    };
    bool fits = true;
    for (std::size_t i = 0; fits && i < templ.size(); ++i) {
        char c = templ[i];
        if (c != '%') {
            fits = add(std::string_view(&templ[i], 1));
            continue;
        }
        // A lone '%' at the end of the template is dropped.
        if (++i >= templ.size())
            break;
        switch (templ[i]) {
        case 'i':
            fits = add(field_view(t.user.id));
            break;
        case 'n':
            fits = add(field_view(t.user.handle));
            break;
        case 'h':
            fits = add(velk_def.velk_name);
            break;
        case 'p': {
            std::array<char, area_path_size> path{};
            area_path(t.cur_area, path);
            fits = add(field_view(path));
            break;
        }
        case 'z':
            // Shown only while the session acts as a user other than the one who logged in.
            if (t.user.serial != t.login_serial)
                fits = add(str_format("(%s)", field_view(t.user.id)));
            break;
        case 'c':
            fits = add(sys_state == SYS_SINGLE_USER ? "# " : ">");
            break;
        case '%':
            fits = add("%");
            break;
        default:
            // An unknown letter stays visible: "%x" gives "?x".
            fits = add(std::string("?") + templ[i]);
            break;
        }
    }
    // A prompt that is too long is replaced entirely by the overflow text, itself cut to the room
    // there is, so the copy and the NUL below always fit.
    if (!fits)
        text = std::string(prompt_overflow.substr(0, room));
    std::memcpy(out.data(), text.data(), text.size());
    out[text.size()] = '\0';
    return {out.data(), text.size()};
}

int command_loop()
{
    TASK& t = *cur_task;
    BDATA* root = area_by_node(DIR_ROOT);
    InterpreterState state;
    // Gives popd a target before the first pushd.
    state.saved_area = root;
    state.last_code = CC_NO_COMMAND;
    TypeaheadStore store;
    LoopScope scope(t, state);
    t.cur_area = root;
    t.batch[0] = '\0';
    t.read_mode = 0;
    std::span<char> line(t.cmdline);

    for (;;) {
        t.read_mode = 0;
        t.page_count = 0;
        // Must come before a new line is put into cmdline, where the type-ahead may still point.
        store.keep(t);
        // Help mode 3 shows the area again after a move or an unrecognised line, but not between
        // commands typed ahead. last_code starts as CC_NO_COMMAND, so the first prompt shows it
        // too.
        if (t.typeahead == nullptr && t.user.help_mode == 3 &&
            (state.last_code == CC_CHANGE || state.last_code == CC_QUIT || state.last_code == CC_NO_COMMAND))
            show_area_again(t.cur_area);

        std::array<char, prompt_size> prompt{};
        std::string_view templ = field_view(t.user.prompt);
        make_prompt(prompt, templ.empty() ? message_text(msg_defaultprompt) : templ);

        // Batch text goes first, one piece per turn, and is neither logged as a command nor
        // preceded by the new-mail message.
        if (t.batch[0] != '\0') {
            take_batch(t, line);
        } else {
            if (t.newmail_pending > 0) {
                t.newmail_pending = 0;
                put_msg(msg_newmail);
            }
            if (t.typeahead != nullptr) {
                take_typeahead(t, line);
            } else {
                if (term_gets(field_view(prompt), line) != 0)
                    continue;
                // Typed text must not bring its own privileged mark. Type-ahead is treated apart,
                // since a leading mark there can come from an alias.
                strip_privileged_marks(line.data());
            }
            if (line[0] != '\0')
                cmdlog_event(CMD_COMMAND, std::string_view(line.data()));
        }

        CommandCall call;
        call.area = t.cur_area;
        call.line = line.data();
        if (line[0] == '\0') {
            // In mode 0 an empty line is ignored. In the other modes it goes on as CC_NO_COMMAND
            // and ends in msg_typeoff, in mode 2 after the area's list where there is one.
            if (t.user.help_mode == 0)
                continue;
            if (t.user.help_mode == 2 && has_children(t.cur_area) && t.cur_area->list)
                t.cur_area->list(t.cur_area, nullptr);
            call.code = CC_NO_COMMAND;
        } else {
            // The later parts of an alias split at ';' arrive as type-ahead with their own mark,
            // so each part is checked anew.
            if (line[0] == alias_privileged_mark) {
                std::memmove(line.data(), line.data() + 1, std::strlen(line.data() + 1) + 1);
                call.privileged = true;
            }
            call.code = parse_command(line, &call.arg, call.privileged);
            // Parsing may have set a new type-ahead inside the line; it is copied before any
            // handler runs.
            store.keep(t);
        }

        if (call.code == CC_CHANGE) {
            change_area(t, call.arg);
            state.last_code = CC_CHANGE;
            continue;
        }
        // Command words win over area names, as only unrecognised lines and numbers are looked up.
        // If no area matches, a number still goes to the current area's read slot.
        if ((call.code == CC_NO_COMMAND || call.code == CC_NUMBER) && line[0] != '\0' && names_area(line.data())) {
            if (BDATA* a = find_area(t.cur_area, line.data())) {
                state.last_code = named_area(t, a);
                continue;
            }
        }
        if (call.code == CC_EXIT)
            return 0;
        int rc = run_command(call);
        // A handler may have left another read mode behind.
        t.read_mode = 0;
        if (rc != 0 && command_result_counts(call.code))
            msg_typeoff();
        state.last_code = call.code;
    }
}

} // namespace kavo
