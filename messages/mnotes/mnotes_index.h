// Mnotes boards, index level: the slots of a board whose BDATA.mnotes is
// set (welcome, policy, list, search and write; the read command is in
// mnotes_index_reader.h, the web view in mnotes_web.h), the one-line index
// entry of a note, the search for the next unread note, retitling, expiry
// and the start-up repair of a board's response files.
#pragma once

#include "areas/tree/area_record.h"
#include "core/files/index_file.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kavo {

int mnindex_welcome(BDATA* board);
void mnindex_policy(BDATA* board);
void mnindex_list(BDATA* board, const char* arg);
void mnindex_search(BDATA* board, const char* arg);
// The write slot: a new note needs the make-note right.
int mnindex_write(BDATA* board, const char* default_title, int from_cmd);

// Lists notes from..to (either direction) with the caller's mark. 0, or 1
// when the caller stopped.
int mnindex_list_range(BDATA* board, int32_t from, int32_t to);

// The index line of a note (with its line end), cut to width - 1 columns;
// empty for a note the caller does not see (a sigop: an expired one; others:
// any deleted one). The note is new ('>') when its last response time is at
// or after mark.
std::string mnindex_line_text(BDATA* board, const INDEX& note, uint32_t mark, int width);
// The same printed (HTML-escaped on a web line). 0, or 1 when stopped.
int mnindex_line(BDATA* board, const INDEX& note, uint32_t mark);

// The next note from n by step (+1 / -1) whose last response is later than
// mark, visible to the caller and not in the skip list (note filled). The
// first number outside area_first..area_last when there is none;
// BDATA.next when n is at or past it or an index file cannot be read.
int32_t mnindex_next_unread(BDATA* board, INDEX& note, int32_t n, uint32_t mark, int step);

// Asks a new title for the note and stores it under the data lock. 0
// changed; 1 unchanged.
int mnindex_retitle(BDATA* board, INDEX& note);

// Expires the notes whose last response is older than BDATA.auto_delete
// days (preserved and already expired notes stay): each is marked expired
// (INDEX.deleted 2) under the data lock and loses its response file; then
// the range is rebuilt, the files repaired and the board saved. A setting of
// 0 or below expires nothing.
void mnindex_expire(BDATA* board);

// Removes response files of notes below BDATA.first_stored, and drops
// leading index files that hold no live note (notices for each).
void mnindex_fix_files(BDATA* board);

// 1 January 1990 00:00 local time: every note is newer.
uint32_t mn_min_time();

// A typed "note" or "note/response" (response 0 without the slash). False
// when a number is not one: said so ("illegal") when a slash was typed.
bool mn_typed_item(std::string_view typed, long& note, long& res);

} // namespace kavo
