// The web view of mnotes boards (mn_www): index pages, one note or response
// with its links, all new items on one page, a whole note with its
// responses, the forms for a new note, a response, a quoted reply and an
// edit, and the posts that store or delete. The URL's mode and position
// ("read,r,12.3", "write,e,12.3", "post,p,12.0") say what is shown; the view
// keeps nothing between requests.
#pragma once

#include "areas/tree/area_record.h"
#include "core/files/index_file.h"

#include <cstdint>

namespace kavo {

struct WWWCONN;

// The www slot of an mnotes board: 0 done (or false), 1 true; tags it does
// not answer go to the default handler.
int mn_www(WWWCONN* conn, BDATA* board, const char* tag, const char* arg);

// Deletes item m of the note from the web (0 the note) with the rights of
// the terminal, under the data lock, printing the outcome. 0 deleted; 1
// refused or failed.
int mn_www_delete(BDATA* board, INDEX& note, int32_t m);

} // namespace kavo
