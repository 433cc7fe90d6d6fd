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
//
// A delivery that cannot be put back (its box cannot be opened, or is full
// and its slot taken) stays in the journal while every other box takes mail:
// each checkpoint then writes the file again whole (a temporary file renamed
// over it) with the kept records after the head, under the new epoch, until
// an open puts them back.
#include "network/mail/mail_journal.h"

#include "core/base/time_format.h"
#include "core/files/error.h"
#include "core/files/file_access.h"
#include "core/files/locks.h"
#include "core/text/crc32.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "network/mail/mail_files.h"
#include "network/mail/mail_lock.h"
#include "network/mail/mailbox.h"
#include "platform/file_io.h"
#include "platform/file_share.h"

#include <algorithm>
#include <array>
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

// A delivery that could not be put back into its box, kept for the next
// open to try again.
struct Kept {
    uint32_t kind = 0;
    int slot = 0;
    std::string payload;
};
using KeptByBox = std::map<int, std::vector<Kept>>;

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
    KeptByBox kept;        // deliveries no box took yet: written again by every checkpoint
    int64_t emptied_size = file_head_size; // the file after the last checkpoint: its head and the kept records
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

// A box's kept deliveries as records of the epoch.
std::string encode_kept(int serial, const std::vector<Kept>& recs, uint32_t epoch)
{
    std::string out;
    for (const Kept& k : recs)
        out += encode(static_cast<EntryKind>(k.kind), serial, k.slot, epoch, k.payload);
    return out;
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

// Where a logged delivery is written back: at the offset and in the slot it
// was logged with (the start: nothing else writes then), or with its text
// at the end of the box (a box made again while the host runs, where a
// delivery may be placing a text meanwhile).
enum class PutBack { in_place, at_end };

// An open box and its record table, for putting back.
struct OpenBox {
    std::string path;
    FileHandle fd;
    std::array<INDEX, index_slots> recs{};

    // False when the box cannot be opened or holds no whole record table
    // (reported).
    bool open(int serial)
    {
        path = mail_idxpath(serial);
        if (!mail_file_exists(path) && mail_initbox(serial) != 0)
            return false; // reported
        fd.reset(open_retry(path, O_RDWR));
        std::array<uint8_t, static_cast<std::size_t>(index_table_end)> table{};
        if (!fd.ok() || !fd_read_at(fd.get(), table.data(), table.size(), 0)) {
            error_report(ERR_WRITE_OPEN, path);
            return false;
        }
        for (std::size_t k = 0; k < recs.size(); ++k)
            recs[k] = index_decode(std::span<const uint8_t, index_record_size>(table.data() + k * index_record_size,
                                                                             index_record_size));
        return true;
    }

    // Whether bytes [off, off + len) hold no text a record names.
    bool free_room(int64_t off, int64_t len) const
    {
        return std::none_of(recs.begin(), recs.end(), [&](const INDEX& r) {
            return !index_slot_unused(r) && r.text_length > 0 && r.text_offset < off + len &&
                   off < int64_t{r.text_offset} + r.text_length;
        });
    }

    // Whether some record names this mail with this text (wherever it lies).
    bool holds(const INDEX& rec, std::string_view text) const
    {
        std::string there(text.size(), '\0');
        for (const INDEX& r : recs)
            if (!index_slot_unused(r) && r.time == rec.time && r.author == rec.author &&
                r.text_length == static_cast<int32_t>(text.size()) &&
                field_view(r.title) == field_view(rec.title) &&
                fd_read_at(fd.get(), there.data(), there.size(), r.text_offset) && there == text)
                return true;
        return false;
    }

    bool write(int slot, INDEX rec, std::string_view text)
    {
        rec.number = slot + 1;
        rec.mail_no() = static_cast<int16_t>(slot + 1);
        const IndexBytes out = index_encode(rec);
        if (fd_write_at(fd.get(), text.data(), text.size(), rec.text_offset) &&
            fd_write_at(fd.get(), out.data(), out.size(), int64_t{slot} * int64_t{index_record_size})) {
            recs[static_cast<std::size_t>(slot)] = rec;
            return true;
        }
        error_report(ERR_WRITE, path);
        return false;
    }
};

// Writes again what one logged delivery put into its box: in place, its
// text at its offset and its record in its slot (a record there already
// keeps its flags, deleted or not). Where the slot holds another mail or
// the text's bytes belong to another, or at_end is asked, the mail takes
// its slot or the first free one with its text at the end of the box,
// unless the box holds it already. False when it could not be put back
// (reported).
bool put_back(const Entry& e, PutBack how, std::set<int>& touched)
{
    INDEX rec = index_decode(std::span<const uint8_t, index_record_size>(
        reinterpret_cast<const uint8_t*>(e.payload.data()), index_record_size));
    const std::string_view text = e.payload.substr(index_record_size);
    OpenBox box;
    if (!box.open(e.serial))
        return false;
    const INDEX there = box.recs[static_cast<std::size_t>(e.slot)];
    const bool in_place = how == PutBack::in_place && rec.text_length == static_cast<int32_t>(text.size()) &&
                          rec.text_offset >= index_table_end;
    if (in_place && !index_slot_unused(there) && same_delivery(there, rec)) {
        touched.insert(e.serial);
        return box.write(e.slot, there, text); // the record stays as it is, the text is written again
    }
    if (box.holds(rec, text))
        return true; // put back before, elsewhere
    if (in_place && index_slot_unused(there) && box.free_room(rec.text_offset, rec.text_length)) {
        touched.insert(e.serial);
        return box.write(e.slot, rec, text);
    }
    int slot = e.slot;
    if (!index_slot_unused(box.recs[static_cast<std::size_t>(slot)])) {
        const auto free = std::find_if(box.recs.begin(), box.recs.end(), index_slot_unused);
        if (free == box.recs.end()) {
            error_report(ERR_FILE_DATA, str_format("%s full: mail %d of the journal cannot be put back", box.path,
                                                   e.slot + 1));
            return false;
        }
        slot = static_cast<int>(free - box.recs.begin());
    }
    rec.text_offset = static_cast<int32_t>(std::max<int64_t>(fd_file_size(box.fd.get()), index_table_end));
    rec.text_length = static_cast<int32_t>(text.size());
    touched.insert(e.serial);
    if (!box.write(slot, rec, text))
        return false;
    if (how == PutBack::in_place)
        error_notice(ERR_FILE_DATA, str_format("%s mail %d of the journal put back as mail %d, its text at the end "
                                               "of the box (its place in the box could not take it)",
                                               box.path, e.slot + 1, slot + 1));
    return true;
}

// The deliveries of the journal that no later mark of their box puts aside,
// by box, in the order they were logged.
std::map<int, std::vector<Entry>> owed(std::string_view bytes, uint32_t epoch)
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
    std::map<int, std::vector<Entry>> out;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto mark = last_mark.find(entries[i].serial);
        if (entries[i].kind != kind_forget && (mark == last_mark.end() || mark->second < i))
            out[entries[i].serial].push_back(entries[i]);
    }
    return out;
}

