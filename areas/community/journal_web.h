// The journal area's web view: pages of the access log, a "go to" form,
// with the details the viewer's rights allow (as in the terminal listing).
#pragma once

#include "areas/tree/area_record.h"

namespace kavo {

struct WWWCONN;

int log_www(WWWCONN* conn, BDATA* area, const char* tag, const char* arg);

// The first record of a page for the asked number n: a number outside
// first..last gives the last page (last - lines + 2, not below first).
long log_web_start(long n, long first, long last, int lines);

} // namespace kavo
