// Boards: the 100 board records of board.dat (nodes 20-119 of the area
// tree), their method slots, the board category directory's slots, the new
// article mark of a caller, the article list line and the board listings.
// Storing, showing and deleting articles live in board_article.h; the
// reader and the writer in board_reader.h and board_writer.h.
#pragma once

#include "areas/tree/area_record.h"
#include "core/files/index_file.h"
#include "messages/frame/area_kind.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kavo {

class IndexReads;

constexpr const char* board_file = "board.dat";

// The field labels of a board's modify dialog.
extern const AreaLabels board_labels;

// The slots of a plain board. The read and write slots are the reader's
// and the writer's, which the wiring fills in (typeoff until then).
extern AreaSlots board_slots;

// What the mnotes kind adds to boards: the slots of a board whose
// BDATA.mnotes is set, the repair of its files after the range scan at
// start-up and its expiry (by the age of its notes). Until the kind is
// wired, an mnotes board answers typeoff for everything but the reading
// list and the save slot, and expires nothing.
struct BoardMnotesHooks {
    AreaSlots slots;
    void (*mnindex_fix_files)(BDATA* board) = nullptr;
    void (*mnindex_expire)(BDATA* board) = nullptr;
};
extern BoardMnotesHooks board_mnotes_hooks;

// Start-up set-up of the board kind (the boards entry of area_setups): the
// category's slots, board.dat (missing: every board cleared; empty, cut or
// holding junk: a fatal error naming it), every record's forced fields and
// slots, and each board in use reconciled with its index files: numbers out
// of range rebuilt, next moved past every stored article, a record cut off
// by a crash cleared, a cut file of next left behind, the range rebuilt;
// each repair is told on the console and in the error log. Temporary files
// of interrupted rewrites are removed.
void bd_init(BDATA* category);

// Fills index_area_ops, area_range_ops and area_article_probe where they
// are still empty, so the article index routines work on area records.
void board_core_hooks_install();

// Writes the board's record (the record given, which may be the modify
// dialog's working copy) at index*256 of board.dat and re-sets the slots.
// 0 written; 1 a failure, reported (error 5 or 8): board.dat is as it was
// and the record in memory keeps the change.
int bd_save(BDATA* board);

// 0 when the board's next and end are numbers an article can be stored
// with; 1 (error 10 recorded) when not.
int bd_check_numbers(const BDATA* board);

// The store path's part of the crash repair: articles found stored at next
// or after it (a crash between an article and board.dat) come into the
// range and next moves past them, which the console and the log tell of.
// Under the data lock.
void bd_move_next_past_stored(BDATA* board);
// The slots of a board by its kind (plain or mnotes) and its labels.
void bd_set_methods(BDATA* board);

// The board slots: welcome, policy, list, search and the reading list.
int bd_welcome(BDATA* board);
void bd_policy(BDATA* board);
void bd_list(BDATA* board, const char* arg);
void bd_search(BDATA* board, const char* arg);
int bd_dellist(BDATA* board, const char* arg);
int bd_addlist(BDATA* board, const char* arg);

// The board category's policy and add slots. bd_cat_add: 1 for a caller
// who is not a sysop, else 0.
void bd_cat_policy(BDATA* category);
int bd_cat_add(BDATA* category, const char* arg);

// Lists the articles from..to (either direction), paged. 0, or 1 when the
// caller stopped the output.
int bd_list_range(BDATA* board, int32_t from, int32_t to);

// One line of an article listing. 0, or 1 when the caller stopped.
int bd_list_line(BDATA* board, const INDEX& rec);
// The same line as text, without the caller's mark column decision
// (new is the '>' mark); for tests and the web view.
std::string bd_list_text(const INDEX& rec, bool is_new, int width);

// The first article stored after mark (a time); BDATA.next when there is
// none; -1 after error 4 when an index file cannot be opened. A missing or
// cut index file is passed over.
int32_t bd_first_new(BDATA* board, uint32_t mark);
// The same with the time words taken from a page's reads of the index files
// (each file read once for the page); a file they cannot give is read as above.
int32_t bd_first_new(BDATA* board, uint32_t mark, IndexReads* reads);

// Reads article n's record quietly (no report): 1 present, 0 deleted, -1
// it cannot be read (outside first_stored .. next - 1, no file, too short).
int bd_probe(BDATA* board, int32_t n);

// Start-up reconciliation of an area record (a board or a pool) with its
// index files: numbers out of range rebuilt, leftover temporary files
// removed, a record cut off in writing cleared, next moved past every stored
// item, a cut file of next left behind, every missing or cut file that
// should hold items named, and the range rebuilt. label names the area in
// the notices; item and items name its entries. True when next changed (the
// caller saves the record).
bool area_reconcile_files(BDATA* area, std::string_view label, std::string_view item, std::string_view items);

// Rebuilds a board's range from the index files present in its directory.
void bd_scan_range(BDATA* board);

// The caller's new-article mark of a board (USER.sequencers), as a time.
uint32_t bd_mark(const BDATA* board);
void bd_set_mark(const BDATA* board, uint32_t when);

// The record i of the board table for a board record (boards[index]), or
// nullptr when the record is not one of the table's.
BDATA* bd_table_record(const BDATA* board);

} // namespace kavo
