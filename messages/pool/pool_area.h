// Pools: the 50 pool records of pool.dat (nodes 120-169 of the area tree),
// their method slots, the pool category directory's slots, the disk files of
// a pool entry, the caller's new-file mark, and the entry display and list
// line that the reader and the web view share.
#pragma once

#include "areas/tree/area_record.h"
#include "core/files/index_file.h"
#include "messages/frame/area_kind.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kavo {

constexpr const char* pool_file = "pool.dat";

// The field labels of a pool's modify dialog.
extern const AreaLabels pool_labels;

// Start-up set-up of the pool kind (the pools entry of area_setups): the
// category's slots, pool.dat (missing: every pool cleared; cut, empty or
// garbled: a fatal error naming it), each record's forced fields and slots,
// and each pool in use reconciled with its index files (next past every
// stored file, lost files named, the range rebuilt; area_reconcile_files);
// the work files that interrupted uploads left in their directories removed.
void pl_init(BDATA* category);

// The slots of a pool. The read, write and www slots are the reader's and
// the web view's, which the wiring fills in (typeoff until then).
extern AreaSlots pool_slots;

// The slots and labels of a pool record.
void pl_set_methods(BDATA* pool);

// Writes the pool's record (which may be the modify dialog's working copy)
// at index*256 of pool.dat, the rest of the file kept. 0 written; 1 failed
// (error 5 or 8 reported).
int pl_save(BDATA* pool);

// The body of file n ("f%02d_%04ld.lib" in the pool directory) and the
// temporary file of an upload on this line ("tlib%02d").
std::string pl_path(const BDATA* pool, int32_t n);
std::string pl_tmp_path(const BDATA* pool);

// The pool record of the table for a pool record; nullptr when it is not one.
BDATA* pl_table_record(const BDATA* pool);

// The caller's mark of the pool (the highest file number seen) and raising it.
int32_t pl_mark(const BDATA* pool);
void pl_raise_mark(const BDATA* pool, int32_t n);
void pl_set_mark(const BDATA* pool, int32_t n);

// The name and the comment stored in INDEX.title (name, NUL, comment).
std::string_view pl_file_name(const INDEX& rec);
std::string_view pl_comment(const INDEX& rec);
// Stores name and comment into rec.title, the comment cut so that both fit.
void pl_set_title(INDEX& rec, std::string_view name, std::string_view comment);

// A file the caller may see: visible ones for everyone, hidden and deleted
// ones for the pool's sigops.
bool pl_visible(const BDATA* pool, const INDEX& rec);

// The entry header (message pl_header) as text.
std::string pl_header_text(const BDATA* pool, const INDEX& rec);

// Shows the entry (header and description) to the caller, or appends it to
// the file named (then message saved). 0 shown; 1 stopped or failed.
int pl_show(BDATA* pool, const INDEX& rec, const char* save_path);

// One list line of an entry, and the same printed (nothing for an entry the
// caller may not see). pl_list_line: 0, or 1 when the caller stopped.
std::string pl_list_text(const INDEX& rec, bool is_new, int width);
int pl_list_line(BDATA* pool, const INDEX& rec);

// Lists from..to in either direction. 0, or 1 when the caller stopped.
int pl_list_range(BDATA* pool, int32_t from, int32_t to);

// The estimated transfer time of a byte count at the line's data speed.
std::string xfer_time(int64_t bytes);

// The pool slots.
int pl_welcome(BDATA* pool);
void pl_policy(BDATA* pool);
void pl_list(BDATA* pool, const char* arg);
void pl_search(BDATA* pool, const char* arg);
int pl_dellist(BDATA* pool, const char* arg);
int pl_addlist(BDATA* pool, const char* arg);
void pl_cat_policy(BDATA* category);
int pl_cat_add(BDATA* category, const char* arg);

// Widens the range to take in file n (under the data lock, then saved).
void pl_widen_range(BDATA* pool, int32_t n);
// Narrows the range after file n was hidden or deleted (under the data
// lock, then saved).
void pl_narrow_range(BDATA* pool, int32_t n);

} // namespace kavo
