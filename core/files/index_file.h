// Article index files: the 128-byte INDEX header of every numbered item of an
// area (board article, mnotes note, pool file, system-area entry, mail) and
// the files that hold one hundred of them followed by the item texts. Names,
// creation, reading and writing of records, appending a text with its record,
// deletion, and the walks and searches over an area's records.
#pragma once

#include "platform/file_io.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kavo {

struct BDATA;

// One item header, 128 bytes on disk, little-endian. The fields at offsets
// 10, 16, 21, 22, 23 and 28 mean different things by area kind; use the
// named accessors below.
struct INDEX {
    int32_t number = 0;       // item number; an empty record carries its slot 1-100
    int32_t text_offset = 0;  // file offset of the text (pools: the description)
    int16_t author = 0;       // user serial of the author, uploader or sender
    int16_t kind16 = 0;       // offset 10
    int32_t text_length = 0;  // text bytes (pools: description; mail: text + attachment)
    int32_t kind32 = 0;       // offset 16
    int8_t deleted = 0;       // 1 deleted, 0 present; pool files -1 hidden
    int8_t kind8 = 0;         // offset 21
    uint8_t kind_u8 = 0;      // offset 22
    uint8_t kind_u8b = 0;     // offset 23
    uint32_t time = 0;        // time written
    uint32_t time2 = 0;       // offset 28
    int32_t origin_host = 0;  // 0 local; > 0 network host ID; mail -1 Internet sender
    char title[64] = {};      // NUL-terminated; pools: name, NUL, comment
    char author_id[10] = {};
    char author_handle[18] = {};

    // Mailboxes.
    int16_t& mail_no() { return kind16; }
    int32_t& attach_length() { return kind32; }
    int8_t& attached() { return kind8; }
    uint8_t& filemail() { return kind_u8; }
    uint8_t& forwarded() { return kind_u8b; }
    uint32_t& attach_time() { return time2; }
    // Mnotes notes.
    int16_t& preserved() { return kind16; }
    int32_t& res_count() { return kind32; }
    int8_t& note_status() { return kind8; } // -1 closed, 0 open, 1 author write only
    uint32_t& last_res_time() { return time2; }
    // Pool files.
    int16_t& downloads() { return kind16; }
    int32_t& file_size() { return kind32; }
    int8_t& checking() { return kind8; }
    uint8_t& binary() { return kind_u8; }
    // Boards.
    uint32_t& orig_time() { return time2; }
    uint8_t& sender_level() { return kind_u8; } // board exchange records
};

inline constexpr std::size_t index_record_size = 128;
inline constexpr int index_slots = 100;
// The highest item number the file names can carry (file 9999, slot 99).
// Numbers read from a file above it (or below 1) are damage.
inline constexpr int32_t index_max_number = 1000000;

// Byte offsets of the stored record.
namespace index_off {
inline constexpr std::size_t number = 0, text_offset = 4, author = 8, kind16 = 10, text_length = 12,
                             kind32 = 16, deleted = 20, kind8 = 21, kind_u8 = 22, kind_u8b = 23, time = 24,
                             time2 = 28, origin_host = 32, title = 36, author_id = 100, author_handle = 110;
}

using IndexBytes = std::array<uint8_t, index_record_size>;

// The codec: the only code that turns a record into its bytes and back.
void index_encode(const INDEX& rec, std::span<uint8_t, index_record_size> out);
IndexBytes index_encode(const INDEX& rec);
INDEX index_decode(std::span<const uint8_t, index_record_size> in);

// Shape of one index file: where the texts start and which time words follow
// the records (boards: one i32 per slot at 12800, the item time on a plain
// board, the last response time on an mnotes board).
struct IndexLayout {
    enum TimeWords : int { none = 0, item_time = 1, last_res_time = 2 };
    int64_t header_size = 12800; // 12800, 13200 (boards) or 14800 (mnotes boards)
    TimeWords time_words = none;
    // Mailboxes: an empty record carries its number at offset 10 too.
    bool number_twice = false;
};

inline constexpr int64_t index_table_end = 12800;

// What the index files need to know of an area.
struct IndexArea {
    int kind = 1;            // 1 board, 2 pool, 3 system area
    int serial = 0;          // BDATA.serial: the number in the file names
    bool mnotes = false;     // BDATA.mnotes
    std::string directory;   // BDATA.directory
    int32_t first_stored = 1;
    int32_t next = 1;
};

// The caller's view of an area for the walks: the visible number range and
// whether the caller is a sigop there (sees deleted records too).
struct IndexWalk {
    int32_t first = 1;
    int32_t last = 0;
    bool sigop = false;
};

// The layout of an area's index files.
IndexLayout idx_layout(const IndexArea& area);

