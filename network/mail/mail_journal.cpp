// The delivery journal: logging, the shared flush, checkpoints and the
// putting back of logged deliveries at the start.
//
// The file starts with a 16-byte head (magic "KMJH", the epoch, 0, CRC-32
// of the first 12 bytes), written and flushed each time the journal is
// emptied, with the epoch one higher. Then the records: a 28-byte head
// (magic "KMJ1", kind, serial, slot, payload length, epoch, CRC-32 of the
// first 24 bytes and the payload), then the payload: for a delivery the
// 128-byte record as written and the text; nothing for a mark. All numbers
// are little-endian. A record cut short, overwritten or of another epoch
// (old bytes a crash left in the file) ends the journal there.
#include "network/mail/mail_journal.h"

#include "core/base/time_format.h"
#include "core/files/error.h"
#include "core/files/file_access.h"
#include "core/text/crc32.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "network/mail/mail_files.h"
#include "network/mail/mailbox.h"
#include "platform/file_io.h"
#include "platform/file_share.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace kavo {

namespace {

constexpr uint32_t file_magic = 0x484A4D4B;  // "KMJH"
constexpr uint32_t entry_magic = 0x314A4D4B; // "KMJ1"
enum EntryKind : uint32_t { kind_delivery = 1, kind_made_box = 2, kind_forget = 3 };
constexpr std::size_t file_head_size = 16;
constexpr std::size_t head_size = 28;
constexpr std::size_t crc_at = 24;
// Past this length the next commit runs a checkpoint (rare: some ten
// thousand mails).
constexpr int64_t journal_limit = 4 << 20;

struct Journal {
    std::mutex m;
    std::condition_variable cv;
    std::string path;
    FileHandle fd;
    int64_t base = 0;      // the position of the file's first byte since the start
    int64_t written = 0;   // the position up to which records are in the file
    std::string pending;   // records logged after it, written by the next flush
    int64_t durable = 0;   // on disk up to here
    int64_t failed_to = -1; // a flush failed for what was logged up to here
    uint32_t epoch = 0;
    bool flushing = false;
    std::set<int> touched; // boxes with deliveries logged since the last checkpoint
    bool made = false;     // a box was made since the last checkpoint
};

Journal& journal()
{
    static Journal j;
    return j;
}

void put32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFFu));
}

uint32_t get32(std::string_view b, std::size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<uint8_t>(b[at + static_cast<std::size_t>(i)]);
    return v;
}

std::string encode(EntryKind kind, int serial, int slot, uint32_t epoch, std::string_view payload)
{
    std::string e;
    e.reserve(head_size + payload.size());
    put32(e, entry_magic);
    put32(e, kind);
    put32(e, static_cast<uint32_t>(serial));
    put32(e, static_cast<uint32_t>(slot));
    put32(e, static_cast<uint32_t>(payload.size()));
    put32(e, epoch);
    put32(e, crc32_update(crc32_update(0, e), payload));
    e.append(payload);
    return e;
}

std::string file_head(uint32_t epoch)
{
    std::string h;
    put32(h, file_magic);
    put32(h, epoch);
    put32(h, 0);
    put32(h, crc32_update(0, h));
    return h;
}

// The epoch in the file's head; false when it has none that is whole.
bool read_epoch(std::string_view j, uint32_t& epoch)
{
    if (j.size() < file_head_size || get32(j, 0) != file_magic ||
        crc32_update(0, j.substr(0, file_head_size - 4)) != get32(j, file_head_size - 4))
        return false;
    epoch = get32(j, 4);
    return true;
}

struct Entry {
    uint32_t kind = 0;
    int serial = 0;
    int slot = 0;
    std::string_view payload;
};

// The whole records of the epoch after the file's head; `rest` is what
// follows them (a record cut short or overwritten by a crash).
std::vector<Entry> parse(std::string_view j, uint32_t epoch, std::size_t& rest)
{
    std::vector<Entry> out;
    std::size_t at = file_head_size;
    while (j.size() - at >= head_size) {
        const std::string_view head = j.substr(at, head_size);
        Entry e{get32(head, 4), static_cast<int32_t>(get32(head, 8)), static_cast<int32_t>(get32(head, 12)), {}};
        const uint32_t len = get32(head, 16);
        const bool delivery = e.kind == kind_delivery || e.kind == kind_made_box;
        if (get32(head, 0) != entry_magic || (!delivery && e.kind != kind_forget) || e.serial < 1 ||
            e.slot < 0 || e.slot >= index_slots || len > j.size() - at - head_size ||
            (delivery && len < index_record_size) || get32(head, 20) != epoch)
            break;
        e.payload = j.substr(at + head_size, len);
        if (crc32_update(crc32_update(0, head.substr(0, crc_at)), e.payload) != get32(head, crc_at))
            break;
        out.push_back(e);
        at += head_size + len;
    }
    rest = j.size() - at;
    return out;
}

