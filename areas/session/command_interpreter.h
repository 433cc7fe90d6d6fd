// The command interpreter of a logged-in session: the prompt, batch text and
// type-ahead, alias expansion, the split at ';', the command words of
// command.def mapped to the 52 command codes, area names that move the
// caller, the dispatch of each code to its command, and area paths.
#pragma once

#include "areas/tree/area_record.h"

#include <span>
#include <string_view>

namespace kavo {

// The command codes (the names of command.def; 0, 14 and 51 have none).
enum CommandCode : int {
    CC_NONE = 0,
    CC_EXIT = 1,
    CC_HELP = 2,
    CC_WHAT = 3,
    CC_READIT = 4,
    CC_WRITEIT = 5,
    CC_BINMAIL = 6,
    CC_POSTMAIL = 7,
    CC_READMAIL = 8,
    CC_LISTIT = 9,
    CC_CHANGE = 10,
    CC_ADD = 11,
    CC_QUIT = 12,
    CC_KILLIT = 13,
    CC_NUMBER = 14,
    CC_PROFILEIT = 15,
    CC_MAILIT = 16,
    CC_FASTREAD = 17,
    CC_READ = 18,
    CC_DOWN = 19,
    CC_SUMMARY = 20,
    CC_HANDLE = 21,
    CC_PASSWD = 22,
    CC_CONTIME = 23,
    CC_TIME = 24,
    CC_CHECK = 25,
    CC_VER = 26,
    CC_LOG = 27,
    CC_RESET = 28,
    CC_FIND = 29,
    CC_SU = 30,
    CC_EDIT = 31,
    CC_FILES = 32,
    CC_TOPIC = 33,
    CC_MEM = 34,
    CC_MOVE = 35,
    CC_SHUT = 36,
    CC_TYPE = 37,
    CC_PUSHD = 38,
    CC_POPD = 39,
    CC_ECHO = 40,
    CC_BATCH = 41,
    CC_WHO = 42,
    CC_MEMO = 43,
    CC_SEQSET = 44,
    CC_SIGNATURE = 45,
    CC_SHUTDOWN = 46,
    CC_OPEN = 47,
    CC_CALL = 48,
    CC_ANSWER = 49,
    CC_VOICE = 50,
    CC_SHELL = 51,
    CC_NO_COMMAND = 52,
};
constexpr int command_code_count = 52; // codes 0-51 have a command

// One command as the interpreter hands it over.
struct CommandCall {
    int code = CC_NO_COMMAND;
    BDATA* area = nullptr;  // the current area
    char* arg = nullptr;    // the argument text, nullptr when none
    char* line = nullptr;   // the whole command line (the number command reads it)
    bool privileged = false; // the line came from a privileged alias
};

// A command: its result counts only for the codes of command_result_counts
// (nonzero there makes the interpreter print typeoff).
using CommandFn = int (*)(const CommandCall& call);

// Sets the command of a code 0-51; nullptr puts the built-in one back
// (which, for a command not built in, prints typeoff).
void command_register(int code, CommandFn fn);
CommandFn command_function(int code);
// True for the codes whose nonzero result prints typeoff.
bool command_result_counts(int code);

// The state of the interpreter running on this thread: the area kept by
// pushd and the last command code. nullptr while no interpreter runs.
struct InterpreterState {
    BDATA* saved_area = nullptr;
    int last_code = CC_NO_COMMAND;
};
InterpreterState* interpreter_state();

// Runs commands until the caller gives the exit command (result 0). A
// dropped line leaves it through the drop point.
int command_loop();

// Parses a command line in place (aliases expanded, a privileged marker
// removed, cut at the first ';' with the rest as type-ahead). arg gets the
// argument or nullptr. Result: a code 0-52.
int parse_command(std::span<char> line, char** arg, bool& privileged);

// Builds the prompt from a template into out (at most out.size() - 1 bytes);
// "prompt size overflow" when a piece does not fit. Returns the text.
std::string_view make_prompt(std::span<char> out, std::string_view templ);

// Runs the command of a code as the interpreter does (the interpreter's own
// handling of change and area names is not part of it). The result as the
// command gives it.
int run_command(const CommandCall& call);

} // namespace kavo
