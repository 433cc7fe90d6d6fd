// Error reporting and the fatal exit. A failure is recorded with a numeric
// code and a detail text (as a rule the path concerned) in errors/errors.txt,
// which keeps the last 50 reports, and in the monthly errors/errYYMM.txt.
// A report may close the session's open files first; a failure while a
// report is being recorded, or a failure the host cannot go on after, ends
// the process through fatal_error with an exit code an outside script reads.
#pragma once

#include <cstdint>
#include <string_view>

namespace kavo {

// Error codes with a text of their own (see error_text).
enum ErrorCode : int {
    ERR_READ_OPEN = 4,
    ERR_WRITE_OPEN = 5,
    ERR_CREATE_OPEN = 6,
    ERR_READ = 7,
    ERR_WRITE = 8,
    ERR_FILE_SIZE = 9,
    ERR_FILE_DATA = 10,
    ERR_NO_MEMORY = 11,
    ERR_RS232C_OPEN = 12,
    ERR_PARAMETER = 13,
    ERR_VELK = 14,
    ERR_VELK_ID = 15,
    ERR_VERSION = 16,
    ERR_SHARED_MEMORY = 17,
    ERR_INTERNAL = 20,
    ERR_VELK_MAIL = 21,
    ERR_UUCP_MAIL = 22,
    ERR_POP_MAIL = 23,
    ERR_NO_DIRECTORY = 24,
    ERR_MKDIR = 25,
    ERR_NO_VELK_MASTER = 26,
    ERR_RESET = 27,        // fatal exit: exit code 254, runs the reset command
    ERR_EXIT_UUCP = 28,    // fatal exit: exit code 255
    ERR_SHARING_TIME = 29,
    ERR_NETWORK = 46,
    ERR_HTML = 47,
    ERR_DEFINITION = 48,
    ERR_DISK_FULL = 49,
    ERR_POP = 50,
    ERR_SMTP = 51,
    ERR_SHUTDOWN = 253,
    ERR_NOTICE = 254,      // no text of its own: the detail is the message
    ERR_TERMINATE = 255,   // fatal exit: exit code 0
};

// Closes the session's descriptor and stream slots (TASK.fd1-3,
// TASK.fp1-3), then records the report. The session goes on; the caller must not use
// its open files afterwards.
void error_report(int code, std::string_view detail);

// As error_report, deleting the file `path` first (a file that was being
// created and is incomplete).
void error_report_rm(int code, std::string_view path);

// Records the report only: no file is closed or deleted.
void error_notice(int code, std::string_view detail);

// A damaged file the host repaired as it went on: what was wrong and what
// was done go to the console and are recorded (error 10, nothing closed).
void repair_notice(std::string_view detail);

// The common core: with `remove` the file named by detail is deleted, with
// `close` the session's files are closed. A report that starts while one is
// being recorded on the same line ends the process (fatal_error).
void error_record(int code, std::string_view detail, bool remove, bool close);

// Writes the two log lines of a report.
void error_write(int code, std::string_view detail);

// The text of a code; "Unknown error" for a code without one.
std::string_view error_text(int code);

// Frees TASK.mem1/mem2 (blocks from std::malloc) and closes the descriptor
// and stream slots of the current line. The data lock needs no release
// here: its guards release it when a drop unwinds through them.
void close_session_files();

// Ends the process: hangs up the serial lines, restores the console,
// records the event and exits with 0 (code 255), 254 (code 27; a non-empty
// detail is the reset command run in place of the host), 255 (code 28) or
// 1 (any other code, "Fatal error: '<text>:<detail>'" on the standard
// output).
[[noreturn]] void fatal_error(int code, std::string_view detail);

// Ends start-up when a listener cannot open its port: the text names the
// port, the system's reason, and the net.def keyword and file that set it.
[[noreturn]] void fatal_listen(int code, int port, std::string_view keyword, std::string_view reason);

// Called with the time of every report written to errors.txt, so the errors
// area can mark itself as holding something new. Null until the areas are
// set up.
extern void (*on_error_recorded)(uint32_t when);

} // namespace kavo