// Puts back the deliveries a box is owed. Those that could not be put back
// (reported), in the order they were logged.
std::vector<Kept> put_back_all(const std::vector<Entry>& entries, PutBack how, std::set<int>& touched)
{
    std::vector<Kept> left;
    for (const Entry& e : entries)
        if (!put_back(e, how, touched))
            left.push_back({e.kind, e.slot, std::string(e.payload)});
    return left;
}

// What a box still lacks after its deliveries were put back becomes its
// kept records (with a notice), or it has none.
void keep_left(Journal& j, int serial, std::vector<Kept> left)
{
    if (left.empty()) {
        j.kept.erase(serial);
        return;
    }
    error_notice(ERR_NOTICE, str_format("%s %d deliveries of the journal could not be put back: kept in %s",
                                        mail_idxpath(serial), static_cast<int>(left.size()), j.path));
    j.kept[serial] = std::move(left);
}

// Writes again every delivery of the journal that no later mark of its box
// puts aside. A box too short to hold its record table goes aside first
// (with a notice; its counters start again) and a new box takes them.
// Those that could not be put back become the kept records.
void replay(Journal& j, std::string_view bytes, PutBack how)
{
    for (const auto& [serial, entries] : owed(bytes, j.epoch)) {
        mail_set_aside_if_cut(serial);
        std::vector<Kept> left;
        {
            BoxLock box = lock_box(serial); // no text goes onto its end meanwhile
            left = put_back_all(entries, how, j.touched);
        }
        keep_left(j, serial, std::move(left));
        mail_reconcile(serial); // the counters follow the box
    }
}

// Empties the journal where it lies: its head alone. False on a failure
// (reported).
bool empty_in_place(Journal& j, std::string_view head)
{
    if (!fd_truncate(j.fd.get(), 0) || !fd_write_at(j.fd.get(), head.data(), head.size(), 0) ||
        !fd_datasync(j.fd.get())) {
        error_report(ERR_WRITE, j.path);
        return false;
    }
    return true;
}

// Replaces the journal whole with fresh (a temporary file renamed over it,
// so a kill leaves the old file or the new one) and opens the new one.
// False on a failure (reported): the journal is closed then, as the rename
// may or may not have happened, and the next delivery opens it again.
bool rewrite(Journal& j, std::string_view fresh)
{
    if (mail_write_file(j.path, fresh)) {
        j.fd.reset(open_retry(j.path, O_RDWR));
        if (j.fd.ok())
            return true;
    }
    error_report(ERR_WRITE, j.path);
    j.fd.reset();
    return false;
}

