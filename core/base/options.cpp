// The settings of the command line of kavobbs and their defaults.
#include "core/base/options.h"

namespace kavo {

// Process-wide settings of the command line start here with the same values that reset_options
// puts back, so a default changed in one place must be changed in the other too.
std::vector<COMPORT> comports;
std::string sysdef_file = "system.def";
std::string velkdef_file = "velk.def";
std::string uucpdef_file = "uucp.def";
std::string popdef_file = "pop.def";
std::string netdef_file = "net.def";
std::string tempdir;
// No value and an empty string differ: without a value -l was not given, while "" stands for the
// temporary directory.
std::optional<std::string> ttylogdir;
int verbose = 0;
int reset_root = 0;
std::optional<std::string> opt_o_file;
int opt_x = 0;

const std::string_view usage_text =
    "usage: kavobbs [<switch>][...]\n"
    "       -<num> (-|<filename>)\n"
    "          COM port number / modem configuration file\n"
    "       -s<filename>      System configuration file\n"
    "       -f<filename>      command line indirect file\n"
    "       -w<filename>      VELK configuration file\n"
    "       -u<filename>      UUCP configuration file\n"
    "       -p<filename>      POP configuration file\n"
    "       -n<filename>      Network configuration file\n"
    "       -v[v...]          Verbose mode\n"
    "       -l[<logdir>]      Log Send/Recv data (tty??.log)\n"
    "       -t<dir>           Temporary Directory\n"
    "       -x                process UUCP files immediately\n";

// Ports, names and flags left from an earlier command line would otherwise mix with the next one,
// so this runs before reading, not after.
void reset_options()
{
    comports.clear();
    sysdef_file = "system.def";
    velkdef_file = "velk.def";
    uucpdef_file = "uucp.def";
    popdef_file = "pop.def";
    netdef_file = "net.def";
    tempdir.clear();
    ttylogdir.reset();
    verbose = 0;
    reset_root = 0;
    opt_o_file.reset();
    opt_x = 0;
}

} // namespace kavo
