// Reading a received UUCP execute file: its command lines, the data file it
// names and the rmail recipients. Pure: the caller reads the file and acts
// on the result.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kavo {

// Longest line of an execute file (without its line end).
constexpr std::size_t uucp_max_line = 511;
struct UucpJob {
    enum Kind { Nothing, Rmail, Illegal };
    Kind kind = Nothing;
    std::string data_name;               // UUCP name of the data file (F or I line)
    std::vector<std::string> recipients; // the rmail command's words, plain mailboxes
    std::vector<std::string> ignored;    // lines of commands that are ignored
    std::string last_line;               // the line that made the file illegal
    std::size_t command_line = 0;        // index of the C line (0-based), for rmail
};

// Reads the text of one execute file (LF or CR LF line ends).
UucpJob uucp_parse_job(std::string_view text);

// The execute file text with the C line replaced by an rmail command for
// the given recipients only (LF line ends).
std::string uucp_job_with_recipients(std::string_view text, const UucpJob& job,
                                     const std::vector<std::string>& recipients);

} // namespace kavo
