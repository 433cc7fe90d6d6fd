// The command log and the raw line logs. Each session keeps its own small
// log (TASK.cmdfile): a header at login, one line per noteworthy event the
// loglevel mask of system.def lets through, and the session time at logout,
// when it is appended to the monthly log "cmdYYMM.txt" in cmdlogdir. Host
// start and stop and failed logins go straight to the monthly log. An empty
// cmdlogdir switches all of this off. Separately, the raw traffic of a line
// goes to "ttyNN.log" in the raw-log directory when one is set.
#pragma once

#include "core/base/user_record.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kavo {

// Event types of cmdlog_event (the texts a and b each takes are noted).
enum CmdEvent : int {
    CMD_WRITE_MESSAGE = 0, // board, title
    CMD_WRITE_PAGE = 1,    // board, title
    CMD_MAKE_NOTE = 2,     // board, title
    CMD_UPLOAD = 3,        // pool, file
    CMD_DEL_MESSAGE = 4,   // board, title
    CMD_DEL_PAGE = 5,      // board, title
    CMD_DEL_NOTE = 6,      // board, title
    CMD_DEL_FILE = 7,      // pool, file
    CMD_DOWNLOAD = 8,      // pool, file
    CMD_SEND_MAIL = 9,     // address
    CMD_EDIT_FILE = 10,    // file
    CMD_PLAY_GAME = 11,    // game
    CMD_WRITE_TOPIC = 12,
    CMD_EDIT_PROFILE = 13,
    CMD_SHELL = 14,        // command
    CMD_RESET = 15,        // argument
    CMD_MODIFY_USER = 16,  // ID
    CMD_RETURN_USER = 17,
    CMD_MODIFY_BOARD = 18, // name
    CMD_MODIFY_POOL = 19,  // name
    CMD_MODIFY_SYSTEM = 20,// name
    CMD_MODIFY_GAME = 21,  // name
    CMD_COMMAND = 22,      // command line
    CMD_CALL_USER = 23,    // ID, handle
    CMD_CALLED_BY = 24,    // ID, handle
    CMD_REPLIED_TO = 25,   // ID, handle
    CMD_ANSWER_TO = 26,    // ID, handle
    CMD_SIGNUP = 27,       // ID, handle
    CMD_LOGIN_TIME = 28,   // session time
};

// Reasons of the host line written by cmdlog_boot.
enum BootReason : int {
    BOOT_START = 0,    // "boot"
    BOOT_KEYBOARD = 1, // "terminated by keyboard"
    BOOT_REMOTE = 2,   // "shutdown by remote"
    BOOT_TEXT = 3,     // the text given
    BOOT_UUCP = 4,     // "exit for uucp"
};

// Appends "== KAVO-BBS <reason> on <host start time> ==" and an empty line
// to the monthly log.
void cmdlog_boot(int reason, std::string_view text);

// Starts the session log (emptied) with its header for the user who logged in.
void cmdlog_login(const USER& u);

// Appends one event line to the session log when loglevel lets it through.
void cmdlog_event(int type, std::string_view a, std::string_view b = {});

// Adds the session time and appends the whole session log to the monthly log
// (nothing when the session has no log).
void cmdlog_logout();

// Appends a failed-login line to the monthly log, with the ID typed cut to 40
// display columns.
void cmdlog_login_failed(std::string_view id);
// The same for a login that has no line yet (a web login is checked before
// it takes one): from names the peer, when the time of the connection.
void cmdlog_login_failed_from(std::string_view id, std::string_view from, uint32_t when);

// The monthly log of the current month: cmdlogdir joined with "cmdYYMM.txt".
std::string cmdlog_path();

// Appends raw traffic to the current line's raw log (silently nothing when
// raw logging is off or the file cannot be written). The file is created
// readable by the owner only.
void tty_log(std::string_view text);

// As tty_log, with every occurrence of `secret` (a password sent to a peer)
// shown as "********".
void tty_log_masked(std::string_view text, std::string_view secret);

// The raw-log directory of the -l option (the temporary directory when the
// option named none); empty when raw logging is off.
std::string tty_log_dir();

} // namespace kavo
