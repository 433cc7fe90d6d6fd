// Mnotes files: the response file codec and its storage operations, and the
// NOTEID entries of an mnotes index file.
#include "messages/mnotes/mnotes_file.h"

#include "areas/tree/access.h"
#include "core/base/task.h"
#include "core/base/time_format.h"
#include "core/editor/line_editor.h"
#include "core/files/error.h"
#include "core/files/file_access.h"
#include "core/files/locks.h"
#include "core/files/paths.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "core/text/le_record.h"
#include "messages/board/board_area.h"
#include "platform/file_io.h"
#include "platform/file_share.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

namespace kavo {

namespace {

// The group table and one TABLE, as numbers.
using Groups = std::array<uint32_t, mn_groups>;
// Slot k of both arrays belongs to the same response: time is when it was stored, offset is where
// its header (not its text) begins. Having the times here lets mn_first_new look for new responses
// without reading any header.
struct Table {
    std::array<uint32_t, mn_group_size> time{};
    std::array<uint32_t, mn_group_size> offset{};
};

// The group table fills the start of the file, so no TABLE can begin before first_table; the first
// TABLE follows it, so no response header can begin before first_res. The checks below use both as
// lower bounds.
constexpr int64_t first_table = static_cast<int64_t>(res_groups_size);
constexpr int64_t first_res = first_table + static_cast<int64_t>(res_table_size);

void damaged(const std::string& path, std::string_view what)
{
    error_report(ERR_FILE_DATA, path + ": " + std::string(what));
}

// Reads count little-endian 32-bit numbers at off. out is filled only after the whole block has
// been read, so a failed read leaves it as it was.
bool read_words(int fd, int64_t off, uint32_t* out, std::size_t count)
{
    std::vector<uint8_t> raw(count * 4);
    if (!fd_read_at(fd, raw.data(), raw.size(), off))
        return false;
    for (std::size_t i = 0; i < count; ++i)
        out[i] = get_le32(raw, i * 4);
    return true;
}

std::vector<uint8_t> words_bytes(const uint32_t* in, std::size_t count)
{
    std::vector<uint8_t> raw(count * 4);
    for (std::size_t i = 0; i < count; ++i)
        put_le32(raw, i * 4, in[i]);
    return raw;
}

bool write_groups(int fd, const Groups& g)
{
    const std::vector<uint8_t> raw = words_bytes(g.data(), g.size());
    return fd_write_at(fd, raw.data(), raw.size(), 0);
}

// The times come first and the offsets right behind them, joined into one buffer so that the whole
// TABLE goes out in a single write. ResFile::table reads the same layout.
bool write_table(int fd, int64_t off, const Table& t)
{
    std::vector<uint8_t> raw = words_bytes(t.time.data(), t.time.size());
    const std::vector<uint8_t> offs = words_bytes(t.offset.data(), t.offset.size());
    raw.insert(raw.end(), offs.begin(), offs.end());
    return fd_write_at(fd, raw.data(), raw.size(), off);
}

// An open response file with its size, for the checked walks to one
// response. Each step says what is wrong with a damaged file.
class ResFile {
public:
    // Takes over fd. Members are initialised in the order they are declared, so fd_ must stay
    // declared before size_, whose value asks fd_.ok(). A file that did not open gets size -1.
    ResFile(std::string path, int fd) : path_(std::move(path)), fd_(fd), size_(fd_.ok() ? fd_file_size(fd) : -1) {}
    bool ok() const { return fd_.ok() && size_ >= 0; }
    int fd() const { return fd_.get(); }
    int64_t size() const { return size_; }
    void set_size(int64_t s) { size_ = s; }
    const std::string& path() const { return path_; }

