// The web view of pools (pl_www): a paged index of files, one file's entry
// with its download link and links to its neighbours, all new files on one
// page, and the write form. Hidden and deleted files reach only the pool's
// sigops. The URL's mode and parameter ("read,r,12") carry the position.
#pragma once

#include "areas/tree/area_record.h"

namespace kavo {

struct WWWCONN;

// The www slot of every pool. 0 done (or false), 1 true; tags it does not
// answer go to the default handler.
int pl_www(WWWCONN* conn, BDATA* pool, const char* tag, const char* arg);

// Gives the web download verb the body path of a pool file.
void pl_web_install();

} // namespace kavo
