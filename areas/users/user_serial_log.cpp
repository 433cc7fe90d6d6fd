// serials.txt: the serials given to users, and the start's reconciliation
// of user.dat with it and with the files that carry serials.
#include "areas/users/user_serial_log.h"

#include "core/files/error.h"
#include "core/files/file_access.h"
#include "core/files/paths.h"
#include "core/text/formatter.h"
#include "platform/dir_list.h"
#include "platform/fd_write.h"
#include "platform/file_io.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace kavo {

namespace {

constexpr const char* log_name = "serials.txt";
constexpr std::string_view pending_mark = " pending";
// Ends a line that a write left without its end, before the next line.
constexpr std::string_view cut_mark = " (cut off)";
// Lines that cannot be read are named one by one up to this many.
constexpr std::size_t bad_lines_named = 10;

// The serials serials.txt named at the last start.
std::set<int> named_at_start;

std::string log_path(std::string_view dir)
{
    return std::string(make_path(dir, log_name));
}

// What serials.txt says of one serial.
struct Named {
    std::string id;
    bool made = false; // a "serial ID" line: the account's record was written
};

struct LogRead {
    std::map<int, Named> named;
    std::vector<int> bad_lines; // numbers (from 1) of the lines that cannot be read
    int cut_line = 0;           // number of a last line without its end, 0 none
    bool found = false;         // the file is there
    bool unreadable = false;    // the file is there but cannot be read
};

// An ID as a line carries it: shorter than its field, no blank or control byte.
bool id_ok(std::string_view id)
{
    return id.size() < 10 && std::none_of(id.begin(), id.end(), [](char c) {
               const auto b = static_cast<unsigned char>(c);
               return b <= 0x20 || b == 0x7F;
           });
}

// The serial a line begins with (followed by a blank, or by the end of a
// line cut off); 0 when it begins with none in range. rest: what follows
// the blank.
int leading_serial(std::string_view line, int limit, bool cut, std::size_t& rest)
{
    std::size_t i = 0;
    int serial = 0;
    while (i < line.size() && i < 5 && line[i] >= '0' && line[i] <= '9')
        serial = serial * 10 + (line[i++] - '0');
    const bool ended = i < line.size() ? line[i] == ' ' : cut;
    if (i == 0 || !ended || serial < 1 || serial >= limit)
        return 0;
    rest = std::min(i + 1, line.size());
    return serial;
}

// One line of the file. A line that cannot be read is noted by its number.
// A line cut off in writing keeps the serial it begins with as one about to
// be given: it was a note made before anything carried the serial (or the
// note of a made account that its earlier note already names).
void read_line(std::string_view line, int number, int limit, bool last_unended, LogRead& log)
{
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    if (line.empty())
        return;
    const bool cut = last_unended || line.ends_with(cut_mark);
    if (last_unended)
        log.cut_line = number;
    else if (cut)
        line.remove_suffix(cut_mark.size());
    std::size_t rest = 0;
    const int serial = leading_serial(line, limit, cut, rest);
    std::string_view id = serial != 0 ? line.substr(rest) : std::string_view();
    const bool pending = cut || id.ends_with(pending_mark);
    if (id.ends_with(pending_mark))
        id.remove_suffix(pending_mark.size());
    const bool whole = serial != 0 && id_ok(id);
    if (!whole && !cut)
        log.bad_lines.push_back(number);
    if (serial == 0)
        return;
    Named& n = log.named[serial];
    if (whole && (!pending || n.id.empty()))
        n.id = std::string(id);
    n.made = n.made || (whole && !pending);
}

LogRead read_log(std::string_view dir, int limit)
{
    LogRead log;
    const std::string path = log_path(dir);
    std::string text;
    log.found = path_exists(path);
    if (!read_whole_file(path, text)) {
        log.unreadable = log.found;
        return log;
    }
    std::size_t from = 0;
    int number = 0;
    while (from < text.size()) {
        std::size_t end = text.find('\n', from);
        const bool unended = end == std::string::npos; // the last line, cut off in writing
        if (unended)
            end = text.size();
        read_line(std::string_view(text).substr(from, end - from), ++number, limit, unended, log);
        from = end + 1;
    }
    return log;
}

void report_bad_lines(std::string_view dir, const LogRead& log)
{
    const std::string path = log_path(dir);
    if (log.unreadable)
        repair_notice(str_format("%s: cannot be read; serials are taken from user.dat and the files alone", path));
    const std::size_t named = std::min(log.bad_lines.size(), bad_lines_named);
    for (std::size_t i = 0; i < named; ++i)
        repair_notice(str_format("%s: line %d cannot be read", path, log.bad_lines[i]));
    if (log.bad_lines.size() > named)
        repair_notice(str_format("%s: %d more lines cannot be read", path,
                                 static_cast<int>(log.bad_lines.size() - named)));
    if (log.cut_line != 0)
        repair_notice(str_format("%s: line %d was cut off in writing", path, log.cut_line));
}

std::string line_of(int serial, std::string_view id, bool pending)
{
    // An ID no line can carry (a damaged record's) is left out.
    return str_format("%d %s%s\n", serial, id_ok(id) ? std::string(id) : std::string(),
                      pending ? std::string(pending_mark) : std::string());
}

// Appends lines to the file, from a line of their own: a line an earlier
// write left without its end is ended first, marked as cut off. False when
// they could not be written (reported).
bool append_lines(std::string_view dir, std::string_view lines)
{
    const std::string path = log_path(dir);
    FileHandle fd(open_retry(path, O_RDWR | O_APPEND | O_CREAT));
    if (!fd.ok()) {
        error_report(ERR_WRITE_OPEN, path);
        return false;
    }
    const int64_t size = fd_file_size(fd.get());
    char last = '\n';
    if (size < 0 || (size > 0 && !fd_read_at(fd.get(), &last, 1, size - 1))) {
        error_report(ERR_READ, path);
        return false;
    }
    std::string out = last == '\n' ? std::string() : std::string(cut_mark) + "\n";
    out += lines;
    if (!fd_write_all(fd.get(), out)) {
        error_report(ERR_WRITE, path);
        return false;
    }
    return true;
}

std::string sign_path(std::string_view dir, int serial)
{
    return std::string(make_path(dir, str_format("sign%04d.txt", serial)));
}

// The highest serial a signature file carries; 0 none.
int highest_sign(std::string_view dir)
{
    int low = -1, high = -1;
    file_number_range(std::string(make_path(dir, "sign????.txt")), low, high);
    return std::max(high, 0);
}

// The files carrying serial set aside; true when there was any.
bool set_files_aside(std::string_view dir, int serial, const SerialCarriers& carriers)
{
    const std::string sign = sign_path(dir, serial);
    bool any = false;
    if (path_exists(sign)) {
        any = true;
        const std::string to = set_aside(sign);
        repair_notice(to.empty() ? str_format("%s: cannot be set aside", sign)
                                 : str_format("%s: set aside as %s", sign, to));
    }
    if (carriers.mail_set_aside != nullptr && carriers.mail_set_aside(serial))
        any = true;
    return any;
}

// Notes every serial user.dat carries that the log lacks (or names only as
// about to be given) as given; the cut record's too when the log does not
// know it (an account made before the log was kept). Said when the log was
// there: a new one is only begun.
void note_held(std::string_view dir, const UserFileSerials& held, int cut, LogRead& log)
{
    std::string missing;
    int count = 0;
    auto note = [&](int serial, const std::string& id) {
        missing += line_of(serial, id, false);
        log.named[serial] = {id, true};
        ++count;
    };
    for (const auto& [serial, id] : held.records)
        if (!log.named[serial].made)
            note(serial, id);
    if (cut != 0 && !log.named.contains(cut))
        note(cut, held.cut_id);
    if (missing.empty() || !append_lines(dir, missing) || !log.found)
        return;
    repair_notice(str_format("%s: noted %d %s that user.dat carries", log_path(dir), count,
                             count == 1 ? "serial" : "serials"));
}

} // namespace

