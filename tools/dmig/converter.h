// The one skeleton of the data converters dmig_host and dmig_user: moves
// the old file of a data directory aside to its ".old" name, writes the
// converted records to a temporary file and puts it in place under the old
// name. Nothing is lost on the way: the ".old" name is never overwritten,
// and a failure or an abort puts the original file back under its name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kavo {

// What tells the converters apart: their texts, names, record sizes and
// the conversion of one record.
struct ConverterKind {
    std::string_view usage;    // up to the file name of its last line
    std::string_view dat_name; // "host.dat"
    std::string_view old_name; // "host.old"
    std::string_view renaming;
    std::string_view cant_rename;
    std::string_view opening_old;
    std::string_view cant_open_old;
    std::string_view opening_new;
    std::string_view cant_create;
    std::string_view converting;
    std::string_view question;
    std::size_t old_size;
    std::size_t new_size;
    std::size_t version_offset; // of the new format, read in an old record
    uint16_t new_version;       // the mark a record of the new format holds there
    void (*convert)(std::span<const uint8_t> old_rec, std::span<uint8_t> new_rec);
};

extern const ConverterKind dmig_host_kind;
extern const ConverterKind dmig_user_kind;

// The console of a run: text out, and one key in (a byte, or -1 at the
// end of the input).
struct ConverterConsole {
    void (*write)(std::string_view text);
    int (*read_key)();
};

// The console of the programs: the local console of the platform.
ConverterConsole converter_local_console();

// A whole run: the arguments after the program name, the data directory.
// Exit code: 0 converted, 1 usage, failure or abort.
int converter_run(const ConverterKind& kind, std::span<const std::string_view> args, const std::string& dir,
                  const ConverterConsole& con);

} // namespace kavo
