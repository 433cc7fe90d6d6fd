// Information pages: the menu, the pages, the area's slots and its web view.
#include "areas/community/info_pages.h"

#include "areas/tree/access.h"
#include "areas/tree/system_areas.h"
#include "areas/web/www_tags.h"
#include "core/base/console_output.h"
#include "core/base/task.h"
#include "core/defs/definitions.h"
#include "core/files/file_access.h"
#include "core/files/paths.h"
#include "core/term/line_editing.h"
#include "core/term/message_text.h"
#include "core/term/term_output.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "core/text/text_util.h"
#include "core/web/web_page.h"

#include <array>
#include <cstdio>
#include <string>

namespace kavo {

namespace {

// Serves numbered text pages and a menu from the area's directory to three kinds of caller: the
// area's own commands, the login prompt and web pages. info_init stores the area record that
// info_file uses to build paths and fills the area's slots. The terminal entries and the web view
// meet in info_page, which checks that the page exists and passes it to show_text. On the web the
// menu is read line by line instead, so that numbered lines can become links back into info_www.
constexpr int help_info = 79;
constexpr std::size_t menu_answer_size = 512;
constexpr const char* menu_name = "select.txt";

BDATA* info_area = nullptr;

std::string info_file(std::string_view name)
{
    // Until info_init has stored the area, paths fall back to the directory "info".
    const std::string_view dir = info_area ? field_view(info_area->directory) : std::string_view("info");
    return std::string(make_path_nocase(dir, name));
}

// Paging on while it lives.
class PageCount {
public:
    // The destructor sets 0, not the earlier value, so these guards must not be nested: the inner
    // one would end paging for the outer one too.
    PageCount() { cur_task->page_count = 1; }
    ~PageCount() { cur_task->page_count = 0; }
    PageCount(const PageCount&) = delete;
    PageCount& operator=(const PageCount&) = delete;
};

// Shows a page file; on a web line the sysop's text is escaped so that a
// '<' in it cannot break the page.
int show_text(const std::string& path)
{
    if (cur_task->web_session) {
        // Escaping lasts as long as this object, so the file has to be typed inside this block.
        HtmlEscapedOutput esc;
        return type_file(path, false);
    }
    return type_file(path, false);
}

bool is_quit(std::string_view s)
{
    return s.size() == 1 && (s[0] == 'q' || s[0] == 'Q');
}

// Every line of the menu file on the web, numbered lines as links.
void web_menu(WWWCONN* conn, BDATA* area, std::FILE* fp)
{
    std::array<char, 512> buf{};
    while (std::fgets(buf.data(), static_cast<int>(buf.size()), fp) != nullptr) {
        std::string_view line(buf.data());
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.remove_suffix(1);
        const long n = info_line_page(line);
        // A line such as "12 Opening hours" yields 12 and becomes a link to "read,r,12"; a line
        // without a leading number is printed as plain text.
        if (n > 0) {
            www_link(conn, area, str_format("read,r,%ld", n));
            html_puts(line);
            // www_link leaves the anchor open around the line's text, so it is closed here.
            term_rawputs("</A>\n");
        } else {
            html_puts(line);
            term_rawputs("\n");
        }
    }
}

} // namespace

long info_line_page(std::string_view line)
{
    const long n = str_to_num(line);
    return n > 0 ? n : 0;
}

int info_page(long n)
{
    const std::string path = info_file(str_format("%ld.txt", n));
    // The file is looked up first, so a missing page gives the info_nosuch message instead of
    // reaching show_text. Both cases count as "not stopped" and return 0.
    if (n <= 0 || !find_file_nocase(info_area ? field_view(info_area->directory) : "info",
                                    str_format("%ld.txt", n))) {
        put_msg(message_index("info_nosuch"));
        return 0;
    }
    return show_text(path) == 1 ? 1 : 0;
}

void info_policy(BDATA* area)
{
    // The help text is a fallback for a result of 0 only.
    if (sys_policy(area) == 0)
        put_help(help_info, false);
}

int info_read(BDATA*, const char* arg)
{
    if (arg == nullptr)
        return 0;
    PageCount paging;
    const long n = str_to_num(arg);
    // Zero, negative or non-numeric arguments show nothing, and the slot still returns 0.
    if (n > 0)
        info_page(n);
    return 0;
}

void info_list(BDATA*, const char*)
{
    const std::string path = info_file(menu_name);
    if (type_file(path, false) < 0)
        put_msg(message_index("info_infono"));
}

int info_menu()
{
    if (info_area == nullptr)
        return 0;
    // A fresh site has no welcome file yet: it is created empty and the menu
    // still runs. Only a caller who stopped the welcome leaves here.
    if (sys_welcome(info_area) == 1)
        return 0;
    std::array<char, menu_answer_size> answer{};
    for (;;) {
        {
            // The inner block ends the guard before the prompt below, so paging is on only while
            // the menu is printed.
            PageCount paging;
            type_file(info_file(menu_name), true);
        }
        if (term_gets(message_text(message_index("infoselect")), answer) != 0)
            return 0;
        const std::string_view a = field_view(answer);
        if (is_quit(a))
            return 0;
        // Input that is neither a quit letter nor a positive number just brings the menu up again.
        if (const long n = str_to_num(a); n > 0) {
            PageCount paging;
            info_page(n);
        }
    }
}

int info_www(WWWCONN* conn, BDATA* area, const char* tag, const char* arg)
{
    std::string_view a;
    // When www_slot_open returns false the request is already settled and r is the result to hand
    // back; otherwise a holds the argument to work on.
    if (int r = 0; !www_slot_open(conn, area, tag, arg, a, r))
        return r;
    if (a.empty() || (a.front() != 'i' && a.front() != 'r'))
        return 1;
    const std::string_view name(tag);
    const bool index = a.front() == 'i';
    long page = 0;
    if (!index) {
        if (a.size() < 2 || a[1] != ',')
            return 1;
        // For "r,3" the text after the comma gives page 3. Text without a number gives a page that
        // info_page answers with info_nosuch.
        page = str_to_num(a.substr(2));
    }
    if (www_tag_is(name, "?ISINDEX"))
        return index ? 1 : 0;
    if (www_tag_is(name, "A_INDEX")) {
        www_link(conn, area, "read,i");
        return 0;
    }
    if (!www_tag_is(name, "MESSAGE"))
        return www_bbs_command(conn, area, tag, arg);
    // Read access is checked before either branch below, so neither a page nor the menu goes out
    // without it.
    if (!area_can_read(area)) {
        www_put_msg("denied");
        return 0;
    }
    if (!index) {
        info_page(page);
        return 0;
    }
    std::FILE* fp = fopen_read(info_file(menu_name));
    if (fp == nullptr) {
        www_put_msg("info_infono");
        return 0;
    }
    web_menu(conn, area, fp);
    close_file(fp);
    return 0;
}

void info_init(BDATA* area)
{
    con_puts(".");
    info_area = area;
    area->welcome = sys_welcome;
    area->policy = info_policy;
    area->read = info_read;
    area->list = info_list;
    area->write = area_typeoff_write;
    area->search = area_typeoff_search;
    area->del = area_typeoff_del;
    area->add = area_refuse_add;
    area->www = info_www;
    // info_page looks only for names ending in .txt, so older *.inf pages become reachable through
    // this renaming.
    rename_ext(field_view(area->directory), "*.inf", ".txt");
}

} // namespace kavo