// The position after the last record logged.
int64_t end_of(const Journal& j)
{
    return j.written + static_cast<int64_t>(j.pending.size());
}

// Writes the records logged so far at the end of the file and flushes it
// (with j.m held by hold, let go meanwhile). False on a failure (reported;
// those records count as never written).
bool write_pending(Journal& j, std::unique_lock<std::mutex>& hold)
{
    std::string batch;
    batch.swap(j.pending);
    const int64_t at = j.written - j.base;
    const int fd = j.fd.get();
    hold.unlock();
    const bool good = fd_write_at(fd, batch.data(), batch.size(), at) && fd_datasync(fd);
    if (!good) { // the next flush writes here again: no part of these may outlast it
        [[maybe_unused]] const bool cut = fd_truncate(fd, at);
    }
    hold.lock();
    if (good)
        j.written += static_cast<int64_t>(batch.size());
    else
        error_report(ERR_WRITE, j.path);
    return good;
}

// Whether the box's record in a slot is the delivery's (it reached the box;
// flags changed since do not count).
bool same_delivery(const INDEX& there, const INDEX& logged)
{
    return there.text_offset == logged.text_offset && there.text_length == logged.text_length &&
           there.time == logged.time && there.author == logged.author &&
           field_view(there.title) == field_view(logged.title);
}

// A box the journal made, missing or cut short: made again, empty.
bool remake_box(int serial, const std::string& path)
{
    FileHandle fd(open_read(path));
    if (fd.ok() && fd_file_size(fd.get()) >= index_table_end)
        return true;
    fd.reset();
    mail_remove_file(path);
    return mail_initbox(serial) == 0;
}

// Writes again what one logged delivery put into its box. The record goes
// in only where its slot is still empty: a record there already keeps its
// flags (deleted or not), and one of another mail is left alone.
void put_back(const Entry& e, std::set<int>& touched)
{
    const std::string path = mail_idxpath(e.serial);
    const INDEX rec = index_decode(std::span<const uint8_t, index_record_size>(
        reinterpret_cast<const uint8_t*>(e.payload.data()), index_record_size));
    const std::string_view text = e.payload.substr(index_record_size);
    if (rec.text_length != static_cast<int32_t>(text.size()) || rec.text_offset < index_table_end) {
        error_notice(ERR_FILE_DATA, journal().path + " delivery with a text outside its box");
        return;
    }
    if ((e.kind == kind_made_box || !mail_file_exists(path)) && !remake_box(e.serial, path))
        return; // reported
    FileHandle fd(open_retry(path, O_RDWR));
    IndexBytes b{};
    if (!fd.ok() || !fd_read_at(fd.get(), b.data(), b.size(), int64_t{e.slot} * int64_t{index_record_size})) {
        error_report(ERR_WRITE_OPEN, path);
        return;
    }
    const INDEX there = index_decode(b);
    const bool empty = index_slot_unused(there);
    if (!empty && !same_delivery(there, rec)) {
        error_notice(ERR_FILE_DATA, str_format("%s mail %d is another mail than the journal's", path, e.slot + 1));
        return;
    }
    const IndexBytes out = index_encode(rec);
    if (!fd_write_at(fd.get(), text.data(), text.size(), rec.text_offset) ||
        (empty && !fd_write_at(fd.get(), out.data(), out.size(), int64_t{e.slot} * int64_t{index_record_size}))) {
        error_report(ERR_WRITE, path);
        return;
    }
    touched.insert(e.serial);
}

// Writes again every delivery of the journal that no later mark of its box
// puts aside, in the order they were logged.
void replay(std::string_view bytes, uint32_t epoch, std::set<int>& touched)
{
    std::size_t rest = 0;
    const std::vector<Entry> entries = parse(bytes, epoch, rest);
    if (rest != 0)
        error_notice(ERR_FILE_DATA, str_format("%s %ld bytes after its last whole record ignored",
                                               journal().path, static_cast<long>(rest)));
    std::map<int, std::size_t> last_mark;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].kind == kind_forget)
            last_mark[entries[i].serial] = i;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto mark = last_mark.find(entries[i].serial);
        if (entries[i].kind != kind_forget && (mark == last_mark.end() || mark->second < i))
            put_back(entries[i], touched);
    }
}

