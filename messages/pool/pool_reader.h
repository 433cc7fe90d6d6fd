// The pool reader (the read slot): one entry at a time with the moves, the
// download, the upload, search, lists, mail to the uploader and the sigop's
// maintenance commands; and the write slot, which uploads a file with its
// name, comment and description.
#pragma once

#include "areas/tree/area_record.h"
#include "core/files/index_file.h"

#include <string_view>

namespace kavo {

// The read slot. 0 done; 1 the caller stopped (z, or a stop in fast reading).
int pl_read(BDATA* pool, const char* arg);

// The write slot: an upload. 0 uploaded; 1 refused, cancelled or failed.
int pl_write(BDATA* pool, const char* arg, int show);

// The upload dialog: name, comment, the description in the editor, then
// the file into tmp_path. 0 received (INDEX.file_size set); 1 cancelled.
int pl_input_upload(INDEX& rec, std::string_view tmp_path);

// The reader's x: downloads file rec (not hidden or deleted) with the
// protocol given (nullptr: the caller's or the menu), then updates its
// record. 0 sent; 1 not.
int pl_download(BDATA* pool, INDEX& rec, const char* protocol);

} // namespace kavo
