// serials.txt: the serials given to users, and the start's reconciliation
// of user.dat with it and with the files that carry serials.
#include "areas/users/user_serial_log.h"

#include "core/files/error.h"
#include "core/files/file_access.h"
#include "core/files/paths.h"
#include "core/text/formatter.h"
#include "core/text/text_util.h"
#include "platform/dir_list.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

namespace kavo {

namespace {

constexpr const char* log_name = "serials.txt";

std::string log_path(std::string_view dir)
{
    return std::string(make_path(dir, log_name));
}

// One line "serial ID": the serial (1..9999) and the ID; false for a line
// that is not one (a line cut by a crash).
bool parse_line(std::string_view line, int limit, int& serial, std::string& id)
{
    std::size_t i = 0;
    serial = 0;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9' && serial < limit)
        serial = serial * 10 + (line[i++] - '0');
    if (i == 0 || serial < 1 || serial >= limit || i >= line.size() || line[i] != ' ')
        return false;
    id = std::string(line.substr(i + 1));
    if (!id.empty() && id.back() == '\r')
        id.pop_back();
    return id.size() < 10 && std::none_of(id.begin(), id.end(), [](char c) {
               return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
           });
}

// The serials serials.txt names, with their IDs (a missing file: none).
std::map<int, std::string> read_log(std::string_view dir, int limit)
{
    std::map<int, std::string> given;
    std::FILE* fp = fopen_read(log_path(dir));
    if (fp == nullptr)
        return given;
    std::string text;
    char buf[4096];
    std::size_t got = 0;
    while ((got = std::fread(buf, 1, sizeof buf, fp)) > 0)
        text.append(buf, got);
    std::fclose(fp);
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t end = text.find('\n', from);
        if (end == std::string::npos)
            break; // a line without its end was cut off in writing
        int serial = 0;
        std::string id;
        if (parse_line(std::string_view(text).substr(from, end - from), limit, serial, id))
            given[serial] = id;
        from = end + 1;
    }
    return given;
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

} // namespace

bool serial_log_note(std::string_view dir, int serial, std::string_view id)
{
    const std::string path = log_path(dir);
    std::FILE* fp = fopen_retry(path, "ab");
    if (fp == nullptr) {
        error_report(ERR_WRITE_OPEN, path);
        return false;
    }
    const bool good = fputs_checked(str_format("%d %s\n", serial, std::string(id)), fp) == 0 &&
                      std::fflush(fp) == 0;
    if (std::fclose(fp) != 0 || !good) {
        error_report(ERR_WRITE, path);
        return false;
    }
    return true;
}

int serial_log_reconcile(std::string_view dir_in, int highest, const SerialCarriers& carriers)
{
    const std::string dir(dir_in);
    const int limit = carriers.limit;
    const std::map<int, std::string> given = read_log(dir, limit);
    int top = std::max(highest, highest_sign(dir));
    if (!given.empty())
        top = std::max(top, given.rbegin()->first);
    if (carriers.mail_highest_serial != nullptr)
        top = std::max(top, carriers.mail_highest_serial());
    top = std::min(top, limit - 1);
    for (int serial = highest + 1; serial <= top; ++serial) {
        const auto it = given.find(serial);
        const bool had_files = set_files_aside(dir, serial, carriers);
        // A serial between that nothing names or carries needs no word.
        if (it == given.end() && !had_files)
            continue;
        repair_notice(str_format("%s: the record of user %d%s is lost; its serial is not given again%s",
                                 std::string(make_path(dir, "user.dat")), serial,
                                 it == given.end() ? std::string() : " (" + it->second + ")",
                                 had_files ? " and its files are set aside" : ""));
    }
    return std::min(top + 1, limit);
}

} // namespace kavo
