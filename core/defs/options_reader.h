// Reading the command line of kavobbs into its settings: the words of the
// argument vector and of an indirect file, the reports of bad options and
// the hand-over of -t to the temporary directory.
#pragma once

#include "core/base/options.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavo {

// What reading the command line came to: go on (exit_code 0 and fatal 0), end
// with exit_code after printing text, or end through the fatal exit with
// fatal and detail.
struct OptionOutcome {
    int exit_code = 0;
    int fatal = 0;
    std::string detail;
    std::string text; // console text of the failure
    bool proceed() const { return exit_code == 0 && fatal == 0; }
};

// The outside world of the reader, replaceable in tests.
struct OptionIO {
    std::function<void(std::string_view)> print;                            // console output
    std::function<void()> wait_key;                                         // waits for a key on stdin
    std::function<std::optional<std::string>(std::string_view)> read_file; // the whole file, or none
};

// The word source: the indirect file while one is open, then the argument
// vector.
class ArgReader {
public:
    explicit ArgReader(std::vector<std::string> args) : args_(std::move(args)) {}
    // 0 and the next word, 1 when both sources are exhausted, -1 after an
    // over-long word (fatal error 13).
    int next_arg(std::string& word);
    bool file_open() const { return file_.has_value(); }
    void open_file(std::string text) { file_ = std::move(text), file_pos_ = 0; }

private:
    std::vector<std::string> args_;
    std::size_t index_ = 0;
    std::optional<std::string> file_;
    std::size_t file_pos_ = 0;
};

// Reads every word of args (the arguments after the program name) into the
// settings above.
OptionOutcome parse_options(std::vector<std::string> args, const OptionIO& io);

// The program's reader: parse_options with the console, stdin and the file
// system; on a failure prints its text and ends the program (exit code 1, or
// the fatal exit). Also hands -t to the temporary-directory setting.
void get_options(int argc, char** argv);

// Prints the usage text and ends the program with exit code 1.
[[noreturn]] void usage();

} // namespace kavo
