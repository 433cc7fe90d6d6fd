// Reader of modem.def into a serial line's MODEMDEF: the modem command
// strings, the pauses and the connect rows that recognise a modem's
// "connected" answer.
#include "core/defs/config_reader.h"
#include "core/defs/keyword_reader.h"
#include "core/text/ascii.h"

#include <array>

namespace kavo {

namespace {

// Fills a MODEMDEF by giving read_keywords a table whose handlers write straight into the fields
// of that one object. parse_modem works on text alone, while def_modem adds reading the file,
// showing the result and replacing the caller's settings only when all went well. Handlers run in
// the order of the file's lines, which matters for a connect row that refers to cmdbps.
// def_modem_key uses the same table only to find the index of a line's keyword.
constexpr std::size_t modem_string_max = 255;

struct Protocol {
    std::string_view name;
    int code;
};

// In lookup order: the first name that is a prefix of the word wins.
constexpr std::array<Protocol, 14> protocols = {{
    {"HST", -8}, {"V32", -7}, {"VFC", -6}, {"V34", -5}, {"V32b", -4}, {"DIRCT", -3}, {"V42b", -2},
    {"V42", -1}, {"-", 0}, {"MNP3", 3}, {"MNP4", 4}, {"MNP5", 5}, {"MNP10", 10}, {"MNP", 1},
}};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Cuts the next blank-separated word from v; empty when there is none.
std::string_view next_word(std::string_view& v)
{
    std::size_t i = 0;
    while (i < v.size() && is_blank(v[i]))
        ++i;
    std::size_t start = i;
    while (i < v.size() && static_cast<unsigned char>(v[i]) > 0x20)
        ++i;
    std::string_view w = v.substr(start, i - start);
    // The blanks after the word go too, so v starts at the next word; after four calls in
    // connect_row it is exactly the answer text.
    while (i < v.size() && is_blank(v[i]))
        ++i;
    v = v.substr(i);
    return w;
}

bool is_word(std::string_view w, char c)
{
    // c must be given as a capital for both cases to match, since only the step from capital to
    // small letter (+32) is tried.
    return w.size() == 1 && (w[0] == c || (c >= 'A' && c <= 'Z' && w[0] == c + 32));
}

bool speed_word(std::string_view w, int& out)
{
    int n = kw_number(w);
    if (n == kw_none || !def_known_speed(n))
        return false;
    out = n;
    return true;
}

bool connect_row(MODEMDEF& m, std::string_view v)
{
    if (m.connect.size() >= static_cast<std::size_t>(MODEMDEF::max_connect))
        return false;
    ConnectRow row;
    // Each call cuts its word off the front of v, so these must run from left to right, which
    // separate initialisers in one declaration do.
    std::string_view a = next_word(v), b = next_word(v), c = next_word(v), p = next_word(v);
    if (a.empty() || b.empty() || c.empty() || p.empty() || v.empty())
        return false;
    if (!is_word(a, '-') && !speed_word(a, row.connect_bps))
        return false;
    // C stands for the command speed read so far, so the cmdbps line must come before such a row
    // in the file; while cmdbps is still 0 the row is an error.
    if (is_word(b, 'C')) {
        if (m.cmdbps == 0)
            return false;
        row.port_bps = m.cmdbps;
    } else if (!is_word(b, '-') && !speed_word(b, row.port_bps)) {
        return false;
    }
    if (!is_word(c, '-')) {
        // Unlike the other two speeds, this one may be any number kw_number accepts, not just a
        // known speed.
        row.link_bps = kw_number(c);
        if (row.link_bps == kw_none)
            return false;
    }
    bool found = false;
    for (const auto& proto : protocols) {
        // MNP stands after MNP3 to MNP10 in the table, so MNP5 gives 5, while MNP7 matches only
        // MNP and gives 1.
        if (starts_nocase(p, proto.name)) {
            row.protocol = proto.code;
            found = true;
            break;
        }
    }
    if (!found)
        return false;
    if (kw_string(row.text, v, modem_string_max, true) != 0)
        return false;
    // Without a port speed the speed comes from the answer through a format.
    if (row.port_bps == 0 && row.text.find('%') == std::string::npos)
        return false;
    // Added only after every check, so a bad row leaves the list unchanged.
    m.connect.push_back(std::move(row));
    return true;
}

// The handlers hold references into m, so the table must not be used after m is gone. No rule is
// marked optional, so a file that lacks one of these keywords fails.
std::vector<KeywordRule> modem_table(MODEMDEF& m)
{
    // Capturing the reference parameter by reference binds to the field itself, so the handler
    // stays valid after str returns.
    auto str = [](std::string& dst) {
        return [&dst](std::string_view v, bool) { return kw_string(dst, v, modem_string_max, true) == 0; };
    };
    auto num = [](int& dst) {
        return [&dst](std::string_view v, bool) {
            int n = kw_number(v);
            if (n == kw_none)
                return false;
            dst = n;
            return true;
        };
    };
    return {
        {"connect", [&m](std::string_view v, bool) { return connect_row(m, v); }},
        {"atinit", str(m.atinit)},
        {"atinit2", str(m.atinit2)},
        {"atoh", str(m.atoh)},
        {"ata", str(m.ata)},
        {"result", str(m.result)},
        {"ring", str(m.ring)},
        {"atoff", str(m.atoff)},
        {"atno", str(m.atno)},
        {"atbusy", str(m.atbusy)},
        {"atflow", str(m.atflow)},
        {"atnflow", str(m.atnflow)},
        {"flow",
         [&m](std::string_view v, bool) {
             static constexpr std::pair<char, int> t[] = {{'H', 2}, {'M', 3}, {'N', 0}, {'S', 1}, {'Y', 1}};
             return kw_letter(v, t, m.flow) == 0;
         }},
        {"cmdbps", [&m](std::string_view v, bool) { return speed_word(v, m.cmdbps); }},
        {"afterring", num(m.afterring)},
        {"afterdial", num(m.afterdial)},
        {"interval", num(m.interval)},
        {"ringcnt", num(m.ringcnt)},
        {"atretry", num(m.atretry)},
        {"cmdwait", num(m.cmdwait)},
        {"beforecmd", num(m.beforecmd)},
        {"ringwait", num(m.ringwait)},
        {"erwait", num(m.erwait)},
        {"cwait", num(m.cwait)},
        {"cmnpwait", num(m.cmnpwait)},
        {"endwait", num(m.endwait)},
        {"flushbreak",
         [&m](std::string_view v, bool) {
             static constexpr std::pair<char, int> t[] = {{'H', 2}, {'N', 0}, {'Y', 1}};
             return kw_letter(v, t, m.flushbreak) == 0;
         }},
    };
}

} // namespace

DefResult parse_modem(std::string_view text, MODEMDEF& out)
{
    // Starting from a fresh MODEMDEF keeps connect rows of an earlier reading from staying in
    // front of the new ones. Unknown keywords are passed over, as the last argument below is true.
    out = MODEMDEF{};
    return def_result(read_keywords(text, modem_table(out), true));
}

DefResult def_modem(std::string_view path, MODEMDEF& modemdef)
{
    std::string text;
    DefResult r;
    if (!def_read_file(path, text)) {
        r.fatal = 4;
        r.detail = std::string(path);
        return r;
    }
    // Read into a local object, so a file with errors leaves the caller's settings as they were.
    MODEMDEF m;
    r = parse_modem(text, m);
    def_show_result(r);
    if (!r.ok()) {
        r.detail = std::string(path);
        return r;
    }
    modemdef = std::move(m);
    return r;
}

int def_modem_key(std::string_view line)
{
    // m only gives the table something to refer to; no handler runs. The result follows the table
    // order (connect is 0, atinit is 1), so moving a rule changes it.
    MODEMDEF m;
    return keyword_index(line, modem_table(m));
}

} // namespace kavo
