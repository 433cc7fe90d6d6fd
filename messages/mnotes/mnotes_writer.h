// Mnotes writing and editing: who may respond to a note, writing a response
// (plain or quoting the item on screen), editing the last response or the
// note, deleting and undeleting, and a note's status and preservation. The
// reader's keys w, W, E, D, Y, C and e land here; the web view uses the
// same rights and operations.
#pragma once

#include "areas/tree/area_record.h"
#include "core/files/index_file.h"
#include "messages/mnotes/mnotes_file.h"

#include <cstdint>
#include <string>

namespace kavo {

// The note was written on this host by the session user.
bool mn_note_is_own(const INDEX& note);

// Whether the caller may add a response: 0 yes, else the message number
// that refuses (denied, mn_closed, mn_only). On the web a sigop may still
// respond to a Closed note he wrote.
int mn_respond_refusal(BDATA* board, const INDEX& note, bool web);

// Runs the editor (keep: the work file already holds a prepared text) and
// stores the response. 0 stored or nothing written; 1 refused or failed.
int mn_write_res(BDATA* board, INDEX& note, int keep);

// The quote header and the quoted lines of an item, for a quoting reply.
std::string mn_quote_text(BDATA* board, const INDEX& note, const RES* res);

// Marks a response deleted (under the data lock) and cuts it off when it is
// the last. 0 done (note re-read); 1 failure.
int mn_delete_res(BDATA* board, INDEX& note, const RES& res);
// Marks a note deleted, removes its response file and moves the board's
// range. 0 done; 1 the record could not be written.
int mn_delete_note(BDATA* board, int32_t n, INDEX& note);
// Takes a note's deleted mark back (only while its response file exists).
// Prints its own message. 0 done; 1 not.
int mn_undelete_note(BDATA* board, int32_t n, INDEX& note);

// Puts edited text in place of the note (which must still have no response
// and be unchanged since `old`). 0 stored; 2 changed meanwhile; 1 failure.
int mn_replace_note(BDATA* board, const INDEX& old, INDEX& note, std::string_view text);

// The reader's keys. res is the response on screen (0 the note).
// w / W: 0 when the item should be shown again.
int mn_key_write(BDATA* board, INDEX& note, int32_t res, bool quote);
void mn_key_edit(BDATA* board, INDEX& note, int32_t& res);
// D: 1 when the note itself went (the reader returns to the index).
int mn_key_delete(BDATA* board, INDEX& note, int32_t& res);
// Y and C: 0 when the item should be shown again.
int mn_key_undelete(BDATA* board, INDEX& note, int32_t res);
int mn_key_status(BDATA* board, INDEX& note);
void mn_key_retitle(BDATA* board, INDEX& note);

} // namespace kavo