// File name of item n's index file ("b05_0001.idx"); "" for n below 1 or an
// area kind without index files.
std::string idx_file_name(const IndexArea& area, int32_t n);

// The wildcard pattern of every index file name of the area ("b05_????.idx").
std::string idx_name_pattern(const IndexArea& area);

// The path of item n's index file, built in TASK.path.
std::string_view idx_path(const IndexArea& area, int32_t n);

// Slot (0-99) of item n.
constexpr int idx_slot(int32_t n) { return static_cast<int>((n - 1) % index_slots); }

// Reads item n's record. 0 read (INDEX.number forced to n); 1 when n lies
// outside first_stored .. next - 1 (no report), the file cannot be opened
// (error 4 with the path) or is too short to hold the record (error 9, the
// path and "short index file").
int idx_read(const IndexArea& area, int32_t n, INDEX& rec);

// Writes rec at the slot of rec.number (and the board time word), under the
// data lock, on disk when it returns. 0 written; 1 the file could not be
// opened (error 5), is damaged (error 9) or the write failed (error 8; the
// old record is put back).
int idx_write(const IndexArea& area, const INDEX& rec);

// Creates the index file that will hold area.next: 100 empty records (slot
// number, deleted 1) and the zero tail of the layout. The file is built
// aside and put in place whole. An existing file that still holds a present
// item numbered below area.next is kept as it is (error 10 reported, 1).
// 0 created; 1 failure (error 6 or 8 with the path; nothing left behind).
int idx_create(const IndexArea& area);
// The same for the file of item n.
int idx_create_for(const IndexArea& area, int32_t n);

// Appends text at the end of the index file of rec.number (created when
// missing) and writes rec with text_offset and text_length set to it, under
// the data lock. The text is synced to disk before the record names it, and
// the record before the call returns. A failure puts the file back as it
// was: 1 the file could not be made or opened, or is damaged; 2 a write
// failed (a full disk included). Both are reported with the path.
int idx_append(const IndexArea& area, INDEX& rec, std::string_view text);
// Undoes idx_append of rec (its slot empty again, its text cut off).
int idx_withdraw(const IndexArea& area, const INDEX& rec);

// Marks item n deleted (INDEX.deleted 1), under the data lock. 0 done, 1 the
// record could not be read or written.
int idx_delete(const IndexArea& area, int32_t n);

// The text of rec from item rec.number's index file. 0 read; 1 the file
// cannot be opened (error 4) or the record's text lies outside the text part
// of the file (error 10, the path and "text past end of file").
int idx_read_text(const IndexArea& area, const INDEX& rec, std::string& text);

// Walks from n by step (+1 or -1) within walk.first .. walk.last to the first
// record the caller may see (a sigop any, others a present one). 0 found
// (rec filled); 1 none in range, a read failed or a break is pending.
int idx_skip_deleted(const IndexArea& area, const IndexWalk& walk, int32_t n, INDEX& rec, int step);

// As idx_skip_deleted, and the record must match: with author above 0 a
// local item (origin 0) by that user serial; with text not empty the folded
// title contains text (pool files: the name or the comment after it).
int idx_search(const IndexArea& area, const IndexWalk& walk, int32_t n, INDEX& rec, int author,
               std::string_view text, int step);

// Path-level forms for files of the same shape under other names (mailboxes).
// slot is 0-99; `number` is the item number the slot stands for.
int index_file_read(std::string_view path, int slot, INDEX& rec);
// The first slot from `first` on whose record is deleted (an empty slot),
// through one open of the file: index_slots when every one is in
// use; a slot not whole in the file ends the walk there (reported as
// index_file_read); -1 when the file cannot be opened (reported).
int index_file_first_free(std::string_view path, int first);
int index_file_write(std::string_view path, const IndexLayout& layout, const INDEX& rec, int slot);
int index_file_create(std::string_view path, const IndexLayout& layout, int32_t first_number,
                      int32_t keep_below);
// The image of an empty file: 100 empty records and the zero tail.
std::string index_empty_image(const IndexLayout& layout);
// Creates an empty file (100 empty records) only when no file has the name:
// built aside, flushed and given the name in one step that never replaces a
// file, so no data lock is needed. 0 created, or a file had the name
// already; 1 failure (error 6 or 8 with the path; nothing left behind).
int index_file_create_new(std::string_view path, const IndexLayout& layout);
// 0 appended; 1 the file could not be opened or is damaged (reported);
// 2 a write failed, a full disk included (reported; the file as it was).
int index_file_append(std::string_view path, const IndexLayout& layout, INDEX& rec, int slot,
                      std::string_view text);
int index_file_read_text(std::string_view path, const IndexLayout& layout, const INDEX& rec,
                         std::string& text);
// The same from the file already open on fd (path names it in reports).
int index_file_read_text_at(int fd, std::string_view path, const IndexLayout& layout, const INDEX& rec,
                            std::string& text);

