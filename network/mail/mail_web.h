// The mail pages of the web view: the box index, one mail (with or without
// all header lines), the write and reply forms, and the posted form.
#pragma once

namespace kavo {

struct WWWCONN;
struct BDATA;

// The mailbox area's www slot.
int mail_www(WWWCONN* conn, BDATA* area, const char* tag, const char* arg);

} // namespace kavo
