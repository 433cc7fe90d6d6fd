// Pages of web sessions: template lookup, page header and the live
// environment of the template engine on the current web line.
#include "core/web/web_page.h"

#include "core/base/task.h"
#include "core/files/error.h"
#include "core/files/paths.h"
#include "core/term/line_driver.h"
#include "core/term/message_text.h"
#include "core/term/term_output.h"
#include "core/text/fixed_str.h"
#include "core/web/http_server.h"
#include "core/web/template_cache.h"
#include "core/web/template_engine.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <set>

namespace kavo {

bool (*www_area_info)(BDATA* area, WwwAreaInfo& info) = nullptr;

namespace {

constexpr std::size_t name_limit = 259;
constexpr std::string_view kind_letters = "DBPSG";

void write_header()
{
    term_rawputs("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nDate: ");
    term_rawputs(www_http_date_now());
    term_rawputs("\r\nReferrer-Policy: no-referrer\r\n\r\n");
}

// A page whose template is not there: the caller reads 404. A template the
// site lacks is reported once per name (every caller may ask for it again);
// a name the caller made up is not reported at all.
int not_found(const std::string& shown, bool site_template)
{
    if (site_template) {
        static std::mutex m;
        static std::set<std::string> reported;
        bool first = false;
        {
            std::lock_guard<std::mutex> g(m);
            first = reported.insert(shown).second;
        }
        if (first)
            error_report(ERR_READ_OPEN, shown);
    }
    term_rawputs(www_error_page(404, shown.substr(www_template_dir().size())));
    return 1;
}

} // namespace

std::string www_template_name(int type, int kind, int serial, bool fallback, std::string_view path)
{
    if (type == PAGE_LOGIN)
        return "LOGIN.HTM";
    if (type == PAGE_LOGOUT)
        return "LOGOUT.HTM";
    if (type == PAGE_FILE) {
        if (!path.empty() && path.front() == '/')
            path.remove_prefix(1);
        return std::string(path);
    }
    if (type < 0 || type > PAGE_FILE || kind < 0 || kind >= static_cast<int>(kind_letters.size()))
        return {};
    std::string name(1, kind_letters[static_cast<std::size_t>(kind)]);
    if (fallback || serial < 0 || serial > 99) {
        name += "__";
    } else {
        name.push_back(static_cast<char>('0' + serial / 10));
        name.push_back(static_cast<char>('0' + serial % 10));
    }
    static constexpr std::array<const char*, 6> tails{"", "", "READ.HTM", ".HTM", "WRITE.HTM", "POST.HTM"};
    return name + tails[static_cast<std::size_t>(type)];
}

int www_sendhtml(WWWCONN* conn, int type, std::string_view arg)
{
    TASK& t = *cur_task;
    BDATA* area = t.cur_area;
    WwwAreaInfo info;
    if (area && www_area_info)
        www_area_info(area, info);

    std::string dir = www_template_dir();
    std::string shown; // the template's name in reports and labels
    std::shared_ptr<const ParsedTemplate> text;
    if (type == PAGE_FILE) {
        std::string name = www_template_name(type, 0, 0, false, conn ? std::string_view(conn->path) : arg);
        shown = dir + name;
        if (unsafe_path(name) || www_hidden_path(name) || shown.size() >= name_limit)
            return not_found(shown, false);
        text = www_template(dir, name);
        if (!text)
            return not_found(shown, false); // the caller's name: nothing of the host's to report
    } else {
        if (type < 0 || type > PAGE_FILE) {
            error_report(ERR_INTERNAL, "www_sendhtml command");
            return 1;
        }
        bool prefixed = type != PAGE_LOGIN && type != PAGE_LOGOUT;
        if (prefixed && (info.kind < 0 || info.kind > 4)) {
            error_report(ERR_INTERNAL, "www_sendhtml type");
            return 1;
        }
        std::string name = www_template_name(type, info.kind, info.serial, false, {});
        shown = dir + name;
        text = www_template(dir, name);
        if (!text && prefixed) {
            name = www_template_name(type, info.kind, info.serial, true, {});
            shown = dir + name;
            text = www_template(dir, name);
        }
        if (!text)
            return not_found(shown, true);
    }
    write_header();

    // The handlers' argument: the verb's text for the area pages and logout,
    // empty for the login page and plain files.
    std::string handler_arg = (type == PAGE_LOGIN || type == PAGE_FILE) ? std::string() : std::string(arg);
    TemplateEnv env;
    env.call = [&](const std::string& tag) {
        if (!info.handler)
            return -1;
        return info.handler(conn, area, tag.c_str(), handler_arg.c_str());
    };
    env.out = [](std::string_view bytes) { line_write(bytes); };
    env.include = [&dir](const std::string& name) { show_msgfile(dir + name, false); };
    env.error = [](const std::string& message) { error_report(ERR_HTML, message); };
    env.handler_error = [] { return std::string(field_view(cur_task->web_error)); };
    template_run(*text, env);
    return 0;
}

int html_putc(int c)
{
    switch (c & 0xFF) {
    case '<': term_rawputs("&lt;"); break;
    case '>': term_rawputs("&gt;"); break;
    case '&': term_rawputs("&amp;"); break;
    case '"': term_rawputs("&quot;"); break;
    default: line_putc(c & 0xFF);
    }
    return 0;
}

int html_puts(std::string_view s)
{
    // Runs without a character to escape go out whole.
    while (!s.empty()) {
        const std::size_t plain = std::min(s.find_first_of("<>&\""), s.size());
        line_write(s.substr(0, plain));
        if (plain < s.size())
            html_putc(static_cast<unsigned char>(s[plain]));
        s.remove_prefix(std::min(plain + 1, s.size()));
    }
    return 0;
}

} // namespace kavo