    // The group table. Fault text in why.
    bool groups(Groups& g, std::string& why) const
    {
        if (size_ < first_table || !read_words(fd(), 0, g.data(), g.size())) {
            why = "short response file";
            return false;
        }
        return true;
    }
    // The TABLE at off, which must lie inside the file after the group
    // table.
    bool table(int64_t off, Table& t, std::string& why) const
    {
        // A group without a TABLE has entry 0 in the group table. That is below first_table, so
        // asking for such a group fails here instead of reading the group table as a TABLE.
        if (off < first_table || off + static_cast<int64_t>(res_table_size) > size_) {
            why = "response table outside the file";
            return false;
        }
        // The offsets are read 400 bytes in, which is where write_table puts them as long as a
        // TABLE has 100 times of 4 bytes each.
        if (!read_words(fd(), off, t.time.data(), t.time.size()) ||
            !read_words(fd(), off + 400, t.offset.data(), t.offset.size())) {
            why = "short response table";
            return false;
        }
        return true;
    }
    // Response n through the tables: its header must lie in the file and
    // name note and number, and its text must end inside the file.
    bool res(int32_t note, int32_t n, RES& r, int64_t& hdr_off, std::string& why) const
    {
        // Must come before the divisions below: with n = 0 the index would be taken from -1.
        if (n < 1 || n > MN_MAX_RES) {
            why = "response number out of range";
            return false;
        }
        Groups g{};
        Table t;
        // With 100 responses to a group, response 100 is slot 99 of group 0 and response 101 is
        // slot 0 of group 1.
        if (!groups(g, why) || !table(g[static_cast<std::size_t>((n - 1) / mn_group_size)], t, why))
            return false;
        hdr_off = t.offset[static_cast<std::size_t>((n - 1) % mn_group_size)];
        ResBytes b{};
        // A slot that was never filled holds offset 0 and is refused here, as it lies below
        // first_res.
        if (hdr_off < first_res || hdr_off + static_cast<int64_t>(res_record_size) > size_ ||
            !fd_read_at(fd(), b.data(), b.size(), hdr_off)) {
            why = str_format("response %ld outside the file", static_cast<long>(n));
            return false;
        }
        r = res_decode(b);
        // Summed in 64 bits, so a damaged length near the 32-bit limit cannot wrap round to a
        // small end and pass the size check.
        const int64_t text_end = hdr_off + static_cast<int64_t>(res_record_size) + r.text_length;
        // The text has to stand directly behind its header. By now r and hdr_off have been
        // overwritten, so a caller must not use them after a false result.
        if (r.note != static_cast<uint32_t>(note) || r.number != static_cast<uint32_t>(n) ||
            r.text_offset != static_cast<uint32_t>(hdr_off) + res_record_size || text_end > size_) {
            why = str_format("response %ld header damaged", static_cast<long>(n));
            return false;
        }
        return true;
    }

private:
    std::string path_;
    FileHandle fd_;
    int64_t size_;
};

// A response as a rewrite of it finds it: its header, where the header
// stands, and the group table of its file.
struct FoundRes {
    RES res;
    int64_t at = 0;
    Groups groups{};
};

// Response n of the note from the response file opened for a rewrite of
// the response. False after a report (the file cannot be opened, or is
// damaged).
bool read_for_rewrite(const ResFile& f, int32_t note, int32_t n, FoundRes& found)
{
    if (!f.ok()) {
        error_report(ERR_WRITE_OPEN, f.path());
        return false;
    }
    std::string why;
    // res reads the group table into a copy of its own, so it is read once more here for
    // mn_cut_last and mn_replace_last, which need its entries.
    if (!f.res(note, n, found.res, found.at, why) || !f.groups(found.groups, why)) {
        damaged(f.path(), why);
        return false;
    }
    return true;
}

// The response header and its text as they are appended.
std::vector<uint8_t> res_image(const RES& r, std::string_view text)
{
    // Header and text share one buffer so that a response is written with a single call.
    std::vector<uint8_t> img(res_record_size);
    res_encode(r, std::span<uint8_t, res_record_size>(img.data(), res_record_size));
    img.insert(img.end(), text.begin(), text.end());
    return img;
}

// A new response by the session user.
// The session user as a response's author.
RES session_author()
{
    // cur_task must not be null here; mn_store_res_text and mn_replace_last test it before they
    // call.
    const TASK& t = *cur_task;
    RES who;
    who.author = t.user.serial;
    field_set(who.author_id, field_view(t.user.id));
    field_set(who.author_handle, field_view(t.user.handle));
    return who;
}

// Starts from who, so the author and origin fields carry over, and sets everything that depends on
// the place in the file. at is where the header will stand. fits must have accepted the position
// first, because the offsets are narrowed to 32 bits.
RES signed_res(const RES& who, int32_t note, int32_t n, uint32_t when, int64_t at, std::string_view text)
{
    RES r = who;
    r.note = static_cast<uint32_t>(note);
    r.number = static_cast<uint32_t>(n);
    r.deleted = 0;
    r.time = when;
    r.text_offset = static_cast<uint32_t>(at) + res_record_size;
    r.text_length = static_cast<uint32_t>(text.size());
    return r;
}

// Opens (count 0: creates) the response file for a store.
int open_for_store(const std::string& path, int32_t count)
{
    // A note that already has responses must have its file: it is opened without O_CREAT, so a
    // missing file is reported and not replaced by an empty one.
    if (count > 0) {
        const int fd = open_retry(path, O_RDWR);
        if (fd < 1)
            error_report(ERR_WRITE_OPEN, path);
        return fd;
    }
    // With a count of 0 nothing in an existing file is named by the note, so O_TRUNC drops
    // whatever a former store or cut left there.
    const int fd = open_retry(path, O_RDWR | O_CREAT | O_TRUNC);
    if (fd < 1) {
        error_report(ERR_CREATE_OPEN, path);
        return -1;
    }
    // All entries 0 means that no group has a TABLE yet; mn_append_res adds each one with the
    // first response of its group.
    const Groups zero{};
    if (!write_groups(fd, zero)) {
        // No FileHandle owns the descriptor yet, so it has to be closed by hand on this path.
        close_fd(fd);
        error_report_rm(ERR_WRITE, path);
        return -1;
    }
    return fd;
}

// Offsets are stored in 32 bits, so a file may not grow past INT32_MAX; the sum is made in 64
// bits. From 2147483000, 647 more bytes still fit and 648 do not.
bool fits(int64_t at, std::size_t more)
{
    return at + static_cast<int64_t>(more) <= static_cast<int64_t>(INT32_MAX);
}

} // namespace

// ---- codecs ----

void res_encode(const RES& r, std::span<uint8_t, res_record_size> out)
{
    // Cleared first, so that bytes of the record which no field covers are written as zero and not
    // as leftovers of the buffer.
    std::fill(out.begin(), out.end(), uint8_t{0});
    uint8_t* p = out.data();
    put_le(out, res_off::note, r.note);
    put_le(out, res_off::number, r.number);
    put_le(out, res_off::text_offset, r.text_offset);
    put_le(out, res_off::author, r.author);
    put_le(out, res_off::text_length, r.text_length);
    put_le(out, res_off::time, r.time);
    put_le(out, res_off::deleted, r.deleted);
    std::memcpy(p + res_off::author_id, r.author_id, sizeof r.author_id);
    std::memcpy(p + res_off::author_handle, r.author_handle, sizeof r.author_handle);
    put_le(out, res_off::origin_host, r.origin_host);
    put_le(out, res_off::origin_time, r.origin_time);
}

RES res_decode(std::span<const uint8_t, res_record_size> in)
{
    const uint8_t* p = in.data();
    RES r;
    r.note = get_le<uint32_t>(in, res_off::note);
    r.number = get_le<uint32_t>(in, res_off::number);
    r.text_offset = get_le<uint32_t>(in, res_off::text_offset);
    r.author = get_le<int16_t>(in, res_off::author);
    r.text_length = get_le<uint32_t>(in, res_off::text_length);
    r.time = get_le<uint32_t>(in, res_off::time);
    r.deleted = get_le<int16_t>(in, res_off::deleted);
    std::memcpy(r.author_id, p + res_off::author_id, sizeof r.author_id);
    std::memcpy(r.author_handle, p + res_off::author_handle, sizeof r.author_handle);
    // A stored field may be filled to its last byte; the forced terminator keeps it readable as a
    // C string, at the cost of that byte.
    r.author_id[sizeof r.author_id - 1] = '\0';
    r.author_handle[sizeof r.author_handle - 1] = '\0';
    r.origin_host = get_le<uint32_t>(in, res_off::origin_host);
    r.origin_time = get_le<uint32_t>(in, res_off::origin_time);
    return r;
}

void noteid_encode(const NOTEID& id, std::span<uint8_t, noteid_record_size> out)
{
    std::fill(out.begin(), out.end(), uint8_t{0});
    put_le(out, noteid_off::board, id.board);
    put_le(out, noteid_off::note, id.note);
    put_le(out, noteid_off::time, id.time);
}

NOTEID noteid_decode(std::span<const uint8_t, noteid_record_size> in)
{
    NOTEID id;
    id.board = get_le<int16_t>(in, noteid_off::board);
    id.note = get_le<int32_t>(in, noteid_off::note);
    id.time = get_le<uint32_t>(in, noteid_off::time);
    return id;
}

// Finds the entry by the note's slot in its index file. Returning 0 does not promise an identity:
// an entry of zeros is passed on as it is, and mnindex_noteid refuses it for a note that began
// elsewhere.
int mn_read_noteid(const BDATA* b, int32_t n, NOTEID& id)
{
    const std::string path(idx_path(b, n));
    FileHandle fd(open_read(path));
    if (!fd.ok()) {
        error_report(ERR_READ_OPEN, path);
        return 1;
    }
    NoteIdBytes raw{};
    const int64_t off = noteid_table_offset + static_cast<int64_t>(idx_slot(n)) * static_cast<int64_t>(noteid_record_size);
    if (!fd_read_at(fd.get(), raw.data(), raw.size(), off)) {
        error_report(ERR_FILE_SIZE, path + ": short index file");
        return 1;
    }
    id = noteid_decode(raw);
    const bool zero = std::all_of(raw.begin(), raw.end(), [](uint8_t c) { return c == 0; });
    // An entry of zeros was never filled and is no damage. One with some bytes set but no board or
    // no note number is, and is reported.
    if (!zero && (id.board == 0 || id.note == 0)) {
        damaged(path, str_format("origin of note %ld damaged", static_cast<long>(n)));
        return 1;
    }
    return 0;
}

int mn_write_noteid(const BDATA* b, int32_t n, const NOTEID& id)
{
    // mnindex_import already holds this lock when it gets here through create_note, so the lock is
    // taken again within one chain of calls.
    MemLock hold = lock_mem();
    const std::string path(idx_path(b, n));
    FileHandle fd(open_retry(path, O_RDWR));
    if (!fd.ok()) {
        error_report(ERR_WRITE_OPEN, path);
        return 1;
    }
    NoteIdBytes raw{};
    noteid_encode(id, raw);
    const int64_t off = noteid_table_offset + static_cast<int64_t>(idx_slot(n)) * static_cast<int64_t>(noteid_record_size);
    // The entry must already lie inside the file. Without the size check, a write to a short index
    // file would extend it and hide the damage.
    if (fd_file_size(fd.get()) < off + static_cast<int64_t>(raw.size()) ||
        !fd_write_at(fd.get(), raw.data(), raw.size(), off) || !fd_sync(fd.get())) {
        error_report(ERR_WRITE, path);
        return 1;
    }
    return 0;
}

// ---- responses ----

std::string mn_path(const BDATA* b, int32_t note)
{
    // The numbers are padded, not cut: board 3 and note 12 give n03_0012.mn, note 12345 gives
    // n03_12345.mn.
    return std::string(make_path(field_view(b->directory), str_format("n%02d_%04ld.mn", b->serial, static_cast<long>(note))));
}

bool mn_is_own(const RES& r)
{
    // A serial means something only on its own host, so a response from another host is not the
    // user's even when the numbers match. A session whose serial is 0 or less owns nothing.
    return cur_task != nullptr && cur_task->user.serial > 0 && r.origin_host == 0 && r.author == cur_task->user.serial;
}

// Opens the file and walks the tables anew on each call, so it sees the file as it is now, but a
// loop such as has_copy pays for that with every response.
int mn_get_res(const BDATA* b, int32_t note, int32_t n, RES& res)
{
    const std::string path = mn_path(b, note);
    ResFile f(path, open_read(path));
    if (!f.ok()) {
        error_report(ERR_READ_OPEN, path);
        return 1;
    }
    std::string why;
    int64_t at = 0;
    if (!f.res(note, n, res, at, why)) {
        damaged(path, why);
        return 1;
    }
    return 0;
}

// Trusts the place and length in res and does not look the response up again. The header should
// therefore be freshly read: after mn_replace_last an older one can point at other bytes.
int mn_read_res_text(const BDATA* b, const RES& res, std::string& text)
{
    const std::string path = mn_path(b, static_cast<int32_t>(res.note));
    ResFile f(path, open_read(path));
    if (!f.ok()) {
        error_report(ERR_READ_OPEN, path);
        return 1;
    }
    const int64_t end = static_cast<int64_t>(res.text_offset) + res.text_length;
    text.assign(res.text_length, '\0');
    // An empty text is valid and skips the read, but its offset is checked all the same. On
    // failure text comes back empty.
    if (res.text_offset < first_res + res_record_size || end > f.size() ||
        (res.text_length > 0 && !fd_read_at(f.fd(), text.data(), text.size(), res.text_offset))) {
        text.clear();
        damaged(path, "response text outside the file");
        return 1;
    }
    return 0;
}

// Rewrites a header in place. Note and number in res say which response is meant, and the stored
// one must pass the checks first. The tables and the text are not touched.
int mn_put_res(const BDATA* b, const RES& res)
{
    MemLock hold = lock_mem();
    const std::string path = mn_path(b, static_cast<int32_t>(res.note));
    ResFile f(path, open_retry(path, O_RDWR));
    FoundRes cur;
    if (!read_for_rewrite(f, static_cast<int32_t>(res.note), static_cast<int32_t>(res.number), cur))
        return 1;
    RES out = res;
    out.text_offset = cur.res.text_offset;
    out.text_length = cur.res.text_length; // the text is not the header's to move
    ResBytes raw{};
    res_encode(out, raw);
    if (!fd_write_at(f.fd(), raw.data(), raw.size(), cur.at) || !fd_sync(f.fd())) {
        error_report(ERR_WRITE, path);
        return 1;
    }
    return 0;
}

// Gives the number of the first response stored after t, count + 1 when none is newer, and 0 when
// there are no responses or the file cannot be read. It relies on times that do not fall from one
// response to the next.
int32_t mn_first_new(const BDATA* b, int32_t note, int32_t count, uint32_t t)
{
    if (count <= 0)
        return 0;
    count = std::min(count, MN_MAX_RES);
    const std::string path = mn_path(b, note);
    ResFile f(path, open_read(path));
    Groups g{};
    Table tab;
    std::string why;
    // tab holds one group at a time, the one loaded last, so a step into another group has to load
    // before it looks at a time.
    auto load = [&](int32_t start) {
        return f.table(g[static_cast<std::size_t>((start - 1) / mn_group_size)], tab, why);
    };
    // The first number of the group that holds the last response: with groups of 100, count 250
    // gives 201 and count 200 gives 101.
    int32_t start = ((count - 1) / mn_group_size) * mn_group_size + 1;
    if (!f.ok() || !f.groups(g, why) || !load(start)) {
        error_notice(ERR_READ_OPEN, path);
        return 0;
    }
    // While a group begins at t or later, the group before it may hold newer responses too, so the
    // walk steps back. It ends at start 1, which has no group before it.
    while (start >= mn_group_size + 1 && tab.time[0] >= t) {
        start -= mn_group_size;
        if (!load(start)) {
            error_notice(ERR_READ_OPEN, path);
            return 0;
        }
    }
    // Forward from there; a group whose first time equals t is walked on
    // into the next group, so the number found is always newer than t.
    for (int32_t n = start; n <= count; ++n) {
        // The starting group is already loaded by the walk back; later ones are loaded as n
        // reaches their first slot.
        const int k = (n - 1) % mn_group_size;
        if (k == 0 && n != start && !load(n)) {
            error_notice(ERR_READ_OPEN, path);
            return 0;
        }
        if (tab.time[static_cast<std::size_t>(k)] > t)
            return n;
    }
    return count + 1;
}

namespace {

// The note record after a response stored at when: its last response
// time, then the board's last write (saved). note gets the record. 0, or 1
// when the record could not be written.
int note_takes_response(BDATA* b, INDEX& cur, INDEX& note, uint32_t when)
{
    cur.last_res_time() = when;
    if (idx_write(b, cur) != 0)
        return 1;
    // Reached only once the record is written. note is set last, so after a failure the caller
    // still holds its old copy.
    b->last_write = when;
    bd_save(b);
    note = cur;
    return 0;
}

} // namespace

// Of note only the number is used on the way in; the record is read afresh under the lock, so
// responses added since the caller read it are counted. note is replaced only on success.
int mn_append_res(BDATA* b, INDEX& note, const RES& who, std::string_view text)
{
    MemLock hold = lock_mem();
    INDEX cur;
    if (idx_read(b, note.number, cur) != 0 || cur.deleted != 0)
        return 1;
    const int32_t count = cur.res_count();
    const std::string path = mn_path(b, cur.number);
    if (count < 0 || count > MN_MAX_RES) {
        damaged(std::string(idx_path(b, cur.number)), str_format("response count of note %ld", static_cast<long>(cur.number)));
        return 1;
    }
    // A full note is an ordinary refusal and is not reported, unlike the impossible counts above.
    if (count == MN_MAX_RES)
        return 1;
    ResFile f(path, open_for_store(path, count));
    if (!f.ok())
        return 1;
    const int32_t n = count + 1;
    const std::size_t gi = static_cast<std::size_t>((n - 1) / mn_group_size);
    const std::size_t k = static_cast<std::size_t>((n - 1) % mn_group_size);
    Groups g{};
    Table tab;
    std::string why;
    // A group that has no TABLE yet is left with the zeroed tab, which becomes its first contents.
    if (!f.groups(g, why) || (g[gi] != 0 && !f.table(g[gi], tab, why))) {
        damaged(path, why);
        return 1;
    }
    const int64_t old_size = f.size();
    const bool new_group = g[gi] == 0;
    int64_t table_at = g[gi];
    int64_t at = old_size;
    // The new TABLE takes the old end of the file and the response goes behind it. In a fresh file
    // that puts them at first_table and first_res.
    if (new_group) {
        table_at = old_size;
        at += static_cast<int64_t>(res_table_size);
    }
    if (!fits(at, res_record_size + text.size())) {
        error_report(ERR_FILE_SIZE, path + ": response file full");
        return 1;
    }
    // One reading of the clock serves the header, the TABLE and the note record, so the three
    // agree.
    const uint32_t when = now();
    const RES r = signed_res(who, cur.number, n, when, at, text);
    tab.time[k] = when;
    tab.offset[k] = static_cast<uint32_t>(at);
    g[gi] = static_cast<uint32_t>(table_at);
    // The response first, then the TABLE naming it, then the group table
    // naming the TABLE: every step leaves a file the count still reads.
    const std::vector<uint8_t> img = res_image(r, text);
    const bool written = fd_write_at(f.fd(), img.data(), img.size(), at) && write_table(f.fd(), table_at, tab) &&
                         (!new_group || write_groups(f.fd(), g)) && fd_sync(f.fd());
    if (!written) {
        fd_truncate(f.fd(), old_size);
        error_report(ERR_WRITE, path);
        return 1;
    }
    // Raised only after the file is synced: readers go by the count, so the response does not
    // exist for them until its bytes are on disk.
    cur.res_count() = n;
    return note_takes_response(b, cur, note, when);
}

int mn_store_res_text(BDATA* b, INDEX& note, std::string_view text)
{
    if (cur_task == nullptr)
        return 1;
    if (mn_append_res(b, note, session_author(), text) != 0)
        return 1;
    // Counts stored responses only; a refused or failed store returns before this.
    ++cur_task->user.write_count;
    return 0;
}

int mn_store_res(BDATA* b, INDEX& note)
{
    std::string text;
    copy_editor_text(text, 1);
    if (text.empty())
        return 1;
    return mn_store_res_text(b, note, text);
}

// Works from the caller's record: its count picks the response and the whole record is written
// back, so note has to be current.
int mn_cut_last(BDATA* b, INDEX& note)
{
    const int32_t count = note.res_count();
    if (count < 1 || count > MN_MAX_RES)
        return 1;
    const std::string path = mn_path(b, note.number);
    ResFile f(path, open_retry(path, O_RDWR));
    FoundRes last;
    if (!read_for_rewrite(f, note.number, count, last))
        return 1;
    const int32_t left = count - 1;
    const std::size_t gi = static_cast<std::size_t>((count - 1) / mn_group_size);
    // True when the response is alone in its group, so that its TABLE goes as well. With groups of
    // 100, count 101 leaves 100 and the cut is at the TABLE of group 1, which stands before
    // response 101; count 100 leaves 99 and only the response is cut.
    const bool drop_group = left % mn_group_size == 0;
    const int64_t cut_at = drop_group ? static_cast<int64_t>(last.groups[gi]) : last.at;
    INDEX out = note;
    out.res_count() = left;
    // The record comes first. If the file were cut and this write then failed, the count would
    // name a response that is gone.
    if (idx_write(b, out) != 0)
        return 1;
    note = out;
    // The record no longer names the response: what follows only tidies.
    if (drop_group) {
        // The entry is cleared before the cut, so it does not point past the end and the next
        // store makes a new TABLE. If that write fails, the file is left uncut and the entry still
        // finds its TABLE.
        last.groups[gi] = 0;
        if (!write_groups(f.fd(), last.groups)) {
            error_report(ERR_WRITE, path);
            return 0;
        }
    }
    if (!fd_truncate(f.fd(), cut_at) || !fd_sync(f.fd()))
        error_report(ERR_WRITE, path);
    return 0;
}

// Replaces the last response if it is still the one the caller saw as old. Returns 0 when done, 1
// on a failure and 2 when the note or the response has changed meanwhile, in which case nothing is
// written. The author is taken from the session, not from old.
int mn_replace_last(BDATA* b, INDEX& note, const RES& old, std::string_view text)
{
    if (cur_task == nullptr)
        return 1;
    MemLock hold = lock_mem();
    INDEX cur;
    if (idx_read(b, note.number, cur) != 0)
        return 1;
    const int32_t n = static_cast<int32_t>(old.number);
    if (cur.deleted != 0 || cur.res_count() != n)
        return 2;
    const std::string path = mn_path(b, cur.number);
    ResFile f(path, open_retry(path, O_RDWR));
    FoundRes there;
    if (!read_for_rewrite(f, cur.number, n, there))
        return 1;
    // write_table writes a whole TABLE, so the present one is loaded to keep the slots of the
    // group's other responses.
    Table tab;
    const std::size_t gi = static_cast<std::size_t>((n - 1) / mn_group_size);
    const std::size_t k = static_cast<std::size_t>((n - 1) % mn_group_size);
    if (std::string why; !f.table(there.groups[gi], tab, why)) {
        damaged(path, why);
        return 1;
    }
    // The number alone is not enough: the last response may have been cut and another stored under
    // the same number, which shows in its time, length or author.
    if (there.res.time != old.time || there.res.text_length != old.text_length || there.res.deleted != old.deleted ||
        there.res.author != old.author || there.res.origin_host != old.origin_host)
        return 2;
    const int64_t end = f.size();
    // Room is needed for the copy at the end even when the new text is short and will be moved
    // down.
    if (!fits(end, res_record_size + text.size())) {
        error_report(ERR_FILE_SIZE, path + ": response file full");
        return 1;
    }
    const uint32_t when = now();
    // The new response goes after the end and is named by the TABLE once
    // it is on disk; then it is moved down over the old one and named
    // there, and the file is cut after it.
    // A new text longer than the old one stays after it (moving it down
    // would overwrite the copy the TABLE names); the old bytes are then
    // unused.
    RES r = signed_res(session_author(), cur.number, n, when, end, text);
    tab.time[k] = when;
    tab.offset[k] = static_cast<uint32_t>(end);
    const std::vector<uint8_t> appended = res_image(r, text);
    if (!fd_write_at(f.fd(), appended.data(), appended.size(), end) || !fd_sync(f.fd()) ||
        !write_table(f.fd(), there.groups[gi], tab) || !fd_sync(f.fd())) {
        fd_truncate(f.fd(), end);
        error_report(ERR_WRITE, path);
        return 1;
    }
    // With the old header at 5000 and the file ending at 5400, an image of 300 bytes ends at 5300
    // and is moved, and the file is cut there. One of 500 would reach 5500, into the copy that
    // starts at 5400, so it stays at the end.
    const int64_t moved_end = there.at + static_cast<int64_t>(appended.size());
    if (moved_end <= end) {
        // The header carries the offset of its own text, so the image has to be built again for
        // the new place.
        r.text_offset = static_cast<uint32_t>(there.at) + res_record_size;
        tab.offset[k] = static_cast<uint32_t>(there.at);
        const std::vector<uint8_t> moved = res_image(r, text);
        // A failure before the TABLE is rewritten is no loss: it still names the copy at the end,
        // and the cut that would remove that copy is skipped.
        if (fd_write_at(f.fd(), moved.data(), moved.size(), there.at) && fd_sync(f.fd()) &&
            write_table(f.fd(), there.groups[gi], tab) && fd_sync(f.fd()))
            fd_truncate(f.fd(), moved_end);
    }
    // The number of responses stays the same; only the times of the note and the board move on.
    return note_takes_response(b, cur, note, when);
}

} // namespace kavo
