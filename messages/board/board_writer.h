// Writing on a board: a new article with the line editor and its title, and
// the author's (or a sigop's) edit of the board's newest article.
#pragma once

#include "areas/tree/area_record.h"
#include "core/files/index_file.h"

#include <cstdint>
#include <span>
#include <string>

namespace kavo {

// The write slot of a plain board: the editor and the title (in the order
// bd_titlefirst gives), then the article is stored. default_title is the
// title answered ("Re:" offered), nullptr none. from_cmd 1 from the write
// command, 0 from the reader. 0 stored; 1 not stored.
int bd_write(BDATA* board, const char* default_title, int from_cmd);

// Edits article n (rec), the newest of the board. The original stays as it
// is until the edited text is safely stored in its place (or, when another
// article came in meanwhile, as a new article, after which the original is
// deleted). 0 stored; 1 not stored (the original unchanged).
int bd_edit(BDATA* board, int32_t n, INDEX& rec);

// Asks an article title into dest (64 bytes): message title, with the
// answered title offered in its "Re:" form, or deflt as the default. A
// title with control bytes is refused (message illegal) and asked again.
// 0 set; 1 cancelled.
int bd_input_title(std::span<char> dest, const char* answered, const char* deflt);

// A stored text as the editor should see it again: the empty first line
// (and, with edit_autospace, the empty last line) that storing adds come
// off, so an edit does not add them a second time.
std::string bd_editable_text(std::string text);

} // namespace kavo
