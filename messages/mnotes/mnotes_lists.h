// The caller's two mnotes lists, kept in the line record for the session:
// notes to pass over when looking for unread ones (TASK.seen_notes) and
// authors whose responses are shown without text (TASK.ignore_list). Both
// are packed from the start, oldest first, ended by a zero entry; a full
// list drops its oldest entry.
#pragma once

#include <cstdint>

namespace kavo {

// 1 when the note is in the skip list; with touch a found entry becomes the
// newest.
int seen_note_check(int32_t board_serial, int32_t note, bool touch);
void seen_note_add(int32_t board_serial, int32_t note);
// Note 0 removes every entry of the board.
void seen_note_del(int32_t board_serial, int32_t note);

// The same for author serials, compared as signed 16-bit values.
int ignore_check(int32_t serial, bool touch);
void ignore_add(int32_t serial);
void ignore_del(int32_t serial);

} // namespace kavo
