// Readers of the keyword files system.def, velk.def, uucp.def, pop.def and
// net.def into the host's settings. Every keyword is required but the few
// added in later releases, which keep their built-in value (with a notice)
// when a file lacks them; all errors of a file are collected and shown
// before start-up gives up.
#include "core/defs/config_reader.h"

#include "core/base/console_output.h"
#include "core/defs/keyword_reader.h"
#include "core/files/error.h"
#include "core/files/file_access.h"

#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace kavo {

namespace {

using Handler = std::function<bool(std::string_view, bool)>;

// A number in [lo, hi] stored times unit; a product beyond int is refused.
Handler number(int& dst, long long lo, long long hi, long long unit = 1)
{
    // The handler keeps a reference to dst, so it may be called only while the settings object
    // lives. The limits apply to the number as written in the file, before scaling. Because unit
    // is a long long the product cannot wrap: 24855 days make 2147472000 seconds and pass, 24856
    // exceed INT_MAX and are refused with dst unchanged.
    return [&dst, lo, hi, unit](std::string_view v, bool) {
        int n = kw_number(v);
        if (n == kw_none || n < lo || n > hi || n * unit > INT_MAX)
            return false;
        dst = static_cast<int>(n * unit);
        return true;
    };
}

Handler any_number(int& dst, long long unit = 1) { return number(dst, 0, kw_number_max, unit); }

Handler yesno(int& dst)
{
    // The kw_ readers return 0 for success, while a handler answers true, hence the comparison
    // here and in the handlers below.
    return [&dst](std::string_view v, bool) { return kw_yesno(v, dst) == 0; };
}

Handler letter(int& dst, std::vector<std::pair<char, int>> table)
{
    // The table is moved into the closure because the handler is called long after this function's
    // parameter has gone.
    return [&dst, table = std::move(table)](std::string_view v, bool) {
        return kw_letter(v, table, dst) == 0;
    };
}

Handler string(std::string& dst, std::size_t max)
{
    return [&dst, max](std::string_view v, bool) { return kw_string(dst, v, max, false) == 0; };
}

// A string with a condition on the stored text.
Handler checked_string(std::string& dst, std::size_t max, std::function<bool(std::string_view)> ok)
{
    return [&dst, max, ok = std::move(ok)](std::string_view v, bool) {
        // Read into a local string first, so a text that fails the condition never reaches the
        // setting.
        std::string s;
        if (kw_string(s, v, max, false) != 0 || !ok(s))
            return false;
        dst = std::move(s);
        return true;
    };
}

template <std::size_t N>
Handler list(std::array<int, N>& dst, std::size_t need, long long unit)
{
    return [&dst, need, unit](std::string_view v, bool) {
        std::vector<int> vals;
        // N is the most values a line may give and need the fewest: uucp_hour asks for 24, while
        // alert is content with one.
        if (kw_list(v, N, vals) != 0 || vals.size() < need)
            return false;
        // Entries the line leaves out become 0 and do not keep their earlier value, since the
        // whole array is replaced.
        std::array<int, N> out{};
        for (std::size_t i = 0; i < vals.size(); ++i) {
            if (vals[i] * unit > INT_MAX)
                return false;
            out[i] = static_cast<int>(vals[i] * unit);
        }
        // Reached only when all values passed, so a refused line leaves the old list whole.
        dst = out;
        return true;
    };
}

// net.def: the value is the rest of the line as it stands.
Handler text(std::string& dst, std::size_t max)
{
    return [&dst, max](std::string_view v, bool) {
        // A text that is too long is refused, not cut; an empty one is accepted.
        if (v.size() > max)
            return false;
        dst = std::string(v);
        return true;
    };
}

bool has_dot(std::string_view s) { return s.find('.') != std::string_view::npos; }

// A dotted IPv4 address: four decimal parts of 0-255.
bool dotted_ipv4(std::string_view s)
{
    int parts = 0;
    std::size_t i = 0;
    while (parts < 4) {
        std::size_t start = i;
        int v = 0;
        // Stopping after three digits keeps v at 999 or less, so it cannot overflow however long
        // the input is.
        while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 3)
            v = v * 10 + (s[i++] - '0');
        // Refuses an empty part, a value such as 256, and a fourth digit as in 1234. Leading zeros
        // pass and are read as decimal, so 007 is 7.
        if (i == start || v > 255 || (i < s.size() && s[i] >= '0' && s[i] <= '9'))
            return false;
        ++parts;
        if (parts < 4) {
            if (i >= s.size() || s[i] != '.')
                return false;
            ++i;
        }
    }
    // Anything behind the fourth part, even a blank, makes the text invalid.
    return i == s.size();
}