// With j.m held and no flush running: the boxes of the deliveries logged so
// far on disk, then the journal emptied, but for the kept records.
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
    std::string fresh = file_head(j.epoch + 1);
    for (const auto& [serial, recs] : j.kept)
        fresh += encode_kept(serial, recs, j.epoch + 1);
    if (!(j.kept.empty() ? empty_in_place(j, fresh) : rewrite(j, fresh)))
        return false;
    ++j.epoch;
    // What was logged and not yet written is on disk in the boxes now.
    j.written += static_cast<int64_t>(j.pending.size());
    j.pending.clear();
    j.emptied_size = static_cast<int64_t>(fresh.size());
    j.base = j.written - j.emptied_size;
    j.durable = j.written;
    j.touched.clear();
    j.made = false;
    j.cv.notify_all();
    return true;
}

// Opens the journal of the mailbox directory, writing back what it holds
// first (how: in place at the start, at the ends of the boxes once lines
// deliver). With the data lock and j.m held.
void open_held(Journal& j, PutBack how)
{
    j.path = mail_path("mail.jnl");
    j.fd.reset(); // one writer at a time
    j.fd.reset(open_retry(j.path, O_RDWR | O_CREAT));
    j.base = j.written = j.durable = 0;
    j.pending.clear();
    j.failed_to = -1;
    j.touched.clear();
    j.made = false;
    j.kept.clear(); // the file holds them: putting back finds them again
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
        replay(j, bytes, how);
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
    MemLock data = lock_mem(); // putting back sets boxes aside and counters: the data lock comes first
    Journal& j = journal();
    std::unique_lock<std::mutex> hold(j.m);
    j.cv.wait(hold, [&j] { return !j.flushing; });
    open_held(j, PutBack::in_place);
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
        open_held(j, PutBack::at_end);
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
    if (end_of(j) - j.base - j.emptied_size > journal_limit && !j.flushing)
        checkpoint_held(j); // a failure is reported; the deliveries are on disk either way
    return true;
}

bool mail_journal_forget(int serial, OwedMail owed)
{
    Journal& j = journal();
    std::unique_lock<std::mutex> hold(j.m);
    const auto kept = j.kept.find(serial);
    const bool drop = owed == OwedMail::drop && kept != j.kept.end();
    if (!j.touched.contains(serial) && !drop)
        return true; // nothing of the box is in the journal, or only what it still owes
    const std::string box = mail_idxpath(serial);
    if (j.touched.contains(serial) && mail_file_exists(box)) {
        FileHandle fd(open_read(box));
        if (!fd.ok() || !fd_datasync(fd.get())) {
            error_report(ERR_WRITE, box);
            return false;
        }
    }
    j.pending += encode(kind_forget, serial, 0, j.epoch, {});
    if (kept != j.kept.end() && !drop) // never in the box: still owed after the mark
        j.pending += encode_kept(serial, kept->second, j.epoch);
    if (!wait_durable(j, hold, end_of(j)))
        return false;
    j.touched.erase(serial);
    if (drop)
        j.kept.erase(serial);
    return true;
}

bool mail_journal_set_aside_cut(int serial)
{
    MemLock data = lock_mem();
    if (!mail_set_aside_if_cut(serial))
        return false;
    Journal& j = journal();
    std::unique_lock<std::mutex> hold(j.m);
    j.cv.wait(hold, [&j] { return !j.flushing; });
    std::string bytes;
    if (!j.fd.ok())
        return true; // the journal is put back when it opens again
    if (!mail_read_file(j.path, bytes)) {
        error_report(ERR_READ, j.path);
        return true;
    }
    bytes.resize(static_cast<std::size_t>(std::min<int64_t>(static_cast<int64_t>(bytes.size()), j.written - j.base)));
    bytes += j.pending;
    const auto entries = owed(bytes, j.epoch);
    if (const auto it = entries.find(serial); it != entries.end()) {
        std::vector<Kept> left;
        {
            BoxLock box = lock_box(serial); // the texts go onto the end of the new box
            left = put_back_all(it->second, PutBack::at_end, j.touched);
        }
        keep_left(j, serial, std::move(left));
        mail_reconcile(serial);
    }
    return true;
}

bool mail_journal_checkpoint()
{
    Journal& j = journal();
    std::unique_lock<std::mutex> hold(j.m);
    j.cv.wait(hold, [&j] { return !j.flushing; });
    return !j.fd.ok() || end_of(j) - j.base == j.emptied_size || checkpoint_held(j);
}

} // namespace kavo
