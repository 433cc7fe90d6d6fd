// The command line of kavobbs: serial ports with their modem definition
// files, the names of the keyword files, an indirect file of further
// arguments, the temporary directory, raw line logging, verbose output and the
// reset of the root account.
#pragma once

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

} // namespace kavo