Handler address(std::string& dst)
{
    return [&dst](std::string_view v, bool) {
        // A lone "-" is accepted in place of an address and stored as it stands; an empty value is
        // not.
        if (v != "-" && !dotted_ipv4(v))
            return false;
        dst = std::string(v);
        return true;
    };
}

Handler port(int& dst) { return number(dst, 0, 65535); }

// The network name of this host: letters, digits and '-', not starting with '0'.
bool velk_name_ok(std::string_view s)
{
    // An empty name passes: this test skips it and the loop below has nothing to look at.
    if (!s.empty() && s[0] == '0')
        return false;
    for (char c : s) {
        // Explicit ranges keep the answer independent of the locale, and bytes of double-byte
        // characters outside ASCII are refused.
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!ok)
            return false;
    }
    return true;
}


// The rules refer to fields of d, so the table must not outlive it; the callers build it for a
// single call. A rule ending in true marks a keyword that a file may lack.
std::vector<KeywordRule> system_table(SystemDef& d)
{
    // Limits written in days are stored in seconds: 30 becomes 2592000. afteralert and alert use
    // 60 the same way.
    constexpr long long day = 86'400;
    return {
        {"boardlimit", any_number(d.boardlimit, day)},
        {"guestlimit", any_number(d.guestlimit, day)},
        {"firstlimit", any_number(d.firstlimit, day)},
        {"topiclimit", any_number(d.topiclimit)},
        {"afteralert", any_number(d.afteralert, 60)},
        {"alert1", any_number(d.alert1)},
        {"alert", list(d.alert, 1, 60)},
        {"cutoff0", any_number(d.cutoff0)},
        {"cutoff1", any_number(d.cutoff1)},
        {"xmtimeout", any_number(d.xmtimeout)},
        {"skipc", yesno(d.skipc)},
        {"conecho", yesno(d.conecho)},
        {"conid", string(d.conid, 9)},
        {"conname", string(d.conname, 17)},
        {"mailmode", yesno(d.mailmode)},
        {"tempdir", string(d.tempdir, 65)},
        {"helpdir", string(d.helpdir, 65)},
        {"msgdir", string(d.msgdir, 65)},
        {"cmdlogdir", string(d.cmdlogdir, 65)},
        {"voicecall", number(d.voicecall, 0, 9)},
        {"voicelevel", number(d.voicelevel, 0, 9)},
        {"voicedir", string(d.voicedir, 65)},
        {"filelevel", number(d.filelevel, 0, 9)},
        {"mailjunk", number(d.mailjunk, 0, 9)},
        {"gramuse", yesno(d.gramuse)},
        {"askname", yesno(d.askname)},
        {"askguest", yesno(d.askguest)},
        {"screensave", any_number(d.screensave)},
        {"poolregist", yesno(d.poolregist)},
        {"signupreg", yesno(d.signupreg)},
        {"mail_only", string(d.mail_only, 9)},
        {"info_id", string(d.info_id, 9)},
        {"def_signup", string(d.def_signup, 9)},
        {"def_group", string(d.def_group, 9)},
        {"def_ishmode", any_number(d.def_ishmode)},
        {"def_clear", yesno(d.def_clear)},
        {"def_help", any_number(d.def_help)},
        {"login_retry", any_number(d.login_retry)},
        {"pw_x", yesno(d.pw_x)},
        {"bd_titlefirst", yesno(d.bd_titlefirst)},
        {"mail_titlefirst", yesno(d.mail_titlefirst)},
        {"edit_lines", number(d.edit_lines, 500, 9999)},
        {"edit_size", number(d.edit_size, 5121, kw_number_max)},
        {"edit_width",
         [&d](std::string_view v, bool) {
             // Only two separate values are valid, which the range test of number cannot express.
             int n = kw_number(v);
             if (n != 4 && n != 6)
                 return false;
             d.edit_width = n;
             return true;
         }},
        {"edit_autospace", yesno(d.edit_autospace)},
        {"timeformat", number(d.timeformat, 0, 2)},
        {"directedit", yesno(d.directedit)},
        {"moveafterwrite", letter(d.moveafterwrite, {{'C', 2}, {'N', 0}, {'Y', 1}})},
        {"printafterwrite", yesno(d.printafterwrite)},
        {"checkcode", yesno(d.checkcode)},
        {"forcetitle", yesno(d.forcetitle)},
        {"poolpath", string(d.poolpath, 79)},
        {"resetcmd", string(d.resetcmd, 127)},
        {"maxsignature", number(d.maxsignature, 0, 1024)},
        {"profileformat", letter(d.profileformat, {{'C', 'c'}, {'F', 'f'}, {'S', 's'}})},
        {"userforward", yesno(d.userforward)},
        {"callwait", number(d.callwait, 1, 600)},
        {"userhide", yesno(d.userhide)},
        {"getstate", yesno(d.getstate)},
        {"getcountry", string(d.getcountry, 2)},
        {"autoreboot", number(d.autoreboot, 0, 8760)},
        {"warndisk", any_number(d.warndisk)},
        {"loglevel", number(d.loglevel, 0, 255)},
        {"login_cutoff", any_number(d.login_cutoff), true},
        {"xmwait", number(d.xmwait, 0, 60), true},
    };
}

