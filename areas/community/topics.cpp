// Topics: posting, showing, listing, searching and deleting one-line news
// items, the topic command and the web view.
#include "areas/community/topics.h"

#include "areas/tree/access.h"
#include "areas/tree/system_areas.h"
#include "areas/users/user_file.h"
#include "areas/web/www_tags.h"
#include "core/base/console_output.h"
#include "core/base/task.h"
#include "core/base/time_format.h"
#include "core/defs/definitions.h"
#include "core/files/cmdlog.h"
#include "core/files/error.h"
#include "core/files/file_access.h"
#include "core/files/locks.h"
#include "core/files/paths.h"
#include "core/term/line_editing.h"
#include "core/term/message_text.h"
#include "core/term/term_output.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "core/text/ranges.h"
#include "core/text/sjis.h"
#include "core/text/text_util.h"
#include "core/web/form_fields.h"
#include "core/web/http_server.h"
#include "core/web/web_page.h"

#include <algorithm>
#include <memory>
#include <array>
#include <ctime>
#include <string>

namespace kavo {

// Keeps short news items as numbered entries in an area's index files and serves them to terminal
// callers and web pages. topic_init must run first: it hangs the handlers on the area record,
// stores the pointer topic_command works with and counts the header lines that topic_www divides
// by. Posting and deleting change the number range in the shared area record under the memory lock
// and then save it. Reading walks that range through idx_read and raises the caller's mark, which
// decides what counts as unread next time.
int topic_header_lines = 0;

namespace {

constexpr int help_topic = 94;
constexpr int help_cmdtopic = 96;
constexpr int mark_slot = 5;
// The input buffers are topic_max + 1 bytes, which leaves room for the closing null, and the web
// form sends the same number as MAXLENGTH, so both ways of posting share one limit.
constexpr int topic_max = 511;

// Null until topic_init has run; topic_command then answers "denied". The pointer is kept, not a
// copy, so the area record must outlive the commands.
BDATA* topic_area = nullptr;

int msg(std::string_view key)
{
    return message_index(key);
}

bool sysop()
{
    return is_sysop() != 0;
}

int32_t mark()
{
    return cur_task->user.sys_marks[mark_slot];
}

// The mark only moves forward, so reading an old topic again does not make newer ones unread: with
// the mark at 20, showing topic 12 leaves it at 20.
void raise_mark(int32_t n)
{
    if (n > cur_task->user.sys_marks[mark_slot])
        cur_task->user.sys_marks[mark_slot] = n;
}

// Holds page_count at 1 for a scope and sets it to 0 on every way out, including early returns. It
// does not restore an earlier value, so an inner guard would end the count of an outer one.
// Copying is barred because a copy's destructor would clear the count too soon.
class PageCount {
public:
    PageCount() { cur_task->page_count = 1; }
    ~PageCount() { cur_task->page_count = 0; }
    PageCount(const PageCount&) = delete;
    PageCount& operator=(const PageCount&) = delete;
};

// -1 unreadable, 0 deleted, 1 present.
int probe_topic(const BDATA* a, int32_t n)
{
    INDEX h;
    // The upward walk in topic_repair_range ends only on a nonzero answer, so the -1 for an
    // unreadable number is what stops it behind the last topic.
    if (n < 1 || idx_read(system_index_area(a), n, h) != 0)
        return -1;
    return h.deleted ? 0 : 1;
}

// 0 lets the caller's loop go on, 1 means the output was stopped. A deleted entry hidden from the
// caller also gives 0, so it does not end the list. With the mark at 20, topic 21 gets the '>' and
// topic 20 a space.
int topic_list_line(const INDEX& h)
{
    if (h.deleted && !sysop())
        return 0;
    const std::string line =
        str_format("%c%4ld%c%s %-10s(%s)\n", h.number > mark() ? '>' : ' ', static_cast<long>(h.number),
                   h.deleted ? '*' : ' ', time_format(h.time, 2), field_view(h.author_id),
                   field_view(h.author_handle));
    return term_puts(line) != 0 ? 1 : 0;
}

// Walks in either direction with both ends included: 5 to 3 shows 5, 4, 3. The end is tested after
// the topic is shown, so equal ends show one topic. The mark rises only when topic_show gives 0,
// so a topic stopped halfway stays unread, while a hidden deleted one is passed and does not come
// up as unread again.
int topic_read_range(BDATA* a, int32_t from, int32_t to)
{
    PageCount paging;
    const int step = from <= to ? 1 : -1;
    for (int32_t n = from;; n += step) {
        if (topic_show(a, n) != 0)
            return 1;
        raise_mark(n);
        if (n == to)
            return 0;
    }
}

// Listing leaves the mark alone. An unreadable entry or a stop simply ends the list and still
// gives 0; 1 is kept for an empty area.
int topic_list_range(BDATA* a, int32_t from, int32_t to)
{
    if (area_last(a) == 0) {
        put_msg(msg("topic_infono"));
        return 1;
    }
    term_newpage(0);
    PageCount paging;
    const int step = from <= to ? 1 : -1;
    for (int32_t n = from;; n += step) {
        INDEX h;
        if (idx_read(system_index_area(a), n, h) != 0 || topic_list_line(h) != 0 || n == to)
            break;
    }
    return 0;
}

// The caller's default reading range: from the first unread topic on.
void unread_range(const BDATA* a, int32_t& from, int32_t& to)
{
    // With the mark at 4 and the first topic 10, from is 10. With mark and last topic both 20,
    // from becomes 21 and to 20; callers take from > to as nothing unread.
    from = std::max(mark() + 1, area_first(a));
    to = area_last(a);
}

} // namespace

// The range values are copied, so a view built before an append or a range repair keeps the old
// limits and has to be built again to see the new ones.
IndexArea system_index_area(const BDATA* a)
{
    IndexArea out;
    out.kind = AREA_SYSTEM;
    out.serial = a->serial;
    out.directory = std::string(field_view(a->directory));
    out.first_stored = a->first_stored;
    out.next = a->next;
    return out;
}

int topic_append(BDATA* area, std::string_view text)
{
    TASK& t = *cur_task;
    {
        // The lock is held from taking the number until the record is saved; otherwise two tasks
        // could give the same number to two topics.
        MemLock mem = lock_mem();
        INDEX h;
        h.number = area->next;
        h.time = static_cast<uint32_t>(std::time(nullptr));
        h.author = static_cast<int16_t>(t.user.serial);
        field_set(h.author_id, field_view(t.user.id));
        field_set(h.author_handle, field_view(t.user.handle));
        std::string body(text);
        // The stored text ends with a null, and topic_show cuts at the first one it finds.
        body.push_back('\0');
        // The new number is inside the readable range while it is written.
        BDATA view = *area;
        // Only the copy is widened. The live record moves on after the write has worked, so a
        // failure leaves its range as it was and the next post gets the same number. With next at
        // 13 the view has 14; afterwards end is 13 and next 14.
        view.next = area->next + 1;
        if (idx_append(system_index_area(&view), h, body) != 0)
            return 1;
        // An end of 0 means the area has no topics, so the new one also becomes the start;
        // otherwise start stays put.
        if (area->end == 0)
            area->start = h.number;
        area->end = h.number;
        area->next = h.number + 1;
        if (area->save != nullptr)
            area->save(area);
    }
    t.user.topic_count = t.user.topic_count + 1;
    cmdlog_event(CMD_WRITE_TOPIC, " +write topic");
    return 0;
}

// A deleted topic gives 0 to callers other than the sysop, so loops step over it instead of
// ending. On the web a stopped output is ignored, and 1 means only that the entry or its text
// could not be read.
int topic_show(BDATA* area, int32_t n)
{
    const IndexArea ia = system_index_area(area);
    INDEX h;
    if (idx_read(ia, n, h) != 0)
        return 1;
    if (h.deleted && !sysop())
        return 0;
    const bool web = cur_task->web_session != 0;
    std::string text;
    {
        std::unique_ptr<HtmlEscapedOutput> esc;
        // The object lives to the end of the block, so ID, handle and text, which all come from
        // users, are all written while it is in force.
        if (web)
            esc = std::make_unique<HtmlEscapedOutput>();
        const int stop = term_printf(message_text(msg("topic_header")), static_cast<long>(h.number),
                                     time_format(h.time, 2), h.deleted ? " (Deleted)" : "",
                                     field_view(h.author_id), field_view(h.author_handle));
        if (stop != 0 && !web)
            return 1;
        if (idx_read_text(ia, h, text) != 0)
            return 1;
        const std::size_t nul = text.find('\0');
        if (nul != std::string::npos)
            text.resize(nul);
        // Stored line ends are dropped and exactly one is written, so the layout does not depend
        // on how many the text was stored with.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        if (term_puts(text) != 0 || term_puts("\n") != 0)
            return web ? 0 : 1;
    }
    return 0;
}

// The entry is only marked, not removed, and next is left alone, so its number is not freed. The
// lock spans reading, the rights check, writing and the range repair, because these must all see
// the same record.
int topic_delete(BDATA* area, int32_t n)
{
    const IndexArea ia = system_index_area(area);
    MemLock mem = lock_mem();
    INDEX h;
    // In an empty area end is 0, so every number is refused here, as is the 0 that topic_del
    // passes for negative input.
    if (n < 1 || n > area->end || idx_read(ia, n, h) != 0) {
        put_msg(msg("topic_nosuch"));
        return 1;
    }
    // Guests share one record, so none of them owns a topic.
    if (!sysop() && (is_guest() || h.author != cur_task->user.serial || h.origin_host != 0)) {
        put_msg(msg("topic_notyours"));
        return 1;
    }
    if (h.deleted) {
        put_msg(msg("deleted"));
        return 1;
    }
    h.deleted = 1;
    if (idx_write(ia, h) != 0)
        return 1;
    // A topic deleted in the middle stays inside the range and is skipped when read; only a
    // deleted end moves the limits. With topics 3 to 9 and 8 already deleted, deleting 9 probes 8,
    // then 7, and sets end to 7.
    if (n == area->end || n == area->start) {
        topic_repair_range(*area, n, [area](int32_t k) { return probe_topic(area, k); });
        if (area->save != nullptr)
            area->save(area);
    }
    put_msg(msg("delete"));
    return 0;
}

int topic_welcome(BDATA* area)
{
    // A missing welcome file is created empty; only a stop ends here.
    if (sys_welcome(area) == 1)
        return 1;
    if (area_last(area) == 0) {
        put_msg(msg("topic_infono"));
        return 0;
    }
    term_printf(message_text(msg("topic_info")), static_cast<long>(area_first(area)),
                static_cast<long>(area_last(area)));
    int32_t n = mark() + 1;
    if (n > area_last(area))
        return 0;
    if (n < area_first(area)) {
        n = area_first(area);
        cur_task->user.sys_marks[mark_slot] = n;
    }
    // Deleted topics probe as 0 and are stepped over, so the number announced can be shown: with
    // the mark at 7, 8 deleted and 9 present, it is 9. If nothing present is left, no message
    // appears.
    for (;; ++n) {
        const int p = probe_topic(area, n);
        if (p < 0 || n > area_last(area))
            return 0;
        if (p == 1)
            break;
    }
    term_printf(message_text(msg("topic_new")), static_cast<long>(n));
    return 0;
}

void topic_policy(BDATA* area)
{
    if (sys_policy(area) == 0)
        put_help(help_topic, false);
}

int topic_read(BDATA* area, const char* arg)
{
    int32_t from = mark() + 1;
    int32_t to = area_last(area);
    if (area_parse_range(arg ? arg : "", from, to, area, mark()) != 0)
        return 1;
    if (area_last(area) == 0) {
        put_msg(msg("topic_infono"));
        return 0;
    }
    // With mark and last topic both 20 the default range is 21 to 20, which topic_read_range would
    // walk downward. A range the caller typed is still tried.
    if (from > area_last(area) && (arg == nullptr || *arg == '\0'))
        return 0;
    topic_read_range(area, from, to);
    return 0;
}

int topic_write(BDATA* area, const char*, int)
{
    put_msg(msg("topic_write"));
    std::array<char, topic_max + 1> line{};
    if (term_gets("", line) != 0 || line[0] == '\0')
        return 1;
    std::string text(field_view(line));
    text.push_back('\n');
    return topic_append(area, text);
}

// The default range runs from the last topic to the first, so the newest comes out on top.
void topic_list(BDATA* area, const char* arg)
{
    int32_t from = area_last(area);
    int32_t to = area_first(area);
    if (area_parse_range(arg ? arg : "", from, to, area, mark()) != 0)
        return;
    topic_list_range(area, from, to);
}

void topic_search(BDATA* area, const char* arg)
{
    if (area_last(area) == 0) {
        put_msg(msg("topic_infono"));
        return;
    }
    int32_t from = area_last(area);
    int32_t to = area_first(area);
    if (area_parse_range(arg ? arg : "", from, to, area, mark()) != 0)
        return;
    std::array<char, 512> who{};
    if (term_gets("Author :", who) != 0)
        return;
    // 0 stands for any author. An empty answer leaves it so, while a name that input_user cannot
    // settle ends the search.
    int author = 0;
    if (who[0] != '\0' && (author = input_user(who.data(), "Author :")) == 0)
        return;
    std::array<char, 64> find{};
    if (term_gets("Message:", find) != 0)
        return;
    // Needle and text go through the same folding, so they can be compared directly. With neither
    // author nor text given there is nothing to search for.
    const std::string folded = str_fold(field_view(find));
    if (author == 0 && folded.empty())
        return;
    PageCount paging;
    long found = 0;
    const IndexArea ia = system_index_area(area);
    const int step = from <= to ? 1 : -1;
    for (int32_t n = from;; n += step) {
        INDEX h;
        if (idx_read(ia, n, h) != 0 || cur_task->break_flag != 0)
            break;
        bool match = !(h.deleted && !sysop()) && (author == 0 || h.author == author);
        // The text needs a second read, so it is fetched only for entries that already passed the
        // deleted and author tests.
        if (match && !folded.empty()) {
            std::string text;
            if (idx_read_text(ia, h, text) != 0)
                break;
            match = str_fold(text).find(folded) != std::string::npos;
        }
        if (match) {
            ++found;
            if (topic_list_line(h) != 0)
                break;
        }
        if (n == to)
            break;
    }
    term_printf("%ld topic(s) found.\n", found);
}

int topic_del(BDATA* area, const char* arg)
{
    if (!area_can_write(area)) {
        put_msg(msg("denied"));
        return 1;
    }
    // Declared at function level because text may point into it until the number has been parsed.
    std::array<char, 512> answer{};
    std::string_view text = arg ? std::string_view(arg) : std::string_view();
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    if (text.empty()) {
        if (term_gets("Number:", answer) != 0 || answer[0] == '\0')
            return 1;
        text = field_view(answer);
    }
    const long n = str_to_num(text);
    // Clamping keeps a huge number from wrapping round to a real topic: where long has 64 bits,
    // 4294967297 would otherwise become 1.
    return topic_delete(area, n < 0 ? 0 : static_cast<int32_t>(std::min<long>(n, INT32_MAX)));
}

int topic_command(const char* arg)
{
    BDATA* a = topic_area;
    if (a == nullptr || !area_can_read(a)) {
        put_msg(msg("denied"));
        return 1;
    }
    std::string_view s = arg ? std::string_view(arg) : std::string_view();
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    // Setting bit 0x20 turns a capital letter into its small one, so -D and -d are the same
    // option.
    const auto starts = [&](char c) { return s.size() >= 2 && s[0] == '-' && (s[1] | 0x20) == c; };
    // The size must match exactly, so -w followed by more text goes on to the range parser,
    // whereas -d and -k take the rest as their number.
    if (starts('w') && s.size() == 2)
        return area_can_write(a) ? topic_write(a, nullptr, 1) : (put_msg(msg("denied")), 1);
    if (starts('d') || starts('k')) {
        if (!area_can_write(a)) {
            put_msg(msg("denied"));
            return 1;
        }
        const std::string rest(s.substr(2));
        return topic_del(a, rest.c_str());
    }
    if (starts('t'))
        return topic_welcome(a);
    if (a->end == 0) {
        put_msg(msg("topic_infono"));
        return 0;
    }
    int32_t from = 0, to = 0;
    // Worked out before topic_welcome runs, because that call can move the mark. The parser is
    // given from - 1 as the mark, which is never below the topic before the first one.
    unread_range(a, from, to);
    const std::string range(s);
    if (area_parse_range(range, from, to, a, from - 1) != 0) {
        put_help(help_cmdtopic, false);
        return 1;
    }
    topic_welcome(a);
    // As in topic_read, a default range with nothing unread must not be walked backwards.
    if (from > to && range.empty())
        return 0;
    topic_read_range(a, from, to);
    return 0;
}

// ---- the web view -------------------------------------------------------------

namespace {

// What one tag call needs, filled in by topic_www: the mode letter, the topic the page starts with
// and how many topics a page holds.
struct TopicPage {
    WWWCONN* conn = nullptr;
    BDATA* area = nullptr;
    char mode = 0;
    int32_t n = 0;
    int per_page = 1;
};

// The verb carries the page name and the mode letter: "read,r" with 12 makes "read,r,12", whose
// "r,12" is the form topic_www takes apart.
void topic_link(const TopicPage& p, const char* verb, int32_t n)
{
    www_link(p.conn, p.area, str_format("%s,%d", verb, static_cast<int>(n)));
}

// '$' asks for the first unread topic: with the mark at 20 and the last topic 30 it gives 21, and
// with everything read it gives 30. Numbers outside the range also end at the last topic, so in 5
// to 30 both 3 and 99 give 30. Only a negative value clears ok.
int32_t page_number(const BDATA* a, std::string_view param, bool& ok)
{
    ok = true;
    int32_t n = 0;
    if (!param.empty() && param.front() == '$') {
        const int32_t next = mark() + 1;
        n = next < area_last(a) ? std::max(next, area_first(a)) : area_last(a);
    } else {
        const long v = str_to_num(param);
        if (v < 0) {
            ok = false;
            return 0;
        }
        n = static_cast<int32_t>(std::min<long>(v, INT32_MAX));
    }
    if (n < area_first(a) || n > area_last(a))
        n = area_last(a);
    return n;
}

int show_page(const TopicPage& p)
{
    if (!area_can_read(p.area)) {
        www_put_msg("denied");
        return 0;
    }
    if (area_last(p.area) == 0) {
        www_put_msg("topic_infono");
        return 0;
    }
    // A page starting at 28 with five topics to a page and 30 as the last shows 28 to 30. Hidden
    // deleted topics use up a place, so a page can show fewer than per_page.
    for (int32_t k = p.n; k < p.n + p.per_page && k <= area_last(p.area); ++k) {
        if (topic_show(p.area, k) != 0)
            break;
        raise_mark(k);
    }
    return 0;
}

int post_topic(const TopicPage& p)
{
    if (!area_can_write(p.area)) {
        www_put_msg("denied");
        return 0;
    }
    std::array<char, topic_max + 1> text{};
    if (p.conn == nullptr ||
        www_getparam(p.conn->bodyfile, "text", text.data(), static_cast<int>(text.size())) != 0)
        return 1;
    std::string line(field_view(text));
    // Stripping first means that a field holding only line ends posts nothing, and that the stored
    // text ends with just one.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    if (line.empty())
        return 0;
    line.push_back('\n');
    if (topic_append(p.area, line) == 0)
        www_put_msg("writesuccess");
    return 0;
}

// Tags not handled here give WWW_UNKNOWN, which topic_www passes on to the general handler. The
// links stay inside the range: from topic 3 with five to a page and 1 as the first, the previous
// page starts at 1, not -2.
int reading_tag(const TopicPage& p, std::string_view tag)
{
    const int32_t first = area_first(p.area), last = area_last(p.area);
    if (www_tag_is(tag, "MESSAGE"))
        return show_page(p);
    if (www_tag_is(tag, "A_PREVIOUS")) {
        topic_link(p, "read,r", std::max(p.n - p.per_page, first));
        return 0;
    }
    if (www_tag_is(tag, "A_NEXT")) {
        topic_link(p, "read,r", std::min(p.n + p.per_page, last));
        return 0;
    }
    if (www_tag_is(tag, "A_WRITE")) {
        topic_link(p, "write,w", p.n);
        return 0;
    }
    if (www_tag_is(tag, "FORM_GOTO")) {
        www_form(p.conn, p.area, str_format("read,g,%ld", static_cast<long>(p.n)));
        return 0;
    }
    // For tags starting with '?' the result is the answer itself, 1 for yes and 0 for no.
    if (www_tag_is(tag, "?ISINDEX"))
        return 1;
    if (www_tag_is(tag, "?ISWRITE")) // the page offers its write link only to those who may post
        return area_can_write(p.area) ? 1 : 0;
    return WWW_UNKNOWN;
}

// MESSAGE has two meanings: in mode 'p' it stores the submitted text while the page is being
// built, otherwise it draws the input field. A_RETURN is tested first because both modes offer it.
int writing_tag(const TopicPage& p, std::string_view tag)
{
    if (www_tag_is(tag, "A_RETURN")) {
        topic_link(p, "read,r", p.n);
        return 0;
    }
    if (p.mode == 'p')
        return www_tag_is(tag, "MESSAGE") ? post_topic(p) : WWW_UNKNOWN;
    if (www_tag_is(tag, "FORM_WRITE")) {
        www_form(p.conn, p.area, str_format("post,p,%d", static_cast<int>(p.n)));
        return 0;
    }
    if (www_tag_is(tag, "MESSAGE")) {
        if (!area_can_write(p.area)) {
            www_put_msg("denied");
            return 0;
        }
        // Keeps the field size between 1 and topic_max, so a user width of 0 still gives a usable
        // field.
        const int width = std::min<int>(std::max<int>(cur_task->user.width, 1), topic_max);
        term_rawputs(str_format("<INPUT TYPE=\"TEXT\" NAME=\"text\" SIZE=\"%d\" MAXLENGTH=\"%d\">", width, topic_max));
        return 0;
    }
    return WWW_UNKNOWN;
}

} // namespace

int topic_www(WWWCONN* conn, BDATA* area, const char* tag, const char* arg)
{
    std::string_view a;
    if (int r = 0; !www_slot_open(conn, area, tag, arg, a, r))
        return r;
    if (a.empty())
        return 1;
    TopicPage p;
    p.conn = conn;
    p.area = area;
    p.mode = a.front();
    // With 24 lines and a two-line header this is 24 / (2 + 2) = 6. The added 2 keeps the divisor
    // above zero when the header has no line ends, and the lower limit of 1 keeps paging links
    // moving.
    p.per_page = std::max(cur_task->user.lines / (topic_header_lines + 2), 1);
    bool ok = true;
    if (p.mode == 'g') {
        std::array<char, 80> field{};
        if (conn == nullptr || www_getparam(conn->bodyfile, "goto", field.data(), static_cast<int>(field.size())) != 0)
            return 1;
        p.n = page_number(area, field_view(field), ok);
        if (!ok) { // a typed word that is no number: the latest topics
            p.n = area_last(area);
            ok = true;
        }
    } else {
        // Modes other than 'g' carry the number behind a comma, as in "r,12". The length test also
        // makes substr(2) valid; "r," yields an empty number.
        if (a.size() < 2 || a[1] != ',')
            return 1;
        p.n = page_number(area, a.substr(2), ok);
    }
    if (!ok)
        return 1;
    const std::string_view name(tag);
    int r = WWW_UNKNOWN;
    switch (p.mode) {
    case 'g':
    case 'r':
    case 'i':
        r = reading_tag(p, name);
        break;
    case 'w':
    case 'p':
        r = writing_tag(p, name);
        break;
    default:
        return 1;
    }
    return r != WWW_UNKNOWN ? r : www_bbs_command(conn, area, tag, arg);
}

void topic_init(BDATA* area)
{
    con_puts(".");
    topic_area = area;
    area->welcome = topic_welcome;
    area->policy = topic_policy;
    area->read = topic_read;
    area->write = topic_write;
    area->list = topic_list;
    area->search = topic_search;
    area->del = topic_del;
    area->add = area_refuse_add;
    area->save = system_save;
    area->www = topic_www;
    // Index files removed by hand move the range to what is left.
    const std::string dir(field_view(area->directory));
    int low = -1, high = -1;
    file_number_range(make_path(dir, str_format("s%02d_????.idx", static_cast<int>(area->serial))), low, high);
    area_fix_range(area, low, high);
    const std::string_view header = message_text(msg("topic_header"));
    topic_header_lines = static_cast<int>(std::count(header.begin(), header.end(), '\n'));
}

} // namespace kavo
