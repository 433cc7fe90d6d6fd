// The unique IDs of stored POP mail: the file's codec and its accessor.
#include "network/internet/pop_ids.h"

#include "core/files/error.h"
#include "core/files/file_access.h"
#include "core/files/locks.h"
#include "core/text/crc32.h"
#include "core/text/formatter.h"
#include "core/text/text_util.h"
#include "network/internet/pop_log.h"
#include "platform/dir_list.h"

namespace kavo {

namespace {

// Keeps one user's POP IDs in a text file with a copy in memory. The encode and decode functions
// turn the list into lines and back, and PopIds::read drops the IDs when the file names another
// account. PopIds::state answers from the copy alone, so load has to come first. Changes from set
// and keep_only pass through update, which alters a freshly read list, replaces the file and then
// takes that list as the new copy.
constexpr std::string_view head = "uidl ";

// An ID as servers give them: 1-70 printable characters, no blank.
bool id_ok(std::string_view id)
{
    if (id.empty() || id.size() > 70)
        return false;
    // Bytes above 0x7F fail whether char is signed (negative, so below 0x21) or unsigned (above
    // 0x7E). Refusing blanks and line ends keeps each ID within its one line of the file.
    for (char c : id)
        if (c < 0x21 || c > 0x7E)
            return false;
    return true;
}

} // namespace

std::string pop_ids_encode(const PopIdList& list)
{
    std::string out = std::string(head) + list.account + "\n";
    for (const auto& [id, state] : list.ids)
        if (state != PopIdState::none)
            out += (state == PopIdState::stored ? "S " : "P ") + id + "\n";
    return out;
}

PopIdList pop_ids_decode(std::string_view text, int& damaged)
{
    PopIdList out;
    damaged = 0;
    bool first = true;
    while (!text.empty()) {
        std::string_view line = take_line(text);
        if (first) {
            first = false;
            if (line.substr(0, head.size()) == head) {
                out.account = std::string(line.substr(head.size()));
                continue;
            }
            // There is no continue here, so the line is still tried as an entry: a first line "S
            // abc" counts as one damage and is kept, while "junk" counts twice and is dropped.
            ++damaged; // no first line: the entries still count
        }
        // The size test comes first because it guards the two index reads; the shortest entry is
        // "S a". When an ID occurs twice, the later line wins.
        if (line.size() < 3 || (line[0] != 'S' && line[0] != 'P') || line[1] != ' ' || !id_ok(line.substr(2))) {
            ++damaged;
            continue;
        }
        out.ids[std::string(line.substr(2))] = line[0] == 'S' ? PopIdState::stored : PopIdState::pending;
    }
    return out;
}

std::string pop_message_fingerprint(std::string_view message)
{
    // The checksum's eight hex digits are followed by the length, so a text of 1234 bytes ends in
    // ".1234". The result has no blank and passes id_ok.
    return str_format("#%08x.%zu", crc32_update(0, message), message.size());
}

PopIds::PopIds(int serial, std::string account)
    : path_(pop_path(str_format("uidl%04d.dat", serial))), account_(std::move(account))
{
}

bool PopIds::read(PopIdList& out) const
{
    out = PopIdList{};
    if (!path_exists(path_))
        return true;
    std::string text;
    if (!read_whole_file(path_, text)) {
        error_notice(ERR_READ_OPEN, path_);
        return false;
    }
    int damaged = 0;
    out = pop_ids_decode(text, damaged);
    if (damaged > 0)
        repair_notice(str_format("%s: damaged lines left out (%d)", path_, damaged));
    if (!out.account.empty() && out.account != account_) {
        if (!out.ids.empty())
            pop_log(str_format(" %s: IDs of '%s' dropped (now '%s')", path_, out.account, account_));
        out.ids.clear();
    }
    out.account = account_;
    return true;
}

bool PopIds::load()
{
    PopIdList list;
    if (!read(list))
        return false;
    ids_ = std::move(list.ids);
    return true;
}

PopIdState PopIds::state(const std::string& id) const
{
    const auto it = ids_.find(id);
    return it == ids_.end() ? PopIdState::none : it->second;
}

template <typename Change>
bool PopIds::update(Change change)
{
    // Read again under the data lock: another line of the same user may
    // have written meanwhile.
    MemLock hold = lock_mem();
    PopIdList list;
    if (!read(list))
        return false;
    change(list.ids);
    // ids_ is replaced only after the file was written, so a failed write leaves the copy in
    // memory as it was.
    if (!replace_whole_file(path_, pop_ids_encode(list))) {
        error_notice(ERR_WRITE, path_);
        return false;
    }
    ids_ = std::move(list.ids);
    return true;
}

bool PopIds::set(const std::string& id, PopIdState state)
{
    if (!id_ok(id))
        return false;
    return update([&](std::map<std::string, PopIdState>& ids) {
        if (state == PopIdState::none)
            ids.erase(id);
        else
            ids[id] = state;
    });
}

bool PopIds::keep_only(const std::set<std::string>& keep)
{
    // When nothing is to be forgotten, the lock and the rewrite are saved. With ids_ holding a and
    // b and keep holding b, gone becomes true and a is erased.
    bool gone = false;
    for (const auto& [id, state] : ids_)
        gone = gone || !keep.contains(id);
    if (!gone)
        return true;
    return update([&](std::map<std::string, PopIdState>& ids) {
        std::erase_if(ids, [&](const auto& entry) { return !keep.contains(entry.first); });
    });
}

} // namespace kavo
