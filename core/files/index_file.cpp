// Article index files: the INDEX codec, file names and layouts, record reads
// and writes, creation, appends that never leave a torn record, and the walks
// and searches over an area's items.
#include "core/files/index_file.h"

#include "core/base/task.h"
#include "core/files/error.h"
#include "core/files/file_access.h"
#include "core/files/locks.h"
#include "core/files/paths.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "core/text/le_record.h"
#include "core/text/ranges.h"
#include "core/text/sjis.h"
#include "platform/dir_list.h"
#include "platform/file_io.h"
#include "platform/file_share.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <vector>

namespace kavo {

// The in-memory record has the stored layout exactly; the codec still goes
// field by field so the bytes do not depend on the host.
static_assert(offsetof(INDEX, number) == index_off::number);
static_assert(offsetof(INDEX, text_offset) == index_off::text_offset);
static_assert(offsetof(INDEX, author) == index_off::author);
static_assert(offsetof(INDEX, kind16) == index_off::kind16);
static_assert(offsetof(INDEX, text_length) == index_off::text_length);
static_assert(offsetof(INDEX, kind32) == index_off::kind32);
static_assert(offsetof(INDEX, deleted) == index_off::deleted);
static_assert(offsetof(INDEX, kind8) == index_off::kind8);
static_assert(offsetof(INDEX, kind_u8) == index_off::kind_u8);
static_assert(offsetof(INDEX, kind_u8b) == index_off::kind_u8b);
static_assert(offsetof(INDEX, time) == index_off::time);
static_assert(offsetof(INDEX, time2) == index_off::time2);
static_assert(offsetof(INDEX, origin_host) == index_off::origin_host);
static_assert(offsetof(INDEX, title) == index_off::title);
static_assert(offsetof(INDEX, author_id) == index_off::author_id);
static_assert(offsetof(INDEX, author_handle) == index_off::author_handle);
// With the offsets above, this also rules out padding after the last field.
static_assert(sizeof(INDEX) == index_record_size);

// Hooks that turn an area record into an IndexArea. While describe is not set, the forms taking a
// BDATA give 1, or an empty-named path from idx_path.
IndexAreaOps index_area_ops;

namespace {

std::string damaged(std::string_view path, std::string_view what)
{
    std::string s(path);
    s += ": ";
    s += what;
    return s;
}

// The records start at byte 0 of the file and follow one another without gaps. The product is
// taken in 64 bits, as file offsets are.
int64_t slot_offset(int slot) { return static_cast<int64_t>(slot) * static_cast<int64_t>(index_record_size); }

// Writes the record and the board time word of a slot into an open file.
// On failure the old bytes are put back as far as possible.
bool write_slot(int fd, const IndexLayout& layout, const INDEX& rec, int slot)
{
    IndexBytes old{};
    std::array<uint8_t, 4> old_word{};
    // The time words are a table of 4 bytes a slot behind the records: the word of slot 3 is at
    // index_table_end + 12.
    const int64_t word_off = index_table_end + static_cast<int64_t>(slot) * 4;
    // A failed read of the old bytes does not stop the write; it means that there is nothing to
    // put back later. Nothing is flushed here either, that is left to the caller.
    const bool have_old = fd_read_at(fd, old.data(), old.size(), slot_offset(slot));
    const bool have_old_word = layout.time_words != IndexLayout::none && fd_read_at(fd, old_word.data(), 4, word_off);
    const IndexBytes bytes = index_encode(rec);
    bool good = fd_write_at(fd, bytes.data(), bytes.size(), slot_offset(slot));
    if (good && layout.time_words != IndexLayout::none) {
        std::array<uint8_t, 4> word{};
        // The word repeats one of the record's own times, time2 or time as the layout says, so
        // record and word must be written together.
        put_le32(word, 0, layout.time_words == IndexLayout::last_res_time ? rec.time2 : rec.time);
        good = fd_write_at(fd, word.data(), word.size(), word_off);
    }
    // The results of putting the old bytes back are not looked at, since the caller is told of the
    // failure in either case.
    if (!good) {
        if (have_old)
            fd_write_at(fd, old.data(), old.size(), slot_offset(slot));
        if (have_old_word)
            fd_write_at(fd, old_word.data(), 4, word_off);
    }
    return good;
}

// The record of a slot that holds no item: its slot number, deleted.
INDEX unused_record(int slot, const IndexLayout& layout)
{
    INDEX rec;
    // This number counts within the file, 1 to 100, and not within the area. idx_read puts the
    // item's own number in its place.
    rec.number = slot + 1;
    if (layout.number_twice)
        rec.kind16 = static_cast<int16_t>(slot + 1);
    rec.deleted = 1;
    return rec;
}

// The empty file image: 100 empty records and the zero tail.
std::vector<uint8_t> empty_image(const IndexLayout& layout)
{
    // Starting from zeros sets the time words and the rest of the header as well; the loop then
    // fills in the records. The image is exactly header_size long, which StagedAppend relies on to
    // place its text.
    std::vector<uint8_t> img(static_cast<std::size_t>(layout.header_size), 0);
    for (int slot = 0; slot < index_slots; ++slot)
        index_encode(unused_record(slot, layout),
                     std::span<uint8_t, index_record_size>(img.data() + slot_offset(slot), index_record_size));
    return img;
}

// True when an existing file still holds a live item numbered below
// keep_below (slot s stands for first_number + s).
bool holds_live_items(std::string_view path, int32_t first_number, int32_t keep_below)
{
    FileHandle fd(open_read(path));
    if (!fd.ok())
        return false;
    for (int slot = 0; slot < index_slots; ++slot) {
        // Slots from keep_below on may be overwritten. With first_number 101 and keep_below 151,
        // slots 0 to 49 are looked at. The sum is taken in 64 bits so that it cannot overflow.
        if (static_cast<int64_t>(first_number) + slot >= keep_below)
            break;
        IndexBytes b{};
        if (!fd_read_at(fd.get(), b.data(), b.size(), slot_offset(slot)))
            break;
        if (index_decode(b).deleted != 1)
            return true;
    }
    return false;
}

bool in_stored_range(const IndexArea& area, int32_t n)
{
    // next is the number not yet given out, so it lies outside the range, while first_stored lies
    // inside it.
    return n >= 1 && n >= area.first_stored && n < area.next;
}

// Whether item n's record is there to read: its file exists and is long
// enough to hold the slot. The length of the file last looked at is kept,
// so a walk opens each file once for this.
class SlotProbe {
public:
    bool on_disk(const IndexArea& area, int32_t n)
    {
        const int file = (n - 1) / index_slots;
        // The length is remembered by file number alone, so one probe must serve one area. A file
        // that grows during the walk is still judged by the length first seen.
        if (file != file_) {
            file_ = file;
            FileHandle fd(open_read(std::string(idx_path(area, n))));
            // The length -1 makes the test below fail for all slots of a file that cannot be
            // opened.
            size_ = fd.ok() ? fd_file_size(fd.get()) : -1;
        }
        // The whole record must be there, not just its start: slot 3 needs a file of at least four
        // records.
        return size_ >= slot_offset(idx_slot(n)) + static_cast<int64_t>(index_record_size);
    }

private:
    int file_ = -1;
    int64_t size_ = -1;
};

IndexWalk walk_of(const BDATA* area)
{
    IndexWalk w;
    // Both limits are taken from the hooks or neither is; with one hook missing the walk keeps the
    // defaults of IndexWalk.
    if (area_range_ops.first && area_range_ops.last) {
        w.first = area_range_ops.first(area);
        w.last = area_range_ops.last(area);
    }
    w.sigop = index_area_ops.is_sigop ? index_area_ops.is_sigop(area) : false;
    return w;
}

// Guards the forms on an area record: false for a null area or while the hook is not set, and out
// is then left alone.
bool describe(const BDATA* area, IndexArea& out)
{
    if (area == nullptr || index_area_ops.describe == nullptr)
        return false;
    out = index_area_ops.describe(area);
    return true;
}

// Whether a record passes the search terms.
bool matches(const IndexArea& area, const INDEX& rec, int author, std::string_view text)
{
    if (!text.empty()) {
        const std::string_view title = field_view(rec.title);
        // The title is folded here but text is not, so the caller must pass text in folded form
        // for a match. The Shift-JIS search is used so that the second byte of a character is not
        // taken for a character of its own.
        bool found = sjis_strstr(str_fold(title), text) != std::string_view::npos;
        if (!found && area.kind == 2) {
            // A pool file: the comment after the name's NUL.
            std::size_t i = title.size();
            // Skips the run of NULs after the name. With "AB", two NULs and "note", title.size()
            // is 2, i moves on to 4 and the comment starts there. A field that is NUL to its end
            // has no comment.
            while (i < sizeof rec.title && rec.title[i] == '\0')
                ++i;
            if (i < sizeof rec.title) {
                const std::string_view comment = field_view(rec.title + i, sizeof rec.title - i);
                found = sjis_strstr(str_fold(comment), text) != std::string_view::npos;
            }
        }
        if (!found)
            return false;
    }
    // An author of 0 or below means no such condition. Otherwise the number must be equal and
    // origin_host must be 0, so the same number with another origin_host does not match.
    if (author > 0 && (rec.author != author || rec.origin_host != 0))
        return false;
    return true;
}

} // namespace

// ---- codec ----

void index_encode(const INDEX& r, std::span<uint8_t, index_record_size> out)
{
    // Bytes that no field covers are stored as zero and not as whatever the buffer held.
    std::fill(out.begin(), out.end(), uint8_t{0});
    put_le(out, index_off::number, r.number);
    put_le(out, index_off::text_offset, r.text_offset);
    put_le(out, index_off::author, r.author);
    put_le(out, index_off::kind16, r.kind16);
    put_le(out, index_off::text_length, r.text_length);
    put_le(out, index_off::kind32, r.kind32);
    put_le(out, index_off::deleted, r.deleted);
    put_le(out, index_off::kind8, r.kind8);
    put_le(out, index_off::kind_u8, r.kind_u8);
    put_le(out, index_off::kind_u8b, r.kind_u8b);
    put_le(out, index_off::time, r.time);
    put_le(out, index_off::time2, r.time2);
    put_le(out, index_off::origin_host, r.origin_host);
    // The text fields are copied at full length, not up to the first NUL, because a pool file
    // keeps its comment behind the NUL of the name.
    std::memcpy(out.data() + index_off::title, r.title, sizeof r.title);
    std::memcpy(out.data() + index_off::author_id, r.author_id, sizeof r.author_id);
    std::memcpy(out.data() + index_off::author_handle, r.author_handle, sizeof r.author_handle);
}

IndexBytes index_encode(const INDEX& rec)
{
    IndexBytes b{};
    index_encode(rec, b);
    return b;
}

// The mirror of index_encode: a field added or widened there needs the same offset and type here,
// and an assertion at the top.
INDEX index_decode(std::span<const uint8_t, index_record_size> in)
{
    INDEX r;
    r.number = get_le<int32_t>(in, index_off::number);
    r.text_offset = get_le<int32_t>(in, index_off::text_offset);
    r.author = get_le<int16_t>(in, index_off::author);
    r.kind16 = get_le<int16_t>(in, index_off::kind16);
    r.text_length = get_le<int32_t>(in, index_off::text_length);
    r.kind32 = get_le<int32_t>(in, index_off::kind32);
    r.deleted = get_le<int8_t>(in, index_off::deleted);
    r.kind8 = get_le<int8_t>(in, index_off::kind8);
    r.kind_u8 = get_le<uint8_t>(in, index_off::kind_u8);
    r.kind_u8b = get_le<uint8_t>(in, index_off::kind_u8b);
    r.time = get_le<uint32_t>(in, index_off::time);
    r.time2 = get_le<uint32_t>(in, index_off::time2);
    r.origin_host = get_le<int32_t>(in, index_off::origin_host);
    std::memcpy(r.title, in.data() + index_off::title, sizeof r.title);
    std::memcpy(r.author_id, in.data() + index_off::author_id, sizeof r.author_id);
    std::memcpy(r.author_handle, in.data() + index_off::author_handle, sizeof r.author_handle);
    return r;
}

// ---- names and layout ----

IndexLayout idx_layout(const IndexArea& area)
{
    IndexLayout l;
    // Kind 1 is the one that sets a header size and a time table of its own. The other kinds keep
    // the defaults of IndexLayout.
    if (area.kind == 1) {
        l.header_size = area.mnotes ? 14800 : 13200;
        l.time_words = area.mnotes ? IndexLayout::last_res_time : IndexLayout::item_time;
    }
    return l;
}

std::string idx_file_name(const IndexArea& area, int32_t n)
{
    const char* fmt = nullptr;
    switch (area.kind) {
    case 1: fmt = "b%02d_%04ld.idx"; break;
    case 2: fmt = "p%02d_%04ld.idx"; break;
    case 3: fmt = "s%02d_%04ld.idx"; break;
    default: return {};
    }
    if (n < 1)
        return {};
    // Items are numbered from 1 and 100 share a file: for kind 1, serial 3 and item 250, 249 / 100
    // is 2 and the name is "b03_0002.idx". The serial must fit two digits, because file_number and
    // idx_name_pattern expect the number at the fifth character.
    return str_format(fmt, area.serial, static_cast<long>((n - 1) / index_slots));
}

std::string idx_name_pattern(const IndexArea& area)
{
    const std::string first = idx_file_name(area, 1);
    if (first.size() < 8)
        return {};
    return first.substr(0, 4) + "????" + first.substr(8);
}

// The result is a view of what make_path returns. The callers here copy it into a string before
// they go on, and new ones should do so too.
std::string_view idx_path(const IndexArea& area, int32_t n)
{
    const std::string name = idx_file_name(area, n);
    if (name.empty())
        return make_path("", "");
    return make_path(area.directory, name);
}

// ---- path-level operations ----

int index_file_read(std::string_view path_in, int slot, INDEX& rec)
{
    // A copy of its own, so that the path in a later report does not depend on a buffer behind the
    // view that was passed.
    const std::string path(path_in);
    if (slot < 0 || slot >= index_slots) {
        error_report(ERR_PARAMETER, damaged(path, "no such index slot"));
        return 1;
    }
    FileHandle fd(open_read(path));
    if (!fd.ok()) {
        error_report(ERR_READ_OPEN, path);
        return 1;
    }
    IndexBytes b{};
    // A file that ends before this slot is reported as a wrong size. rec is assigned after a whole
    // read and so keeps its old value on each failure.
    if (!fd_read_at(fd.get(), b.data(), b.size(), slot_offset(slot))) {
        fd.reset();
        error_report(ERR_FILE_SIZE, damaged(path, "short index file"));
        return 1;
    }
    rec = index_decode(b);
    return 0;
}

namespace {

// index_file_first_free through a descriptor open on the file at path.
int first_free_in(int fd, const std::string& path, int first)
{
    if (first < 0 || first >= index_slots) {
        error_report(ERR_PARAMETER, damaged(path, "no such index slot"));
        return -1;
    }
    // The result index_slots means that no slot from first on is free.
    for (int slot = first; slot < index_slots; ++slot) {
        IndexBytes b{};
        // The result here is the slot that could not be read and not -1, so a slot number does not
        // prove that nothing was reported.
        if (!fd_read_at(fd, b.data(), b.size(), slot_offset(slot))) {
            error_report(ERR_FILE_SIZE, damaged(path, "short index file"));
            return slot;
        }
        // A deleted item counts as free just like a slot that was never used. A caller that must
        // keep deleted records has to choose first behind them.
        if (index_decode(b).deleted == 1)
            return slot;
    }
    return index_slots;
}

} // namespace

int index_file_first_free(std::string_view path_in, int first)
{
    const std::string path(path_in);
    FileHandle fd(open_read(path));
    if (!fd.ok()) {
        error_report(ERR_READ_OPEN, path);
        return -1;
    }
    return first_free_in(fd.get(), path, first);
}

int index_file_write(std::string_view path_in, const IndexLayout& layout, const INDEX& rec, int slot)
{
    const std::string path(path_in);
    if (slot < 0 || slot >= index_slots) {
        error_report(ERR_PARAMETER, damaged(path, "no such index slot"));
        return 1;
    }
    // Taken before the open and held until the return, so the check of the size and the write are
    // one step for other users of the lock.
    MemLock hold = lock_mem();
    FileHandle fd(open_retry(path, O_RDWR));
    if (!fd.ok()) {
        error_report(ERR_WRITE_OPEN, path);
        return 1;
    }
    // A write to a cut file would lengthen it and leave a gap of zeros that reads as live records,
    // since deleted would be 0. A size that cannot be had is negative and ends here too.
    if (fd_file_size(fd.get()) < layout.header_size) {
        fd.reset();
        error_report(ERR_FILE_SIZE, damaged(path, "short index file"));
        return 1;
    }
    // When a write fails, write_slot has put the old bytes back; a failed flush is reported
    // without that.
    if (!write_slot(fd.get(), layout, rec, slot) || !fd_sync(fd.get())) {
        fd.reset();
        error_report(ERR_WRITE, path);
        return 1;
    }
    return 0;
}

int index_file_create(std::string_view path_in, const IndexLayout& layout, int32_t first_number,
                      int32_t keep_below)
{
    const std::string path(path_in);
    MemLock hold = lock_mem();
    if (path.empty()) {
        error_report(ERR_CREATE_OPEN, path);
        return 1;
    }
    // Creating the file again would wipe its items. Live records numbered keep_below or higher do
    // not prevent it, as they are beyond what the area has given out.
    if (path_exists(path) && holds_live_items(path, first_number, keep_below)) {
        error_report(ERR_FILE_DATA, damaged(path, "index file in use; not created again"));
        return 1;
    }
    AtomicFileWriter out(path);
    if (!out.ok()) {
        error_report(ERR_CREATE_OPEN, path);
        return 1;
    }
    const std::vector<uint8_t> img = empty_image(layout);
    // The image replaces the file at commit, so others see the old file or a complete empty one.
    // Result 2 tells a failed write from the 1 of the earlier checks.
    if (!out.write(img.data(), img.size()) || !out.commit()) {
        out.discard();
        error_report(ERR_WRITE, path);
        return 2;
    }
    return 0;
}

std::string index_empty_image(const IndexLayout& layout)
{
    const std::vector<uint8_t> img = empty_image(layout);
    return std::string(reinterpret_cast<const char*>(img.data()), img.size());
}

int index_file_create_new(std::string_view path_in, const IndexLayout& layout)
{
    const std::string path(path_in);
    if (path_exists(path))
        return 0;
    const std::vector<uint8_t> img = empty_image(layout);
    const std::string_view bytes(reinterpret_cast<const char*>(img.data()), img.size());
    // Another line may have made the file since the first look. The creation then fails but the
    // file is there, which is what the caller asked for. An existing file is not touched.
    if (create_new_file(path, bytes) || path_exists(path))
        return 0;
    error_report(ERR_WRITE, path);
    return 1;
}

int index_file_append(std::string_view path_in, const IndexLayout& layout, INDEX& rec, int slot,
                      std::string_view text)
{
    const std::string path(path_in);
    if (slot < 0 || slot >= index_slots) {
        error_report(ERR_PARAMETER, damaged(path, "no such index slot"));
        return 1;
    }
    MemLock hold = lock_mem();
    FileHandle fd(open_retry(path, O_RDWR));
    if (!fd.ok()) {
        error_report(ERR_WRITE_OPEN, path);
        return 1;
    }
    const int64_t end = fd_file_size(fd.get());
    if (end < layout.header_size) {
        fd.reset();
        error_report(ERR_FILE_SIZE, damaged(path, "short index file"));
        return 1;
    }
    // Offset and length are 32-bit fields of the record, so the end of the text must not go beyond
    // INT32_MAX. The sum itself is made in 64 bits.
    if (end + static_cast<int64_t>(text.size()) > INT32_MAX) {
        fd.reset();
        error_report(ERR_FILE_SIZE, damaged(path, "index file full"));
        return 1;
    }
    // Works on a copy, so the caller's record gets its offset and length when the append has
    // succeeded and stays unchanged otherwise.
    INDEX out = rec;
    out.text_offset = static_cast<int32_t>(end);
    out.text_length = static_cast<int32_t>(text.size());
    // The text first, on disk, then the record that names it, on disk too;
    // a failure of either leaves the file as it was.
    bool good = fd_write_at(fd.get(), text.data(), text.size(), end) && fd_sync(fd.get());
    if (good) {
        good = write_slot(fd.get(), layout, out, slot);
        if (good && !fd_sync(fd.get())) {
            // After a failed flush it is unknown how much of the record is on disk. The slot is
            // made unused before the text is cut off, so that it does not name text that is gone.
            write_slot(fd.get(), layout, unused_record(slot, layout), slot);
            good = false;
        }
    }
    if (!good) {
        // Drops the new text, whole or partial, by going back to the old length. The result is
        // ignored because the failure is reported below anyway.
        [[maybe_unused]] const bool cut = fd_truncate(fd.get(), end);
        fd.reset();
        error_report(ERR_WRITE, path);
        return 2;
    }
    rec = out;
    return 0;
}

// ---- appends in stages ----

void StagedAppend::begin(std::string_view path, const IndexLayout& layout)
{
    path_ = std::string(path);
    layout_ = layout;
    // An offset_ of -1 means no text is in place, which put_record and withdraw test; a slot_ of
    // -1 means no record is written. Each of the two ways to place text starts here, so one object
    // can serve several appends.
    offset_ = -1;
    made_ = false;
    slot_ = -1;
}

// Adds the text behind the end of an existing file without flushing it. flush() must succeed
// before put_record if the record is not to reach the disk ahead of its text. None of the stages
// takes the MemLock itself.
int StagedAppend::put_text(std::string_view path, const IndexLayout& layout, std::string_view text)
{
    begin(path, layout);
    // This second descriptor is opened without sharing restrictions and stays open after the
    // writing one is closed, so that flush, first_free and same_file can work without holding the
    // file.
    view_.reset(open_read(path_));
    FileHandle fd(open_retry(path_, O_RDWR));
    // The file may be replaced under its name between the two opens. The test makes sure that
    // view_ is still the file of that name before text is added.
    if (!fd.ok() || !view_.ok() || !fd_is_file_at(view_.get(), path_.c_str())) {
        error_report(ERR_WRITE_OPEN, path_);
        return 1;
    }
    const int64_t end = fd_file_size(fd.get());
    if (end < layout.header_size) {
        error_report(ERR_FILE_SIZE, damaged(path_, "short index file"));
        return 1;
    }
    if (end + static_cast<int64_t>(text.size()) > INT32_MAX) {
        error_report(ERR_FILE_SIZE, damaged(path_, "index file full"));
        return 1;
    }
    if (!fd_write_at(fd.get(), text.data(), text.size(), end)) {
        // Removes a partly written text, so the next append starts at the old end. offset_ is
        // still -1 and a later withdraw does nothing.
        [[maybe_unused]] const bool cut = fd_truncate(fd.get(), end);
        error_report(ERR_WRITE, path_);
        return 2;
    }
    offset_ = end;
    length_ = static_cast<int64_t>(text.size());
    return 0;
}

int StagedAppend::create_with_text(std::string_view path, const IndexLayout& layout, std::string_view text)
{
    begin(path, layout);
    std::vector<uint8_t> img = empty_image(layout);
    // The text goes directly behind the empty header, so its offset is header_size and the new
    // file appears under its name with the text already in it.
    img.insert(img.end(), text.begin(), text.end());
    FileHandle made;
    const NewFile r = make_named_file(
        path_, std::string_view(reinterpret_cast<const char*>(img.data()), img.size()), made, false);
    // Results 3, the name is taken, and 4, no unnamed files here, are not reported: they are no
    // errors, and the caller can choose another way to place the text.
    if (r == NewFile::taken)
        return 3;
    if (r == NewFile::unsupported)
        return 4;
    if (r != NewFile::made) {
        error_report(ERR_WRITE, path_);
        return 1;
    }
    view_ = std::move(made);
    offset_ = layout.header_size;
    length_ = static_cast<int64_t>(text.size());
    // Tells flush() that the name in the directory needs flushing too, since the file was made
    // without it.
    made_ = true;
    return 0;
}

bool StagedAppend::flush()
{
    // Any descriptor of a file flushes what every other one wrote to it.
    if (view_.ok() && fd_datasync(view_.get()) && (!made_ || dir_sync(dir_of(path_))))
        return true;
    error_report(ERR_WRITE, path_);
    return false;
}

// Reads through view_, so it does not wait for a holder of the file. The results are those of
// first_free_in.
int StagedAppend::first_free(int first) const
{
    if (!view_.ok()) {
        error_report(ERR_READ_OPEN, path_);
        return -1;
    }
    return first_free_in(view_.get(), path_, first);
}

bool StagedAppend::same_file() const
{
    // A file that was replaced or removed lives on behind the open descriptor; comparing it with
    // what the path names now shows this.
    return view_.ok() && fd_is_file_at(view_.get(), path_.c_str());
}

int StagedAppend::put_record(INDEX& rec, int slot)
{
    // Without a placed text there is no offset to store. This refuses a record before put_text or
    // create_with_text has succeeded, and after withdraw.
    if (offset_ < 0 || slot < 0 || slot >= index_slots) {
        error_report(ERR_PARAMETER, damaged(path_, "no text for the record"));
        return 1;
    }
    // The file is opened by its name and not compared with view_, so a caller who must allow for a
    // replaced file asks same_file() first. The record is not flushed here; flush() does that as
    // well.
    FileHandle fd(open_retry(path_, O_RDWR));
    if (!fd.ok()) {
        error_report(ERR_WRITE_OPEN, path_);
        return 1;
    }
    INDEX out = rec;
    out.text_offset = static_cast<int32_t>(offset_);
    out.text_length = static_cast<int32_t>(length_);
    if (!write_slot(fd.get(), layout_, out, slot)) {
        error_report(ERR_WRITE, path_);
        return 2;
    }
    // Remembered so that withdraw knows which slot to empty.
    slot_ = slot;
    rec = out;
    return 0;
}

void StagedAppend::withdraw()
{
    // Nothing is undone in a file that has meanwhile taken the name, because offset and slot
    // belong to the old one.
    if (offset_ < 0 || !same_file())
        return;
    FileHandle fd(open_retry(path_, O_RDWR));
    if (!fd.ok())
        return;
    // The record goes first, then the text, so an interruption in between leaves spare text and
    // not a record that points past the end.
    if (slot_ >= 0)
        write_slot(fd.get(), layout_, unused_record(slot_, layout_), slot_);
    // The text is cut off while it is still the last thing in the file. With offset 20000 and
    // length 500 the size must be 20500; if another append has followed, the bytes stay.
    if (fd_file_size(fd.get()) == offset_ + length_ && !fd_truncate(fd.get(), offset_))
        error_report(ERR_WRITE, path_);
    // Makes a second call do nothing and put_record refuse until new text has been placed.
    offset_ = -1;
    slot_ = -1;
}

// ---- checks and repairs ----

bool index_slot_unused(const INDEX& r)
{
    // The deleted mark alone does not suffice, because idx_delete sets it and leaves the time and
    // the text fields. The rest of the test fits what unused_record writes.
    return r.deleted == 1 && r.time == 0 && r.text_length == 0 && r.text_offset == 0;
}

// Reads the header in one go and reports nothing: the outcome is in out. With opened false the
// other fields keep their defaults.
void index_file_scan(std::string_view path_in, const IndexLayout& layout, IndexFileScan& out)
{
    out = IndexFileScan{};
    FileHandle fd(open_read(std::string(path_in)));
    if (!fd.ok())
        return;
    out.opened = true;
    out.size = std::max<int64_t>(fd_file_size(fd.get()), 0);
    // At most header_size bytes are read. A shorter file gives a shorter head, and the loops below
    // take from it what is complete.
    std::vector<uint8_t> head(static_cast<std::size_t>(std::min(out.size, layout.header_size)));
    // After a failed read head is empty, so no record counts as whole although size still holds
    // the length.
    if (!head.empty() && !fd_read_at(fd.get(), head.data(), head.size(), 0))
        head.clear();
    const int64_t have = static_cast<int64_t>(head.size());
    for (int slot = 0; slot < index_slots; ++slot) {
        if (slot_offset(slot) + static_cast<int64_t>(index_record_size) > have)
            break;
        out.recs[static_cast<std::size_t>(slot)] = index_decode(
            std::span<const uint8_t, index_record_size>(head.data() + slot_offset(slot), index_record_size));
        // whole counts the complete records from slot 0 on. The loop stops at the first cut one,
        // so the records below whole are there without a gap.
        out.whole = slot + 1;
    }
    const int64_t words_end = index_table_end + 4 * index_slots;
    // All records must be complete and, where the layout has time words, the table behind them as
    // well.
    out.table_whole = out.whole == index_slots &&
                      (layout.time_words == IndexLayout::none || have >= words_end);
    if (layout.time_words == IndexLayout::none)
        return;
    for (int slot = 0; slot < index_slots; ++slot) {
        const int64_t off = index_table_end + 4 * static_cast<int64_t>(slot);
        if (off + 4 > have)
            break;
        // The word is stored with its low byte first: the bytes 78 56 34 12 (hex) give 0x12345678
        // on any host.
        const uint8_t* p = head.data() + off;
        out.time_words[static_cast<std::size_t>(slot)] = static_cast<uint32_t>(p[0]) |
                                                          (static_cast<uint32_t>(p[1]) << 8) |
                                                          (static_cast<uint32_t>(p[2]) << 16) |
                                                          (static_cast<uint32_t>(p[3]) << 24);
    }
}

int index_scan_last_used(const IndexFileScan& scan)
{
    // Runs down from the last complete record. A deleted item still counts as used, so its slot
    // can be the result; -1 means that no slot was used.
    for (int slot = scan.whole - 1; slot >= 0; --slot)
        if (!index_slot_unused(scan.recs[static_cast<std::size_t>(slot)]))
            return slot;
    return -1;
}

bool index_slot_torn(const IndexFileScan& scan, const IndexLayout& layout, int slot)
{
    if (slot < 0 || slot >= scan.whole)
        return false;
    const INDEX& r = scan.recs[static_cast<std::size_t>(slot)];
    if (index_slot_unused(r))
        return false;
    // Added in 64 bits, so damaged fields with large values cannot wrap round to an end that looks
    // right.
    const int64_t text_end = static_cast<int64_t>(r.text_offset) + r.text_length;
    // The text must lie between the header and the end of the file. This holds for deleted items
    // too, as they keep their text.
    if (r.text_length < 0 || r.text_offset < layout.header_size || text_end > scan.size)
        return true;
    // write_slot writes the record first and its word second, so a used record with a zero word
    // shows a write that stopped in between. Layouts with last_res_time are not judged by their
    // word.
    return layout.time_words == IndexLayout::item_time && scan.time_words[static_cast<std::size_t>(slot)] == 0;
}

int index_file_withdraw(std::string_view path_in, const IndexLayout& layout, const INDEX& rec, int slot)
{
    const std::string path(path_in);
    if (slot < 0 || slot >= index_slots) {
        error_report(ERR_PARAMETER, damaged(path, "no such index slot"));
        return 1;
    }
    MemLock hold = lock_mem();
    FileHandle fd(open_retry(path, O_RDWR));
    if (!fd.ok()) {
        error_report(ERR_WRITE_OPEN, path);
        return 1;
    }
    const int64_t size = fd_file_size(fd.get());
    // The slot is emptied before the text is cut, so a failure in between does not leave a record
    // naming text that is gone.
    bool good = write_slot(fd.get(), layout, unused_record(slot, layout), slot);
    const int64_t text_end = static_cast<int64_t>(rec.text_offset) + rec.text_length;
    // The text is removed if it ends exactly at the end of the file. Text with something behind it
    // stays, for cutting there would destroy the later items' text. The header is protected by the
    // test of the offset.
    if (good && rec.text_offset >= layout.header_size && rec.text_length >= 0 && text_end == size)
        good = fd_truncate(fd.get(), rec.text_offset);
    if (!good || !fd_sync(fd.get())) {
        fd.reset();
        error_report(ERR_WRITE, path);
        return 1;
    }
    return 0;
}

namespace {

// How a record's text came from its file.
enum class TextRead { whole, past_end, failed };

TextRead read_text_from(int fd, const IndexLayout& layout, const INDEX& rec, std::string& text)
{
    const int64_t size = fd_file_size(fd);
    const int64_t off = rec.text_offset;
    const int64_t len = rec.text_length;
    // A text that ends exactly at the end of the file is still whole. The test comes before the
    // resize, so a damaged length cannot ask for more memory than the file has bytes.
    if (len < 0 || off < layout.header_size || off + len > size)
        return TextRead::past_end;
    text.resize(static_cast<std::size_t>(len));
    // An empty text is whole without a read.
    if (len > 0 && !fd_read_at(fd, text.data(), text.size(), off)) {
        text.clear();
        return TextRead::failed;
    }
    return TextRead::whole;
}

// 0 for a whole text, else 1 with the failure reported.
int report_text_read(TextRead got, const std::string& path)
{
    switch (got) {
    case TextRead::whole: return 0;
    case TextRead::past_end: error_report(ERR_FILE_DATA, damaged(path, "text past end of file")); break;
    case TextRead::failed: error_report(ERR_READ, path); break;
    }
    return 1;
}

} // namespace

int index_file_read_text(std::string_view path_in, const IndexLayout& layout, const INDEX& rec,
                         std::string& text)
{
    const std::string path(path_in);
    text.clear();
    FileHandle fd(open_read(path));
    if (!fd.ok()) {
        error_report(ERR_READ_OPEN, path);
        return 1;
    }
    const TextRead got = read_text_from(fd.get(), layout, rec, text);
    fd.reset(); // closed before a report opens the error log
    return report_text_read(got, path);
}

// Reads through a descriptor the caller already has and leaves it open; path serves the report
// alone.
int index_file_read_text_at(int fd, std::string_view path, const IndexLayout& layout, const INDEX& rec,
                            std::string& text)
{
    text.clear();
    return report_text_read(read_text_from(fd, layout, rec, text), std::string(path));
}

// ---- area operations ----

int idx_read(const IndexArea& area, int32_t n, INDEX& rec)
{
    // A number outside the stored range gives 1 without a report, while a file that cannot be read
    // is reported by index_file_read.
    if (!in_stored_range(area, n))
        return 1;
    const std::string path(idx_path(area, n));
    if (index_file_read(path, idx_slot(n), rec) != 0)
        return 1;
    // The number asked for counts, whatever the record holds; an unused slot, for one, carries its
    // place within the file.
    rec.number = n;
    return 0;
}

int idx_write(const IndexArea& area, const INDEX& rec)
{
    const std::string path(idx_path(area, rec.number));
    if (rec.number < 1 || path.empty()) {
        error_report(ERR_WRITE_OPEN, path);
        return 1;
    }
    return index_file_write(path, idx_layout(area), rec, idx_slot(rec.number));
}

int idx_create_for(const IndexArea& area, int32_t n)
{
    const std::string path(idx_path(area, n));
    if (n < 1 || path.empty()) {
        error_report(ERR_CREATE_OPEN, path);
        return 1;
    }
    // Integer division gives the first item of the file: for n = 250, 249 / 100 * 100 + 1 is 201.
    // With area.next as the limit, items already given out keep the file from being made anew.
    const int32_t first = (n - 1) / index_slots * index_slots + 1;
    return index_file_create(path, idx_layout(area), first, area.next);
}

int idx_create(const IndexArea& area)
{
    return idx_create_for(area, area.next);
}

int idx_append(const IndexArea& area, INDEX& rec, std::string_view text)
{
    // Held across the look for the file, its creation and the append, so no other user of the lock
    // comes between them. The functions called take the lock again, so it must allow the same line
    // to take it more than once.
    MemLock hold = lock_mem();
    const std::string path(idx_path(area, rec.number));
    if (rec.number < 1 || path.empty()) {
        error_report(ERR_WRITE_OPEN, path);
        return 1;
    }
    if (!path_exists(path)) {
        // Passes on the 1 or 2 of the creation, which has been reported already.
        if (const int rc = idx_create_for(area, rec.number); rc != 0)
            return rc;
    }
    return index_file_append(path, idx_layout(area), rec, idx_slot(rec.number), text);
}

int idx_withdraw(const IndexArea& area, const INDEX& rec)
{
    const std::string path(idx_path(area, rec.number));
    if (rec.number < 1 || path.empty()) {
        error_report(ERR_WRITE_OPEN, path);
        return 1;
    }
    return index_file_withdraw(path, idx_layout(area), rec, idx_slot(rec.number));
}

int idx_delete(const IndexArea& area, int32_t n)
{
    // Covers reading and writing back, so a change made by another line under the lock in between
    // is not lost.
    MemLock hold = lock_mem();
    INDEX rec;
    if (idx_read(area, n, rec) != 0)
        return 1;
    // The one field that changes: text, times and title remain in the file, and a walk with sigop
    // set still finds the item.
    rec.deleted = 1;
    return idx_write(area, rec);
}

int idx_read_text(const IndexArea& area, const INDEX& rec, std::string& text)
{
    const std::string path(idx_path(area, rec.number));
    return index_file_read_text(path, idx_layout(area), rec, text);
}

// The search starts with n itself, so to go on after a hit the caller passes the next number. A
// result of 1 stands for nothing found, a failed read, a break and a step of 0 alike, and rec is
// then unchanged.
int idx_search(const IndexArea& area, const IndexWalk& walk, int32_t n, INDEX& rec, int author,
               std::string_view text, int step)
{
    if (step == 0)
        return 1;
    // Larger steps are reduced to their sign, so no item is jumped over.
    step = step > 0 ? 1 : -1;
    SlotProbe probe;
    while (n >= walk.first && n <= walk.last) {
        INDEX r;
        if (!probe.on_disk(area, n)) {
            // A missing or cut index file: its items are gone, the walk
            // goes on with the next file.
            const int32_t file_first = (n - 1) / index_slots * index_slots + 1;
            // With item 250 in a missing file, file_first is 201: a forward walk goes on at 301, a
            // backward one at 200.
            n = step > 0 ? file_first + index_slots : file_first - 1;
            continue;
        }
        // The record is on disk, so this is a failed read or a number outside the stored range;
        // both end the walk and do not skip the item.
        if (idx_read(area, n, r) != 0)
            return 1;
        // Tested for each record read, so a user's break ends a long search early.
        if (cur_task != nullptr && cur_task->break_flag != 0)
            return 1;
        // With sigop set deleted items are found as well, and the caller has to look at deleted
        // itself.
        if ((walk.sigop || r.deleted == 0) && matches(area, r, author, text)) {
            rec = r;
            return 0;
        }
        n += step;
    }
    return 1;
}

int idx_skip_deleted(const IndexArea& area, const IndexWalk& walk, int32_t n, INDEX& rec, int step)
{
    // Author 0 and an empty text switch both conditions off, which leaves the first item in the
    // given direction that the walk may see.
    return idx_search(area, walk, n, rec, 0, {}, step);
}

// ---- forms on an area record ----

std::string_view idx_path(const BDATA* area, int32_t n)
{
    IndexArea a;
    if (!describe(area, a))
        return make_path("", "");
    return idx_path(a, n);
}

int idx_read(const BDATA* area, int32_t n, INDEX& rec)
{
    IndexArea a;
    // An area that cannot be described gives 1 without a report; the other forms below do the
    // same.
    return describe(area, a) ? idx_read(a, n, rec) : 1;
}

int idx_write(const BDATA* area, const INDEX& rec)
{
    IndexArea a;
    return describe(area, a) ? idx_write(a, rec) : 1;
}

int idx_create(const BDATA* area)
{
    IndexArea a;
    return describe(area, a) ? idx_create(a) : 1;
}

int idx_append(const BDATA* area, INDEX& rec, std::string_view text)
{
    IndexArea a;
    return describe(area, a) ? idx_append(a, rec, text) : 1;
}

int idx_withdraw(const BDATA* area, const INDEX& rec)
{
    IndexArea a;
    return describe(area, a) ? idx_withdraw(a, rec) : 1;
}

int idx_delete(const BDATA* area, int32_t n)
{
    IndexArea a;
    return describe(area, a) ? idx_delete(a, n) : 1;
}

int idx_read_text(const BDATA* area, const INDEX& rec, std::string& text)
{
    IndexArea a;
    return describe(area, a) ? idx_read_text(a, rec, text) : 1;
}

int idx_skip_deleted(const BDATA* area, int32_t n, INDEX& rec, int step)
{
    IndexArea a;
    // The limits and the view of deleted items are taken afresh from the area's hooks for each
    // call.
    return describe(area, a) ? idx_skip_deleted(a, walk_of(area), n, rec, step) : 1;
}

int idx_search(const BDATA* area, int32_t n, INDEX& rec, int author, std::string_view text, int step)
{
    IndexArea a;
    return describe(area, a) ? idx_search(a, walk_of(area), n, rec, author, text, step) : 1;
}

} // namespace kavo