std::vector<KeywordRule> velk_table(VelkDef& d)
{
    return {
        {"velk_id", any_number(d.velk_id)},
        {"velk_name", checked_string(d.velk_name, 17, velk_name_ok)},
        {"velk_comment", string(d.velk_comment, 41)},
        {"velk_master", string(d.velk_master, 9)},
        {"velk_limit", list(d.velk_limit, 1, 1)},
        {"velk_logdir", string(d.velk_logdir, 65)},
        {"velk_interval", any_number(d.velk_interval)},
        {"velk_boardlimit", number(d.velk_boardlimit, 1, 30)},
        {"velk_separate", any_number(d.velk_separate)},
        {"velk_holddays", number(d.velk_holddays, 1, 365), true},
    };
}

std::vector<KeywordRule> uucp_table(UucpDef& d)
{
    return {
        {"uucp_mail", yesno(d.uucp_mail)},
        {"uucp_domain",
         [&d](std::string_view v, bool) {
             std::string s;
             // The dot is required because the node name below is whatever stands before it.
             if (kw_string(s, v, 22, false) != 0 || !has_dot(s))
                 return false;
             d.uucp_domain = s;
             // One keyword sets two fields: "news.example" is kept whole as the domain and gives
             // the node "news". The node is cut at 16 characters.
             d.uucp_node = s.substr(0, std::min<std::size_t>(s.find('.'), 16));
             return true;
         }},
        {"uucp_site", string(d.uucp_site, 17)},
        {"uucp_cmd", string(d.uucp_cmd, 127)},
        {"uucp_mserv", string(d.uucp_mserv, 16)},
        {"uucp_spool", string(d.uucp_spool, 65)},
        {"uucp_subdomain", yesno(d.uucp_subdomain)},
        {"uucp_intvf", any_number(d.uucp_intvf)},
        {"uucp_intvn", any_number(d.uucp_intvn)},
        {"uucp_hour", list(d.uucp_hour, 24, 1)},
        {"uucp_mime", yesno(d.uucp_mime)},
    };
}

std::vector<KeywordRule> pop_table(PopDef& d)
{
    return {
        {"pop_mail", yesno(d.pop_mail)},
        {"pop_domain", checked_string(d.pop_domain, 39, has_dot)},
        {"pop_popserver", string(d.pop_popserver, 39)},
        {"pop_popport", port(d.pop_popport)},
        {"pop_smtpserver", string(d.pop_smtpserver, 39)},
        {"pop_smtpport", port(d.pop_smtpport)},
        {"pop_wait", number(d.pop_wait, 1, 600), true},
    };
}

