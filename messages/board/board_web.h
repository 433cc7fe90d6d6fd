// The web view of plain boards (bd_www): a paged index of articles, one
// article with links to its neighbours, all new articles on one page, the
// forms for a new article and a follow-up, and the post of such a form.
// The URL's mode and parameter ("read,r,12", "write,f,12", "post,p,0")
// carry the position; the view keeps nothing between requests.
#pragma once

#include "areas/tree/area_record.h"

namespace kavo {

struct WWWCONN;

// The www slot of a plain board. 0 done (or false), 1 true; tags it does
// not answer go to the default handler.
int bd_www(WWWCONN* conn, BDATA* board, const char* tag, const char* arg);

// Installs this view for plain boards (install_messages calls it once before
// the host starts).
void install_web();

} // namespace kavo
