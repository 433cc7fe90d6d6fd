// Pages of web sessions: the HTML template of a page type is found (by the
// current area's kind and serial, with the shared "__" template of the kind
// as fallback), its header is written to the web line, and the template
// engine copies it to the page, asking the current area's www handler for
// every value, condition and command. Also the escaped output of caller text.
#pragma once

#include <string>
#include <string_view>

namespace kavo {

struct WWWCONN;
struct BDATA;

enum PageType : int {
    PAGE_LOGIN = 0,  // "LOGIN.HTM"
    PAGE_LOGOUT = 1, // "LOGOUT.HTM"
    PAGE_READ = 2,   // prefix + "READ.HTM"
    PAGE_CD = 3,     // prefix + ".HTM"
    PAGE_WRITE = 4,  // prefix + "WRITE.HTM"
    PAGE_POST = 5,   // prefix + "POST.HTM"
    PAGE_FILE = 6,   // the request path
};

// The form of every www slot: connection, area, tag ("NAME", "?NAME",
// "#NAME"), argument text. -1 for a tag it does not know; for a value or
// command 0 done, other values a failure (text in TASK.web_error); for a
// condition 0 false, other true; for a number the number.
using WwwHandler = int (*)(WWWCONN* conn, BDATA* area, const char* tag, const char* arg);

// What the engine needs to know of an area: its kind (0 directory, 1 board,
// 2 pool, 3 system, 4 game), its serial and its www slot.
struct WwwAreaInfo {
    int kind = -1;
    int serial = 0;
    WwwHandler handler = nullptr;
};

// Filled by the area layer: describes an area. Without it (or for no area)
// every tag is unknown and the prefixed pages cannot be made.
extern bool (*www_area_info)(BDATA* area, WwwAreaInfo& info);

// The template name of a page type: for the prefixed types the kind letter
// (D, B, P, S, G) and the serial as two digits, or "__" with fallback (and
// for serials outside 0-99); for PAGE_FILE the path without its leading '/'.
// "" for a kind or type out of range.
std::string www_template_name(int type, int kind, int serial, bool fallback, std::string_view path);

// Makes the page of a request on the current (web) line: writes the header
// and runs the template with arg as the handlers' argument text (the verb's
// text; none for the login page and plain files, whose template is named by
// conn->path, or by arg when there is no connection). 0 the whole
// template was copied; 1 it could not be found (the page is a 404; a
// template the site lacks is reported once, a page file the caller named
// or a hidden one never) or a check failed (the page holds what was
// written so far).
int www_sendhtml(WWWCONN* conn, int type, std::string_view arg);

// One character to the page, escaped: "<" "&lt;", ">" "&gt;", "&" "&amp;",
// '"' "&quot;". Always 0.
int html_putc(int c);
// A string through html_putc. Always 0.
int html_puts(std::string_view s);

} // namespace kavo
