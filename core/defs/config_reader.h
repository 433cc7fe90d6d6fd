// Readers of the keyword files system.def, velk.def, uucp.def, pop.def,
// net.def and modem.def into the host's settings. The readers collect every
// error of a file so the sysop sees all of them in one run.
#pragma once

#include "core/base/config.h"
#include "core/base/modem_def.h"
#include "core/defs/keyword_reader.h"

#include <string>
#include <string_view>
#include <vector>

namespace kavo {

// The outcome of reading one keyword file: the console lines of every error
// (already formatted: "\nERROR>>line\n" and "key is not defined.\n"), and the
// fatal error code start-up must end with (0 success, 4 cannot open, 24 the
// UUCP spool directory is missing, 48 the file has errors) with its detail.
// Notices name the entries added in later releases that the file left out
// and that take their built-in value; they fail nothing.
struct DefResult {
    int fatal = 0;
    std::string detail;
    std::vector<std::string> errors;
    std::vector<std::string> notices;
    bool ok() const { return fatal == 0; }
};

// The result of a keyword file's reading: failed (48) when it had errors.
DefResult def_result(KeywordErrors&& kr);

// Pure parsers: text of a whole file in, settings and errors out.
DefResult parse_system(std::string_view text, SystemDef& out);
DefResult parse_velk(std::string_view text, VelkDef& out);
DefResult parse_uucp(std::string_view text, UucpDef& out);
DefResult parse_pop(std::string_view text, PopDef& out);
DefResult parse_net(std::string_view text, NetDef& out);
DefResult parse_modem(std::string_view text, MODEMDEF& out);

// Readers of the files into the globals (and the given modem record). Each
// prints its errors on the console and returns the result; the caller ends the
// program through the fatal exit when the result is not ok. def_system also
// renames the help, message and command-log files as the keywords ask; def_uucp
// checks that the spool directory exists.
DefResult def_system(std::string_view path);
DefResult def_velk(std::string_view path);
DefResult def_uucp(std::string_view path);
DefResult def_pop(std::string_view path);
DefResult def_net(std::string_view path);
DefResult def_modem(std::string_view path, MODEMDEF& modemdef);

// Index of a line's keyword in each file's table, or the table size.
int def_system_key(std::string_view line);
int def_velk_key(std::string_view line);
int def_uucp_key(std::string_view line);
int def_pop_key(std::string_view line);
int def_net_key(std::string_view line);
int def_modem_key(std::string_view line);

// Prints the error result texts on the console.
void def_undefined(std::string_view keyword);
void def_error_line(std::string_view line);

// Value conversions of the keyword files (the reader engine's own).
int def_yesno(std::string_view value, int& out);                                    // 0, or 1 on error
int def_string(std::string& dst, std::string_view src, std::size_t max, bool add_cr); // 0, or 1 on error

// Ends the program through the fatal exit when a reader's result says so
// (error 4, 24 or 48 with its detail); returns when the file was read.
void def_require(const DefResult& result);

// Helpers of the definition readers: the whole file's bytes (false when it
// cannot be opened), and the console output of a result's notices and errors.
bool def_read_file(std::string_view path, std::string& text);
void def_show_result(const DefResult& result);
// The speed rule of modem.def: one of the 17 table speeds or a multiple of
// 2400.
bool def_known_speed(int bps);

} // namespace kavo