bool serial_log_note(std::string_view dir, int serial, std::string_view id)
{
    return append_lines(dir, line_of(serial, id, true));
}

bool serial_log_made(std::string_view dir, int serial, std::string_view id)
{
    return append_lines(dir, line_of(serial, id, false));
}

int serial_log_reconcile(std::string_view dir_in, const UserFileSerials& held, const SerialCarriers& carriers)
{
    const std::string dir(dir_in);
    const int limit = carriers.limit;
    LogRead log = read_log(dir, limit);
    report_bad_lines(dir, log);
    const int highest = held.records.empty() ? 0 : held.records.rbegin()->first;
    const bool cut_lost = held.cut_serial >= 1 && held.cut_serial < limit && !held.records.contains(held.cut_serial);
    const int cut = cut_lost ? held.cut_serial : 0;
    note_held(dir, held, cut, log);

    int files_top = highest_sign(dir);
    if (carriers.mail_highest_serial != nullptr)
        files_top = std::max(files_top, carriers.mail_highest_serial());
    files_top = std::min(files_top, limit - 1);
    // Serials past every record: those the log names, those files carry.
    std::set<int> past;
    for (int serial = highest + 1; serial <= files_top; ++serial)
        past.insert(serial);
    for (const auto& [serial, n] : log.named)
        if (serial > highest)
            past.insert(serial);
    if (cut != 0)
        past.insert(cut);
    for (const int serial : past) {
        const auto it = log.named.find(serial);
        const bool had_files = set_files_aside(dir, serial, carriers);
        // Never given, or given to an account never made: nothing is lost.
        const bool made = it != log.named.end() && it->second.made;
        if (!made && !had_files)
            continue;
        const std::string id = it != log.named.end() && !it->second.id.empty() ? " (" + it->second.id + ")" : "";
        repair_notice(str_format("%s: the record of user %d%s is lost; its serial is not given again%s",
                                 std::string(make_path(dir, "user.dat")), serial, id,
                                 had_files ? " and its files are set aside" : ""));
    }

    named_at_start.clear();
    for (const auto& entry : log.named)
        named_at_start.insert(entry.first);
    const int base = std::max({highest, files_top, cut}) + 1;
    return std::min(serial_log_free_from(base), limit);
}

int serial_log_free_from(int from)
{
    while (named_at_start.contains(from))
        ++from;
    return from;
}

} // namespace kavo