std::vector<KeywordRule> net_table(NetDef& d)
{
    return {
        {"net_use", yesno(d.net_use)},
        {"net_tasks", number(d.net_tasks, 1, 99)},
        {"net_address", address(d.net_address)},
        {"net_port", port(d.net_port)},
        {"net_www", yesno(d.net_www)},
        {"net_wwwname", text(d.net_wwwname, 17)},
        {"net_wwwbin", text(d.net_wwwbin, 17)},
        {"net_wwwtasks", number(d.net_wwwtasks, 1, 99)},
        {"net_wwwidle", any_number(d.net_wwwidle), true},
        {"net_wwwthreads", number(d.net_wwwthreads, 1, kw_number_max)},
        {"net_wwwaddress", address(d.net_wwwaddress)},
        {"net_wwwdomain", text(d.net_wwwdomain, 39)},
        {"net_wwwport", port(d.net_wwwport)},
        {"net_wwwroot",
         [&d](std::string_view v, bool) {
             d.net_wwwroot = std::string(v);
             // The stored root ends in a slash whatever the file says: "srv/www" becomes
             // "srv/www/", and an empty value becomes "/".
             if (d.net_wwwroot.empty() || d.net_wwwroot.back() != '/')
                 d.net_wwwroot.push_back('/');
             return true;
         }},
        {"net_wwwdefault",
         [&d](std::string_view v, bool) {
             // This keyword may be repeated, each line adding one name; an eleventh is refused.
             if (d.net_wwwdefault.size() >= 10)
                 return false;
             d.net_wwwdefault.emplace_back(v);
             return true;
         }},
        {"net_wwwtype",
         [&d](std::string_view v, bool) {
             if (d.net_wwwtype.size() >= 50)
                 return false;
             std::size_t end = 0;
             // The first word ends at a blank or control character. The unsigned cast keeps bytes
             // from 0x80 up in the word; as negative chars they would end it.
             while (end < v.size() && static_cast<unsigned char>(v[end]) > 0x20)
                 ++end;
             std::string type;
             // Blanks and tabs are dropped throughout the second part, not just at its edges:
             // ".txt  text / plain" yields ".txt" and "text/plain".
             for (char c : v.substr(end))
                 if (c != ' ' && c != '\t')
                     type.push_back(c);
             // A line that starts with a blank has no first word, and one with a single word has
             // no type; neither is added.
             if (end == 0 || type.empty())
                 return false;
             d.net_wwwtype.emplace_back(std::string(v.substr(0, end)), std::move(type));
             return true;
         }},
    };
}

template <class Def>
DefResult read_into(std::string_view path, Def& target, DefResult (*parse)(std::string_view, Def&))
{
    std::string text;
    // Only a failed read ends here with code 4; nothing is printed then, and the path tells
    // fatal_error's reader which file it was.
    if (!def_read_file(path, text)) {
        DefResult r;
        r.fatal = 4;
        r.detail = std::string(path);
        return r;
    }
    // Parsing goes into a fresh object, so keywords missing from the file get their built-in
    // values and a faulty file leaves the live settings untouched.
    Def d{};
    DefResult r = parse(text, d);
    // Shown before the outcome is tested, so notices appear for a good file too.
    def_show_result(r);
    if (!r.ok()) {
        r.detail = std::string(path);
        return r;
    }
    target = std::move(d);
    return r;
}

} // namespace

DefResult parse_system(std::string_view text, SystemDef& out)
{
    // Handlers write straight into out, so after an error it may hold a mix of new and old values.
    // Callers should parse into an object they can discard, as read_into does.
    return def_result(read_keywords(text, system_table(out), false));
}

DefResult parse_velk(std::string_view text, VelkDef& out)
{
    return def_result(read_keywords(text, velk_table(out), false));
}

DefResult parse_uucp(std::string_view text, UucpDef& out)
{
    DefResult r = def_result(read_keywords(text, uucp_table(out), false));
    // A site name switches subdomain on whatever uucp_subdomain says. This has to wait until the
    // file has been read, since either keyword may come first.
    if (!out.uucp_site.empty())
        out.uucp_subdomain = 1;
    return r;
}

DefResult parse_pop(std::string_view text, PopDef& out)
{
    return def_result(read_keywords(text, pop_table(out), false));
}

DefResult parse_net(std::string_view text, NetDef& out)
{
    // The handlers of these two lists append, so an object parsed into twice would otherwise keep
    // the old entries and reach the limits too early.
    out.net_wwwdefault.clear();
    out.net_wwwtype.clear();
    return def_result(read_keywords(text, net_table(out), false));
}

