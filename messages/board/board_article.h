// Board articles: storing a new article with the editor's text, replacing
// the newest article after an edit, the article header and display (to the
// caller or appended to a file), deleting and undeleting with the repair of
// the board's range, and the author check.
#pragma once

#include "areas/tree/area_record.h"
#include "core/files/index_file.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kavo {

// True when the record was written on this host by the caller of the
// current line (origin 0 and the author's serial is the session's).
bool bd_is_own(const INDEX& rec);

// Stores a new article: the record holds the title, the line's editor holds
// the text. Under the data lock the number, times and author are set, the
// text and record are appended to the index file, and the board's range is
// moved on and saved. from_cmd 1: shown afterwards when printafterwrite is
// set; 0 (from the reader): a key is waited for when bd_titlefirst is set.
// 0 stored (rec filled); 1 not stored (message diskfull when a write
// failed, else failed; nothing changed).
int bd_store(BDATA* board, INDEX& rec, int from_cmd);

// Results of bd_store_text.
enum : int {
    store_done = 0,         // stored, on disk with the board record
    store_refused = 1,      // the board or its files cannot take it (recorded)
    store_write_failed = 2, // a write failed, a full disk included (reported)
};

// The same with the text given instead of the editor's (no message, no
// show, no wait): the core of bd_store. The text and the record are synced
// to disk and board.dat replaced before store_done; on a failure nothing of
// the article stays and the board is as it was.
int bd_store_text(BDATA* board, INDEX& rec, std::string_view text);

// Stores an article whose record is complete but for its number: the
// number becomes BDATA.next, the text and record go to the index file and
// the board's range and last_write (the record's time) follow, as in
// bd_store_text. Under the data lock (taken here; a caller may hold it).
int bd_append_article(BDATA* board, INDEX& rec, std::string_view text);

// Results of bd_save_edit.
enum : int {
    edit_saved = 0,
    edit_failed = 1,       // reported; nothing changed
    edit_write_failed = 2, // a write failed, a full disk included; nothing changed
    edit_stale = 3,        // the article was deleted or changed meanwhile; nothing done
};

// Saves the edit of article old.number (old: its record as the editor
// started from it; rec: the title) under the data lock, only while that
// article is still what old says and not deleted. The newest article gets
// the edited text in place (its index file rebuilt whole and renamed into
// place); one with articles after it is stored anew and the old one is
// marked deleted.
int bd_save_edit(BDATA* board, const INDEX& old, INDEX& rec, std::string_view text);

// Writes the article header (message bd_header) to fd, or to the caller
// when fd < 1. The header's length; -1 when the caller stopped or the write
// failed (message diskfull).
int bd_show_header(BDATA* board, const INDEX& rec, int fd);

// Shows the article to the caller, or appends it to the file named (then
// message saved). 0 done; 1 stopped, or a failure (with a message).
int bd_show(BDATA* board, const INDEX& rec, const char* file);

// The question before a delete (message askdelete), then message deleted
// when the item is deleted already. True to go on with the delete.
bool bd_ask_delete(bool already_deleted);

// Deletes article n (rec is its record as the caller saw it), after the
// author or sigop check and the question. 0 deleted; 1 refused, declined,
// already deleted or failed.
int bd_delete(BDATA* board, int32_t n, INDEX& rec);
// Marks article n deleted without questions or messages and repairs the
// range. 0 done or already deleted; 1 failed.
int bd_mark_deleted(BDATA* board, int32_t n);
// Undeletes article n. 0 done; 1 not deleted or failed.
int bd_undelete(BDATA* board, int32_t n, INDEX& rec);

// The author's address for a header: the bare ID of a local article, else
// "ID@host" with the origin host's name (through board_address_hook when
// the network layer set it, else the host's number).
std::string bd_author_address(const INDEX& rec);
extern std::string (*board_address_hook)(std::string_view id, int32_t origin_host);

} // namespace kavo
