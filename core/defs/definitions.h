// The site's words and texts: the command words of command.def, the 449
// message texts of message.def, the aliases of alias.def and the countries of
// country.def. Each file is read once at start-up; the tables are read without
// locks afterwards.
#pragma once

#include "core/base/config.h"
#include "core/defs/config_reader.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace kavo {

constexpr int command_count = 52;  // command codes 0-51
constexpr int message_count = 449; // message numbers 0-448
constexpr int max_countries = 399;
constexpr std::size_t alias_name_max = 80;
constexpr std::size_t alias_value_max = 482;
constexpr char alias_privileged_mark = '\x01';

// Name of each command code in command.def ("" for the codes 0, 14 and 51,
// which take the words before the first name line).
extern const std::array<std::string_view, command_count> command_names;
// Key of each message number in message.def.
extern const std::array<std::string_view, message_count> message_keys;

// The word list of each command code, in file order. A list ends at its first
// empty word; the words after it are never matched, so they are not kept.
using CommandTable = std::array<std::vector<std::string>, command_count>;

// Message texts by number; each keeps its line ends.
using MessageTable = std::array<std::string, message_count>;

struct Alias {
    std::string name;  // at most 80 bytes, no blanks
    std::string value; // at most 482 bytes; every "~" of the file is 0x01
    // The value began with "~": the line it expands to runs privileged. The
    // command interpreter must never put caller text into a shell command
    // for such a line.
    bool privileged = false;
};

struct COUNTRY {
    std::string code;   // two letters
    std::string layout; // address layout (the quoted text)
    std::string name;   // the rest of the line
};

extern CommandTable commands;
extern MessageTable messages;
extern std::vector<Alias> aliases;      // in file order
extern std::vector<COUNTRY> countries;  // in file order; the first is the home country

// Code 0-51 of a command name, or 52. One trailing LF is removed first; an
// empty text matches nothing.
int command_index(std::string_view name);
// Number 0-448 of a message key, or message_count.
int message_index(std::string_view key);
// Text of message n ("" when n is out of range or unset).
std::string_view message_text(int n);
// The country with this code (compared without regard to case), or nullptr.
const COUNTRY* country_find(std::string_view code);

// Pure parsers: the whole file's bytes in, the table and every error out
// (DefResult of core/defs/config_reader.h: the console texts of the errors and, when the
// file failed, fatal 48 with the detail left empty for the caller's path).
// A message.def without a message added in a later release (loginagain,
// pl_waitcheck) gets its built-in text and a notice, not an error.
DefResult parse_command_def(std::string_view text, CommandTable& out);
DefResult parse_message_def(std::string_view text, MessageTable& out);
DefResult parse_alias_def(std::string_view text, std::vector<Alias>& out);
// getcountry is the default country code that must be in the table ("" none).
DefResult parse_country_def(std::string_view text, std::vector<COUNTRY>& out,
                            std::string_view getcountry);

// Readers of the files into the global tables. Each prints its errors on the
// console and returns the result: fatal 4 (cannot open) or 48 with its detail
// when start-up must end. config_country checks sys_def.getcountry.
DefResult config_command(std::string_view path);
DefResult config_message(std::string_view path);
DefResult config_alias(std::string_view path);
DefResult config_country(std::string_view path);

} // namespace kavo
