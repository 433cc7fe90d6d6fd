// The command line of kavobbs: serial ports with their modem definition
// files, the names of the keyword files, an indirect file of further
// arguments, the temporary directory, raw line logging, verbose output and the
// reset of the root account.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavo {

struct COMPORT {
    int port = -1;        // COM number
    std::string modemdef; // modem definition file name
};

constexpr int max_comports = 99;
constexpr std::size_t max_arg_word = 512;
constexpr std::size_t max_tempdir = 65;

// The settings of the command line (names of files in the data directory).
extern std::vector<COMPORT> comports; // in command-line order, at most 99
extern std::string sysdef_file;       // "system.def"
extern std::string velkdef_file;      // "velk.def"
extern std::string uucpdef_file;      // "uucp.def"
extern std::string popdef_file;       // "pop.def"
extern std::string netdef_file;       // "net.def"
extern std::string tempdir;           // -t, empty when not given
extern std::optional<std::string> ttylogdir; // -l; "" means the temporary directory
extern int verbose;
extern int reset_root;
extern std::optional<std::string> opt_o_file;
extern int opt_x;

// The usage text.
extern const std::string_view usage_text;

// Back to the defaults (before a command line is read).
void reset_options();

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
