// The mnotes reader: one note or one of its responses at a time, with the
// one-key commands at its prompt (paging, stepping through responses and
// notes, the next new item, searches, the response list, writing, editing,
// deleting, saving to a file), and the headers of notes and responses.
#pragma once

#include "areas/tree/area_record.h"
#include "core/files/index_file.h"
#include "messages/mnotes/mnotes_file.h"

#include <cstdint>

namespace kavo {

// What the reader tells the index level.
enum MnReaderResult : int {
    MN_STOP_ALL = 0,  // z: mark moves, the reading of every board ends
    MN_STOP = 1,      // ^D, Z, a stop in fast reading, an unreadable item
    MN_QUIT = 2,      // q, or l past the last note: mark moves
    MN_QUIT_KEEP = 3, // Q: mark unchanged
    MN_INDEX = 5,     // i, the note gone, a search from the index found nothing
};

// Reads from note / response (0 the note, -1 a search with the line's
// search state); both are updated to where the reader stopped.
int mn_reader(BDATA* board, int32_t& note, int32_t& res, uint32_t mark);

// The header of a note or a response, printed (HTML-escaped on a web
// line), or with its text appended to the file named (then message saved).
// 0, or 1 on a failure or a stop.
int mn_show_note(BDATA* board, const INDEX& note, const char* file);
int mn_show_res(BDATA* board, const INDEX& note, const RES& res, const char* file);

// The list of a note's responses, one line each.
void mn_list_res(BDATA* board, const INDEX& note);

// Response n, or with author above 0 the first local response by that
// author from n on by step. 0 found (res filled); 1 none, unreadable or a
// break.
int mn_seek_res(BDATA* board, const INDEX& note, RES& res, int32_t n, int author, int step);

// The text length a caller is shown: 0 for a deleted item unless sigop,
// and for a response by an ignored author.
uint32_t mn_shown_length(BDATA* board, const RES& res);
uint32_t mn_shown_length(BDATA* board, const INDEX& note);

} // namespace kavo