// An append in stages, for a caller that keeps the data lock short: the text
// goes to the end of the file under the lock and to disk without it; the
// record that names it is written under the lock again, once same_file()
// shows the file was not removed or renamed over meanwhile, and goes to disk
// without the lock. So a record never names a text that is not on disk, and
// no flush runs under the data lock. The caller holds the data lock around
// put_text, same_file, put_record and withdraw; flush needs none.
class StagedAppend {
public:
    // Writes text at the end of the file at path (not yet on disk). 0; 1 the
    // file cannot be opened, is damaged or full; 2 a write failed (the file
    // as it was). Failures are reported with the path.
    int put_text(std::string_view path, const IndexLayout& layout, std::string_view text);
    // Makes the file at path, which must not exist, with its empty record
    // table and text after it; the name appears with the whole file or not
    // at all (flush() puts both on disk). 0; 3 a file has that name now and
    // 4 the file system cannot make it this way (the text went nowhere); 1
    // it could not be made (reported).
    int create_with_text(std::string_view path, const IndexLayout& layout, std::string_view text);
    // Puts what was written so far on disk (and the name of a file made).
    // False on failure (reported).
    bool flush();
    // The file was made by create_with_text.
    bool made() const { return made_; }
    // The path still names the file the text went into.
    bool same_file() const;
    // index_file_first_free on the file the text went into.
    int first_free(int first) const;
    // Writes rec into slot with text_offset and text_length naming the text
    // (set in rec too). 0; 1 the file cannot be opened; 2 the write failed
    // (the slot as it was). Reported.
    int put_record(INDEX& rec, int slot);
    // Takes the append back when the file is still the same: the record's
    // slot empty again, the text cut off when nothing follows it (else it
    // stays as bytes no record names).
    void withdraw();

private:
    // A new append into the file at path: nothing of it placed yet.
    void begin(std::string_view path, const IndexLayout& layout);

    std::string path_;
    IndexLayout layout_;
    FileHandle view_; // a plain descriptor on the file the text went into
    int64_t offset_ = -1;
    int64_t length_ = 0;
    int slot_ = -1;
    bool made_ = false;
};

// ---- Checking and repairing files after a crash ----

// The record a slot holds from the file's creation until an item is written
// there.
bool index_slot_unused(const INDEX& rec);

// One index file read whole for a check: its records and time words.
struct IndexFileScan {
    bool opened = false;  // the file could be opened
    int64_t size = 0;     // its length in bytes
    int whole = 0;        // records that lie wholly inside the file
    bool table_whole = false; // the record table and its time words are all there
    std::array<INDEX, index_slots> recs{};
    std::array<uint32_t, index_slots> time_words{};
};
void index_file_scan(std::string_view path, const IndexLayout& layout, IndexFileScan& out);

// The last used slot of a scanned file, -1 none.
int index_scan_last_used(const IndexFileScan& scan);

// True when the slot holds a record whose writing was cut off: the record
// is there but the time word written after it is still 0, or its text lies
// past the end of the file (boards).
bool index_slot_torn(const IndexFileScan& scan, const IndexLayout& layout, int slot);

// Puts the slot back to its empty record (time word 0) and cuts the file
// where rec's text began when that text is the last thing in the file:
// undoes an append. Under the data lock. 0 done; 1 failure (reported).
int index_file_withdraw(std::string_view path, const IndexLayout& layout, const INDEX& rec, int slot);

// ---- The area record's side, filled in by the area layer at start-up ----

struct IndexAreaOps {
    // The index-file view of an area record.
    IndexArea (*describe)(const BDATA* area) = nullptr;
    // The caller is a sysop or sigop of the area.
    bool (*is_sigop)(const BDATA* area) = nullptr;
    // Resolves an ID typed as an author to a user serial (0 none; it tells
    // the caller why).
    int (*input_user)(std::string_view id) = nullptr;
};
extern IndexAreaOps index_area_ops;

// The forms on an area record, through index_area_ops (and area_range_ops
// for the visible range). Without the area layer they fail with 1.
std::string_view idx_path(const BDATA* area, int32_t n);
int idx_read(const BDATA* area, int32_t n, INDEX& rec);
int idx_write(const BDATA* area, const INDEX& rec);
int idx_create(const BDATA* area);
int idx_append(const BDATA* area, INDEX& rec, std::string_view text);
int idx_withdraw(const BDATA* area, const INDEX& rec);
int idx_delete(const BDATA* area, int32_t n);
int idx_read_text(const BDATA* area, const INDEX& rec, std::string& text);
int idx_skip_deleted(const BDATA* area, int32_t n, INDEX& rec, int step);
int idx_search(const BDATA* area, int32_t n, INDEX& rec, int author, std::string_view text, int step);

} // namespace kavo
