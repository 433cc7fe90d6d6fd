// Pool file maintenance: storing an upload, the record changes after a
// download, and the commands that hide, delete, undelete, rename, copy and
// ISH-convert a pool entry. Every change of a record re-reads it under the
// data lock and changes only its own fields.
#pragma once

#include "areas/tree/area_record.h"
#include "core/files/index_file.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kavo {

// Stores an upload whose body is the whole file at tmp_path: the body is
// renamed into the pool as file BDATA.next, the record (name, comment,
// size, binary mark from rec) and the description are appended, and the
// range moves on (with poolregist off the file stays hidden and marked
// checking). 0 stored (rec filled); 1 failed (nothing left: no body, no
// record, the range unchanged).
int pl_store_upload(BDATA* pool, INDEX& rec, std::string_view tmp_path, std::string_view description);

// After a download of file n: the record is read again under the data lock
// and gets the size found (and the deleted mark when the body was missing);
// with counted set its download count goes up by one, stopping at the
// largest count a record holds.
void pl_after_download(BDATA* pool, int32_t n, const INDEX& seen, bool counted);

// The caller may change file n: a sigop of the pool, or (not a guest) its
// uploader.
bool pl_may_change(const BDATA* pool, const INDEX& rec);

// The reader's commands on file n (rec as the caller saw it; refreshed).
// 0 done; 1 refused, declined or failed (a message says why).
int pl_delete(BDATA* pool, INDEX& rec);
int pl_undelete(BDATA* pool, INDEX& rec);
int pl_edit_comment(BDATA* pool, INDEX& rec);
int pl_copy(BDATA* pool, const INDEX& rec, const char* target);
int pl_ish_convert(BDATA* pool, INDEX& rec);

} // namespace kavo
