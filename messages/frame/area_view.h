// The page request of the web views of boards, mnotes boards and pools: the
// mode and number a verb names, the area's range for the caller, and the
// links, forms, goto answers and title field the views share.
#pragma once

#include "areas/tree/area_record.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kavo {

struct INDEX;
struct WWWCONN;
struct WebKind;

struct AreaView {
    const WebKind* kind = nullptr; // what the area's kind gives its pages
    WWWCONN* conn = nullptr;
    BDATA* area = nullptr;
    char mode = 0;
    int32_t n = 0;
    int32_t first = 0;
    int32_t last = 0;
    int lines = 24;
    int width = 80;
    bool bad = false; // the record of the page cannot be shown
};

// Starts a view of area for verb ("mode,parameter"): its mode, the session
// user's lines and width, the area's range for the caller. param: the text
// after "mode," (empty when there is none); false when there is none or it
// is longer than 79 bytes.
bool view_open(AreaView& v, WWWCONN* conn, BDATA* area, std::string_view verb, std::string_view& param);

// The decimal number at the start of s (0 when none; stops before it
// passes 999,999,999).
int32_t view_number(std::string_view s);

// The link or form opening for "verb,n" to the view's area, and the link to
// the index page that ends with the newest record.
void view_link(const AreaView& v, std::string_view verb, int32_t n);
void view_form(const AreaView& v, std::string_view verb, int32_t n);
void view_link_end_index(const AreaView& v);

// Record n of the view's area, each index file read once for the whole
// page (www_read_record). 0 read, 1 not there.
int view_record(const AreaView& v, int32_t n, INDEX& rec);

// The index page whose last line is the newest record.
void view_index_from_end(AreaView& v);
// Mode i with a parameter: "$" the end of the list, else the page from
// that number (the newest when it is out of range).
void view_resolve_index(AreaView& v, std::string_view param);
// The record a goto form asks for ("i" the index, "=" the first, "*" or
// "$" the last, or a number). False when the form has no usable answer.
bool view_resolve_goto(AreaView& v);
// Mode g: the record the goto form names (the form decides, not the URL),
// bad when the form has no usable answer, the index page when the number
// is none.
void view_goto_page(AreaView& v);

// The title field of a write form (63 bytes at most, as wide as the
// caller's screen allows), with value when with_value is set.
void view_title_input(int width, std::string_view value, bool with_value);

} // namespace kavo