DefResult def_system(std::string_view path)
{
    DefResult r = read_into(path, sys_def, parse_system);
    // The directories are taken from sys_def, which read_into has replaced only if the result is
    // ok. An empty directory setting is skipped.
    if (r.ok()) {
        // Older installations kept their texts under other extensions.
        if (!sys_def.helpdir.empty())
            rename_ext(sys_def.helpdir, "*.hlp", ".txt");
        if (!sys_def.msgdir.empty())
            rename_ext(sys_def.msgdir, "*.msg", ".txt");
        if (!sys_def.cmdlogdir.empty())
            rename_ext(sys_def.cmdlogdir, "cmd*.*", ".txt");
    }
    return r;
}

DefResult def_velk(std::string_view path) { return read_into(path, velk_def, parse_velk); }

DefResult def_uucp(std::string_view path)
{
    DefResult r = read_into(path, uucp_def, parse_uucp);
    if (r.ok()) {
        std::error_code ec;
        // The error_code form makes a missing or unreadable path count as no directory instead of
        // throwing. By this point uucp_def already holds the new settings, even though the result
        // turns fatal.
        if (!std::filesystem::is_directory(uucp_def.uucp_spool, ec)) {
            r.fatal = 24;
            r.detail = uucp_def.uucp_spool;
        }
    }
    return r;
}

DefResult def_pop(std::string_view path) { return read_into(path, pop_def, parse_pop); }

DefResult def_net(std::string_view path) { return read_into(path, net_def, parse_net); }

int def_system_key(std::string_view line)
{
    // A throwaway object: the table needs fields to refer to, but only its keywords matter for the
    // lookup. The other key functions work the same way.
    SystemDef d;
    return keyword_index(line, system_table(d));
}

int def_velk_key(std::string_view line)
{
    VelkDef d;
    return keyword_index(line, velk_table(d));
}

int def_uucp_key(std::string_view line)
{
    UucpDef d;
    return keyword_index(line, uucp_table(d));
}

int def_pop_key(std::string_view line)
{
    PopDef d;
    return keyword_index(line, pop_table(d));
}

int def_net_key(std::string_view line)
{
    NetDef d;
    return keyword_index(line, net_table(d));
}

int def_yesno(std::string_view value, int& out) { return kw_yesno(value, out); }

int def_string(std::string& dst, std::string_view src, std::size_t max, bool add_cr)
{
    return kw_string(dst, src, max, add_cr);
}

void def_require(const DefResult& result)
{
    // Stops start-up for a failed result. The codes set in this reader are 4 for a file that
    // cannot be opened, 24 for a spool directory that is not there and 48 for keyword errors.
    if (!result.ok())
        fatal_error(result.fatal, result.detail);
}

void def_undefined(std::string_view keyword) { con_puts(kw_undefined(keyword)); }

void def_error_line(std::string_view line) { con_puts(kw_error_line(line)); }

bool def_read_file(std::string_view path, std::string& text)
{
    // Binary mode hands the bytes over unchanged, line ends included, so the keyword reader sees
    // the file as stored.
    std::ifstream in{std::string(path), std::ios::binary};
    if (!in)
        return false;
    std::ostringstream ss;
    // For an empty file this sets the fail state of ss, which does no harm: the text is then empty
    // and the read still counts as successful.
    ss << in.rdbuf();
    text = std::move(ss).str();
    return true;
}

DefResult def_result(KeywordErrors&& kr)
{
    DefResult r;
    r.errors = std::move(kr.errors);
    r.notices = std::move(kr.notices);
    // Notices alone do not make a result fatal; a file that merely lacks optional keywords is
    // accepted.
    if (!r.errors.empty())
        r.fatal = 48;
    return r;
}

void def_show_result(const DefResult& result)
{
    for (const auto& n : result.notices)
        con_puts(n);
    for (const auto& e : result.errors)
        con_puts(e);
}

bool def_known_speed(int bps)
{
    // Holds the speeds the rule below would miss, such as 300, 7200's neighbours 14400 aside,
    // 20800 and 41600, and also 0, which is accepted only through this table.
    static constexpr int table[] = {75, 150, 300, 600, 1200, 2400, 4800, 9600, 19200,
                                    38400, 0, 20800, 41600, 14400, 16800, 7200, 12000};
    for (int s : table)
        if (s == bps)
            return true;
    // Higher speeds need no entry: 57600 is 24 times 2400 and passes, 1000 does not. The sign test
    // is needed because -2400 also leaves remainder 0.
    return bps > 0 && bps % 2400 == 0;
}

} // namespace kavo
