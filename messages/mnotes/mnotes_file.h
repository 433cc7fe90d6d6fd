// Mnotes files: the response file of a note ("n05_0012.mn": the group
// table, one TABLE of post times and offsets per hundred responses, and the
// RES headers each followed by its text), the NOTEID origins an mnotes
// index file keeps after its time table, and the storage operations on
// them: find, read and rewrite one response, find the first response newer
// than a time, append a response, and cut off or replace the last one.
#pragma once

#include "areas/tree/area_record.h"
#include "core/files/index_file.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kavo {

inline constexpr int MN_MAX_RES = 10000;
inline constexpr int mn_group_size = 100;
inline constexpr int mn_groups = MN_MAX_RES / mn_group_size;

inline constexpr std::size_t res_record_size = 64;
inline constexpr std::size_t res_table_size = 800;
inline constexpr std::size_t res_groups_size = 400;
inline constexpr std::size_t noteid_record_size = 16;
inline constexpr int64_t noteid_table_offset = 13200;

// One response header, 64 bytes on disk, little-endian.
struct RES {
    uint32_t note = 0;        // note number
    uint32_t number = 0;      // response number 1..MN_MAX_RES
    uint32_t text_offset = 0; // file offset of the text (header offset + 64)
    int16_t author = 0;       // user serial on the host where it was written
    uint32_t text_length = 0;
    uint32_t time = 0;        // time stored on this host
    int16_t deleted = 0;      // 1 deleted
    char author_id[10] = {};
    char author_handle[18] = {};
    uint32_t origin_host = 0; // 0 local, else the network host ID
    uint32_t origin_time = 0; // post time at the origin host
};

namespace res_off {
inline constexpr std::size_t note = 0, number = 4, text_offset = 8, author = 12, text_length = 14, time = 18,
                             deleted = 22, author_id = 24, author_handle = 34, origin_host = 52, origin_time = 56;
}
static_assert(res_off::origin_time + 4 + 4 == res_record_size);
static_assert(res_off::author_handle + sizeof(RES::author_handle) == res_off::origin_host);

using ResBytes = std::array<uint8_t, res_record_size>;
void res_encode(const RES& r, std::span<uint8_t, res_record_size> out);
RES res_decode(std::span<const uint8_t, res_record_size> in);

// The origin of an imported note, entry k of the table at 13200 of an
// mnotes index file. All zero for a local note.
struct NOTEID {
    int16_t board = 0;  // board number at the origin host
    int32_t note = 0;   // note number at the origin host
    uint32_t time = 0;  // note time at the origin host
};
namespace noteid_off {
inline constexpr std::size_t board = 0, note = 2, time = 6;
}
static_assert(noteid_off::time + 4 + 6 == noteid_record_size);

using NoteIdBytes = std::array<uint8_t, noteid_record_size>;
void noteid_encode(const NOTEID& id, std::span<uint8_t, noteid_record_size> out);
NOTEID noteid_decode(std::span<const uint8_t, noteid_record_size> in);

// Note n's origin entry. 0 read; 1 the index file cannot be read (error 4
// or 9), or the entry is damaged (not all zero, board or note 0: error 10).
int mn_read_noteid(const BDATA* board, int32_t n, NOTEID& id);
// Writes note n's origin entry (the exchange import), under the data lock.
// 0 written and flushed; 1 failure (error 5 or 8).
int mn_write_noteid(const BDATA* board, int32_t n, const NOTEID& id);

// Path of note n's response file: BDATA.directory/"n%02d_%04ld.mn".
std::string mn_path(const BDATA* board, int32_t note);

// Reads response n of note `note`: through the group table and the group's
// TABLE, every offset and length checked against the file. 0 read (number
// and text_offset as found); 1 the file cannot be opened (error 4 with the
// path), or is damaged (error 10 with the path and the fault).
int mn_get_res(const BDATA* board, int32_t note, int32_t n, RES& res);

// The text of a response read with mn_get_res. 0, or 1 after error 4 / 10.
int mn_read_res_text(const BDATA* board, const RES& res, std::string& text);

// Rewrites the header of response res.number in place, under the data
// lock. 0 written and flushed; 1 failure (error 5, 8 or 10).
int mn_put_res(const BDATA* board, const RES& res);

// The first response of the note posted after time t: count + 1 when none
// is newer; 0 when count is 0 or the file cannot be read (error 4 as a
// notice).
int32_t mn_first_new(const BDATA* board, int32_t note, int32_t count, uint32_t t);

// Appends a response with text by the session user to note.number, under
// the data lock: the note is re-read first (refused when it cannot be read,
// is deleted or is full); the text, its header and the TABLE entries reach
// the disk before the note record counts the response. 0 stored (note
// re-read and updated); 1 refused or failed (reported; the count
// unchanged).
int mn_store_res_text(BDATA* board, INDEX& note, std::string_view text);
// The same with the text of the line's editor.
int mn_store_res(BDATA* board, INDEX& note);
// The same for a response by `who` (its author, ID, handle and origin; the
// rest is set here), without counting a write of the session user: the
// exchange import.
int mn_append_res(BDATA* board, INDEX& note, const RES& who, std::string_view text);

// Cuts the last response (number note.res_count()) off the file and drops
// its TABLE when it was the only one of its group. The caller holds the
// data lock and has just re-read the note. The note record goes first, so
// a crash leaves only unused bytes at the end. 0 done (note updated); 1
// failure (reported; nothing changed).
int mn_cut_last(BDATA* board, INDEX& note);

// Puts text in place of the last response `old`, which must still be the
// note's last response and unchanged since it was read; the number stays,
// the time becomes now. The new text is written and flushed before the
// TABLE names it, so a crash leaves the old or the new response. Under the
// data lock. 0 replaced (note re-read); 2 the response is no longer the
// last or changed (nothing done); 1 failure (reported; old kept).
int mn_replace_last(BDATA* board, INDEX& note, const RES& old, std::string_view text);

// The response count of a note record held as const.
inline int32_t mn_res_count(const INDEX& note)
{
    INDEX n = note;
    return n.res_count();
}

// A response header as the caller's own: written on this host (origin 0)
// by the session user.
bool mn_is_own(const RES& res);

} // namespace kavo
