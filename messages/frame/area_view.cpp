// Page requests, links and navigation of the message areas' web views.
#include "messages/frame/area_view.h"

#include "areas/tree/access.h"
#include "areas/web/www_tags.h"
#include "core/base/task.h"
#include "core/term/term_output.h"
#include "core/text/formatter.h"
#include "core/web/form_fields.h"
#include "core/web/http_server.h"
#include "core/web/web_page.h"

#include <algorithm>
#include <array>

namespace kavo {

namespace {

// Turns the verb of a page request into an AreaView, and a view back into links, forms and fields.
// view_open must run first, because the other functions work from the connection, area, range and
// screen size it stores. The resolve functions then settle the number, and sometimes change the
// mode to the index.
constexpr std::size_t param_max = 79;
constexpr int title_max = 63;

} // namespace

bool view_open(AreaView& v, WWWCONN* conn, BDATA* area, std::string_view verb, std::string_view& param)
{
    v.conn = conn;
    v.area = area;
    v.mode = verb.empty() ? '\0' : verb.front();
    const USER& u = cur_task->user;
    v.lines = std::max<int>(u.lines, 1);
    v.width = std::max<int>(u.width, 10);
    v.first = area_first(area);
    v.last = area_last(area);
    // "r,12" gives mode r and param "12"; "r" alone gives false, while "r," gives true with an
    // empty param.
    const bool has_comma = verb.size() >= 2 && verb[1] == ',';
    param = has_comma ? verb.substr(2) : std::string_view();
    return has_comma && param.size() <= param_max;
}

int32_t view_number(std::string_view s)
{
    int32_t n = 0;
    for (char c : s) {
        // The limit is tested before the multiplication: 99999999 still takes a digit, so the
        // result is at most 999999999 and fits int32_t.
        if (c < '0' || c > '9' || n > 99999999)
            break;
        n = n * 10 + (c - '0');
    }
    return n;
}

void view_link(const AreaView& v, std::string_view verb, int32_t n)
{
    www_link(v.conn, v.area, str_format("%s,%ld", verb, static_cast<long>(n)));
}

void view_form(const AreaView& v, std::string_view verb, int32_t n)
{
    www_form(v.conn, v.area, str_format("%s,%ld", verb, static_cast<long>(n)));
}

void view_link_end_index(const AreaView& v)
{
    www_link(v.conn, v.area, "read,i,$");
}

int view_record(const AreaView& v, int32_t n, INDEX& rec)
{
    return www_read_record(v.conn, v.area, n, rec);
}

void view_index_from_end(AreaView& v)
{
    v.mode = 'i';
    // With the newest at 100 and 24 lines this gives 77, so 77 to 100 fill the page; an area with
    // fewer records starts at its first.
    v.n = std::max(v.last - v.lines + 1, v.first);
}

void view_resolve_index(AreaView& v, std::string_view param)
{
    if (!param.empty() && param.front() == '$') {
        view_index_from_end(v);
        return;
    }
    v.n = view_number(param);
    if (v.n < v.first || v.n > v.last)
        v.n = v.last;
}

bool view_resolve_goto(AreaView& v)
{
    std::array<char, 80> go{};
    if (v.conn == nullptr || www_getparam(v.conn->bodyfile, "goto", go.data(), static_cast<int>(go.size())) != 0)
        return false;
    const char c = go[0];
    if (c == 'i' || c == 'I') {
        view_index_from_end(v);
    } else if (c == '=') {
        v.n = v.first;
    } else if (c == '*' || c == '$') {
        v.n = v.last;
    } else if (c >= '0' && c <= '9') {
        v.n = view_number(go.data());
        if (v.n < v.first || v.n > v.last)
            v.n = v.last;
    } else {
        return false;
    }
    return true;
}

void view_goto_page(AreaView& v)
{
    if (!view_resolve_goto(v))
        v.bad = true;
    // A view still in mode g without a positive number, as in an empty area, has no record to show
    // and becomes the index.
    if (v.mode == 'g' && v.n <= 0)
        view_index_from_end(v);
}

void view_title_input(int width, std::string_view value, bool with_value)
{
    // The visible size follows the screen but the limit does not: a width of 40 gives size 40, a
    // width of 80 gives 63.
    term_rawputs(str_format("<INPUT TYPE=\"TEXT\" NAME=\"title\" SIZE=\"%d\" MAXLENGTH=\"%d\"", std::min(width, title_max),
                            title_max));
    if (with_value) {
        term_rawputs(" VALUE=\"");
        html_puts(value);
        term_rawputs("\"");
    }
    term_rawputs(">");
}

} // namespace kavo
