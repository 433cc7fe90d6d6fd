// The journal area's web view.
#include "areas/community/journal_web.h"

#include "areas/tree/access.h"
#include "areas/session/access_log.h"
#include "areas/web/www_tags.h"
#include "core/base/task.h"
#include "core/term/term_output.h"
#include "core/text/formatter.h"
#include "core/text/text_util.h"
#include "core/web/form_fields.h"
#include "core/web/http_server.h"
#include "core/web/web_page.h"

#include <algorithm>
#include <array>
#include <string>

namespace kavo {

namespace {

// Shows the access log on the web one page at a time and builds the links that move through it.
// log_www gathers the request into a Page: the asked number is parsed by asked_number, then
// log_web_start turns it into a start inside the log. The tag being expanded then decides whether
// records, a link or a form is written, and tags not handled here go on to www_bbs_command.
struct Page {
    WWWCONN* conn = nullptr;
    BDATA* area = nullptr;
    long start = 0;
    long first = 0;
    long last = 0;
    int lines = 24;
};

void link_to(const Page& p, long n)
{
    www_link(p.conn, p.area, str_format("read,i,%ld", n));
}

// The asked number: "i,N", or the "goto" field of the form for "g". "i,$"
// (the link every area list gives) asks for the latest records: a number
// outside the log, which the start rule turns into its last page; so does
// a negative number.
int asked_number(WWWCONN* conn, std::string_view a, long& n)
{
    if (a.front() == 'g') {
        std::array<char, 80> field{};
        // A missing connection or field refuses the request, since there is no number to go to.
        if (conn == nullptr || www_getparam(conn->bodyfile, "goto", field.data(), static_cast<int>(field.size())) != 0)
            return 1;
        n = str_to_num(field.data());
        return 0;
    }
    if (a.front() != 'i' || a.size() < 3 || a[1] != ',')
        return 1;
    if (a.substr(2) == "$") {
        n = 0;
        return 0;
    }
    std::string_view number = a.substr(2);
    // A minus sign with a digit after it is caught before conversion: "i,-5" becomes -1. A
    // negative result from the conversion itself is refused below.
    if (number.size() > 1 && number.front() == '-' && number[1] >= '0' && number[1] <= '9') {
        n = -1;
        return 0;
    }
    n = str_to_num(number);
    return n < 0 ? 1 : 0;
}

int show_records(const Page& p)
{
    if (!area_can_read(p.area)) {
        www_put_msg("denied");
        return 0;
    }
    // Record text is printed escaped from here to the return, after the access check has had its
    // chance to answer.
    HtmlEscapedOutput esc;
    for (long n = p.start; n < p.start + p.lines; ++n) {
        if (n > p.last) {
            term_puts("** End **\n");
            break;
        }
        LOG rec{};
        // A record that cannot be read is skipped but still uses one of the page's numbers, so
        // pages keep their fixed steps.
        if (log_get(n, &rec) != 0)
            continue;
        if (log_print(rec, -1) != 0)
            break;
    }
    return 0;
}

} // namespace

long log_web_start(long n, long first, long last, int lines)
{
    if (n >= first && n <= last)
        return n;
    // With records 1 to 100 and 24 lines, asking for 0 gives 100 - 24 + 2 = 78: records 78 to 100
    // take 23 lines and the end mark takes the last. In a log shorter than a page the result is
    // raised to first.
    return std::max(last - lines + 2, first);
}

int log_www(WWWCONN* conn, BDATA* area, const char* tag, const char* arg)
{
    std::string_view a;
    if (int r = 0; !www_slot_open(conn, area, tag, arg, a, r))
        return r;
    long n = 0;
    if (a.empty() || asked_number(conn, a, n) != 0)
        return 1;
    Page p;
    p.conn = conn;
    p.area = area;
    p.first = area_first(area);
    p.last = area_last(area);
    // At least 1, because with 0 lines the page would be empty and the next and previous links
    // would not move.
    p.lines = std::max<int>(cur_task->user.lines, 1);
    p.start = log_web_start(n, p.first, p.last, p.lines);

    const std::string_view name(tag);
    if (www_tag_is(name, "?ISINDEX"))
        return 1;
    if (www_tag_is(name, "MESSAGE"))
        return show_records(p);
    if (www_tag_is(name, "A_PREVIOUS")) {
        // From start 78 with 24 lines this links to 54; from start 10 the result would be -14 and
        // is raised to first.
        link_to(p, std::max(p.start - p.lines, p.first));
        return 0;
    }
    if (www_tag_is(name, "A_NEXT")) {
        long next = p.start + p.lines;
        // Past the end the link uses the same last-page rule as log_web_start: with 100 records,
        // start 78 gives 102 and so links to 78 again.
        if (next > p.last)
            next = std::max(p.last - p.lines + 2, p.first);
        link_to(p, next);
        return 0;
    }
    if (www_tag_is(name, "A_INDEX")) {
        www_link(conn, area, "read,i,1");
        return 0;
    }
    if (www_tag_is(name, "A_WRITE")) {
        www_link(conn, area, "write,i,1");
        return 0;
    }
    if (www_tag_is(name, "FORM_GOTO")) {
        www_form(conn, area, "read,g,1");
        return 0;
    }
    return www_bbs_command(conn, area, tag, arg);
}

} // namespace kavo