// With j.m held and no flush running: the boxes of the deliveries logged so
// far on disk, then the journal emptied.
bool checkpoint_held(Journal& j)
{
    for (const int serial : j.touched) {
        const std::string box = mail_idxpath(serial);
        if (!mail_file_exists(box))
            continue; // removed after its mark
        FileHandle fd(open_read(box));
        if (!fd.ok() || !fd_datasync(fd.get())) {
            error_report(ERR_WRITE, box);
            return false;
        }
    }
    if ((j.made || !j.touched.empty()) && !dir_sync(std::string(field_view(mail_area().directory)))) {
        error_report(ERR_WRITE, std::string(field_view(mail_area().directory)));
        return false;
    }
    const std::string head = file_head(j.epoch + 1);
    if (!fd_truncate(j.fd.get(), 0) || !fd_write_at(j.fd.get(), head.data(), head.size(), 0) ||
        !fd_datasync(j.fd.get())) {
        error_report(ERR_WRITE, j.path);
        return false;
    }
    ++j.epoch;
    // What was logged and not yet written is on disk in the boxes now.
    j.written += static_cast<int64_t>(j.pending.size());
    j.pending.clear();
    j.base = j.written - static_cast<int64_t>(file_head_size);
    j.durable = j.written;
    j.touched.clear();
    j.made = false;
    j.cv.notify_all();
    return true;
}

// Opens the journal of the mailbox directory, writing back what it holds
// first. With j.m held.
void open_held(Journal& j)
{
    j.path = mail_path("mail.jnl");
    j.fd.reset(); // one writer at a time
    j.fd.reset(open_retry(j.path, O_RDWR | O_CREAT));
    j.base = j.written = j.durable = 0;
    j.pending.clear();
    j.failed_to = -1;
    j.touched.clear();
    j.made = false;
    if (!j.fd.ok()) {
        error_report(ERR_CREATE_OPEN, j.path);
        return;
    }
    std::string bytes;
    if (!mail_read_file(j.path, bytes)) {
        error_report(ERR_READ, j.path);
        j.fd.reset();
        return;
    }
    if (read_epoch(bytes, j.epoch)) {
        replay(bytes, j.epoch, j.touched);
    } else {
        if (!bytes.empty())
            error_notice(ERR_FILE_DATA, j.path + " has no head: nothing in it was put back");
        j.epoch = now(); // any start will do where no old record can claim it
    }
    j.written = j.base = static_cast<int64_t>(bytes.size());
    if (!checkpoint_held(j))
        j.fd.reset(); // reported; the journal stays for the next start
}

// Waits until the journal is on disk up to ticket (j.m held by hold).
bool wait_durable(Journal& j, std::unique_lock<std::mutex>& hold, int64_t ticket)
{
    while (j.durable < ticket) {
        if (ticket <= j.failed_to)
            return false;
        if (j.flushing) {
            j.cv.wait(hold);
            continue;
        }
        j.flushing = true;
        const int64_t target = end_of(j);
        const bool good = write_pending(j, hold);
        j.flushing = false;
        if (good)
            j.durable = std::max(j.durable, target);
        else
            j.failed_to = std::max(j.failed_to, target);
        j.cv.notify_all();
    }
    return true;
}

} // namespace

void mail_journal_start()
{
    Journal& j = journal();
    std::unique_lock<std::mutex> hold(j.m);
    j.cv.wait(hold, [&j] { return !j.flushing; });
    open_held(j);
}

int64_t mail_journal_log(const LoggedDelivery& d)
{
    std::string payload(index_record_size, '\0');
    index_encode(*d.rec, std::span<uint8_t, index_record_size>(reinterpret_cast<uint8_t*>(payload.data()),
                                                               index_record_size));
    payload.append(d.text);
    Journal& j = journal();
    std::lock_guard<std::mutex> hold(j.m);
    if (!j.fd.ok())
        open_held(j);
    if (!j.fd.ok())
        return -1;
    j.pending += encode(d.made_box ? kind_made_box : kind_delivery, d.serial, d.slot, j.epoch, payload);
    j.touched.insert(d.serial);
    j.made = j.made || d.made_box;
    return end_of(j);
}

bool mail_journal_commit(int64_t ticket)
{
    Journal& j = journal();
    std::unique_lock<std::mutex> hold(j.m);
    if (!wait_durable(j, hold, ticket))
        return false;
    if (end_of(j) - j.base > journal_limit && !j.flushing)
        checkpoint_held(j); // a failure is reported; the deliveries are on disk either way
    return true;
}

bool mail_journal_forget(int serial)
{
    Journal& j = journal();
    std::unique_lock<std::mutex> hold(j.m);
    if (!j.touched.contains(serial))
        return true; // nothing of the box is in the journal
    const std::string box = mail_idxpath(serial);
    if (mail_file_exists(box)) {
        FileHandle fd(open_read(box));
        if (!fd.ok() || !fd_datasync(fd.get())) {
            error_report(ERR_WRITE, box);
            return false;
        }
    }
    j.pending += encode(kind_forget, serial, 0, j.epoch, {});
    if (!wait_durable(j, hold, end_of(j)))
        return false;
    j.touched.erase(serial);
    return true;
}

bool mail_journal_checkpoint()
{
    Journal& j = journal();
    std::unique_lock<std::mutex> hold(j.m);
    j.cv.wait(hold, [&j] { return !j.flushing; });
    return !j.fd.ok() || end_of(j) - j.base == static_cast<int64_t>(file_head_size) || checkpoint_held(j);
}

} // namespace kavo
