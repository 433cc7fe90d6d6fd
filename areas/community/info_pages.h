// The information area (system area 4): numbered text pages the sysop
// writes as plain files, a menu file select.txt and "%d.txt" per page,
// read inside the area, from the login prompt with the info ID, and on the
// web (where the menu's numbered lines become links).
#pragma once

#include "areas/tree/area_record.h"

#include <string_view>

namespace kavo {

struct WWWCONN;

// Start-up: slots, "*.inf" renamed to ".txt" (never over an existing file).
void info_init(BDATA* area);
// The information menu for a caller at the login prompt: 0 after it ended.
int info_menu();
// Page n (message info_nosuch when it has no file). 0 shown, 1 stopped.
int info_page(long n);

// The area's slots.
void info_policy(BDATA* area);
int info_read(BDATA* area, const char* arg);
void info_list(BDATA* area, const char* arg);
int info_www(WWWCONN* conn, BDATA* area, const char* tag, const char* arg);

// A menu line that reads as a page number above 0 (digits after leading
// blanks), else 0.
long info_line_page(std::string_view line);

} // namespace kavo
