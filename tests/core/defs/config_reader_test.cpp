// The keyword files: system.def, velk.def, uucp.def, pop.def, net.def and
// modem.def, with their types, ranges, units and error texts.
#include "core/base/config.h"

#include "core/defs/config_reader.h"
#include "core/files/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

namespace kavo {
namespace {

namespace fs = std::filesystem;

using Lines = std::vector<std::pair<std::string, std::string>>;

// Turns the pairs into the file form, one keyword and value to a line. An empty value leaves the
// keyword followed by a blank, which is how the tests say that a setting is present but empty.
std::string render(const Lines& lines)
{
    std::string s;
    for (const auto& [k, v] : lines)
        s += k + " " + v + "\n";
    return s;
}

// Replaces (or with an empty value drops) one keyword's line.
Lines with(Lines lines, const std::string& key, const std::optional<std::string>& value)
{
    // Only the first line with the keyword is touched, and the function returns at once, because
    // erase invalidates the iterator. nullopt removes the line; an empty string stays a value.
    for (auto it = lines.begin(); it != lines.end(); ++it) {
        if (it->first == key) {
            if (value)
                it->second = *value;
            else
                lines.erase(it);
            return lines;
        }
    }
    ADD_FAILURE() << "no keyword " << key;
    return lines;
}

// A valid system.def with each of its keywords once. Error tests change one line of it, so a
// single fault stands out; the optional login_cutoff and xmwait are left out so that their
// defaults show.
const Lines system_lines = {
    {"boardlimit", "30"},   {"guestlimit", "7"},     {"firstlimit", "14"},   {"topiclimit", "20"},
    {"afteralert", "10"},   {"alert1", "60"},        {"alert", "30 60 90"},  {"cutoff0", "300"},
    {"cutoff1", "60"},      {"xmtimeout", "10"},     {"skipc", "N"},         {"conecho", "Y"},
    {"conid", "sysop"},     {"conname", "Console"},  {"mailmode", "Y"},      {"tempdir", ""},
    {"helpdir", "help"},    {"msgdir", "msg"},       {"cmdlogdir", "log"},   {"voicecall", "3"},
    {"voicelevel", "1"},    {"voicedir", "voice"},   {"filelevel", "1"},     {"mailjunk", "2"},
    {"gramuse", "N"},       {"askname", "Y"},        {"askguest", "N"},      {"screensave", "0"},
    {"poolregist", "Y"},    {"signupreg", "N"},      {"mail_only", "sysop"}, {"info_id", "info"},
    {"def_signup", "signup"}, {"def_group", "users"}, {"def_ishmode", "1"},  {"def_clear", "N"},
    {"def_help", "1"},      {"login_retry", "3"},    {"pw_x", "Y"},          {"bd_titlefirst", "Y"},
    {"mail_titlefirst", "Y"}, {"edit_lines", "500"}, {"edit_size", "32768"}, {"edit_width", "4"},
    {"edit_autospace", "N"}, {"timeformat", "0"},    {"directedit", "Y"},    {"moveafterwrite", "C"},
    {"printafterwrite", "N"}, {"checkcode", "Y"},    {"forcetitle", "Y"},    {"poolpath", "pool"},
    {"resetcmd", "./kavobbs"}, {"maxsignature", "512"}, {"profileformat", "F"}, {"userforward", "Y"},
    {"callwait", "30"},     {"userhide", "Y"},       {"getstate", "N"},      {"getcountry", "JP"},
    {"autoreboot", "0"},    {"warndisk", "100"},     {"loglevel", "255"},
};

TEST(SystemDef, ReadsEveryKeywordWithItsUnit)
{
    EXPECT_EQ(system_lines.size(), 63u);
    SystemDef d;
    DefResult r = parse_system(render(system_lines), d);
    ASSERT_TRUE(r.ok()) << (r.errors.empty() ? "" : r.errors[0]);
    // Limits in days are stored as seconds, and so are afteralert and alert, which are given in
    // minutes; alert1 and cutoff0 are kept as written.
    EXPECT_EQ(d.boardlimit, 30 * 86400);
    EXPECT_EQ(d.guestlimit, 7 * 86400);
    EXPECT_EQ(d.afteralert, 600);
    EXPECT_EQ(d.alert1, 60);
    EXPECT_EQ(d.alert, (std::array<int, 10>{1800, 3600, 5400, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(d.cutoff0, 300);
    EXPECT_EQ(d.conecho, 1);
    EXPECT_EQ(d.conid, "sysop");
    EXPECT_EQ(d.tempdir, "");
    EXPECT_EQ(d.moveafterwrite, 2);
    EXPECT_EQ(d.profileformat, 'f');
    EXPECT_EQ(d.getcountry, "JP");
    EXPECT_EQ(d.loglevel, 255);
    // Keywords match in either case, and the result is the place in the table. 65 is the answer
    // for an unknown word: the 63 keywords here plus the two optional ones.
    EXPECT_EQ(def_system_key("LOGLEVEL 3"), 62);
    EXPECT_EQ(def_system_key("nokey 3"), 65);
    EXPECT_EQ(d.login_cutoff, 0); // optional: left out, the idle time is cutoff0's
    EXPECT_EQ(d.xmwait, 10);      // optional: left out, a receiver waits 10 seconds
}

TEST(SystemDef, XmwaitIsAnOptionalNumberUpToAMinute)
{
    SystemDef d;
    Lines lines = system_lines;
    lines.emplace_back("xmwait", "0");
    ASSERT_TRUE(parse_system(render(lines), d).ok());
    EXPECT_EQ(d.xmwait, 0);
    lines.back().second = "61";
    EXPECT_EQ(parse_system(render(lines), d).errors, (std::vector<std::string>{"\nERROR>>xmwait 61\n\n"}));
}

TEST(SystemDef, LoginCutoffIsAnOptionalNumber)
{
    SystemDef d;
    Lines lines = system_lines;
    lines.emplace_back("login_cutoff", "45");
    ASSERT_TRUE(parse_system(render(lines), d).ok());
    EXPECT_EQ(d.login_cutoff, 45);
    lines.back().second = "-1";
    EXPECT_EQ(parse_system(render(lines), d).errors,
              (std::vector<std::string>{"\nERROR>>login_cutoff -1\n\n"}));
}

TEST(SystemDef, RangeAndFormErrors)
{
    // Some limits match what the stored unit can hold. 24855 days are 2147472000 seconds and fit a
    // 32-bit int, 24856 days are 2147558400 and do not; 99999999 minutes overflow in the same way.
    // Other values fail by length, by form, or by a letter that is not among the choices.
    const std::pair<const char*, const char*> bad[] = {
        {"edit_lines", "499"},    {"edit_lines", "10000"}, {"edit_size", "5120"},  {"edit_width", "5"},
        {"timeformat", "3"},      {"voicecall", "10"},     {"maxsignature", "1025"}, {"callwait", "0"},
        {"callwait", "601"},      {"autoreboot", "8761"},  {"loglevel", "256"},    {"askname", "maybe"},
        {"moveafterwrite", "X"},  {"profileformat", "G"},  {"conid", "1234567890"}, {"getcountry", "JPN"},
        {"alert", "x"},           {"boardlimit", "24856"}, {"cutoff0", "-1"},      {"tempdir", "a\\qb"},
        {"alert", "1 2 3 4 5 6 7 8 9 99999999"},
    };
    for (const auto& [key, value] : bad) {
        SystemDef d;
        Lines lines = with(system_lines, key, std::string(value));
        DefResult r = parse_system(render(lines), d);
        EXPECT_EQ(r.fatal, 48) << key << " " << value;
        // Just one error: a keyword with a bad value counts as present and is not also reported as
        // undefined.
        ASSERT_EQ(r.errors.size(), 1u) << key;
        EXPECT_EQ(r.errors[0], std::string("\nERROR>>") + key + " " + value + "\n\n");
    }
}

TEST(SystemDef, EveryMissingKeywordAndBadLineIsShown)
{
    Lines lines = with(with(system_lines, "cutoff0", std::nullopt), "loglevel", std::nullopt);
    // The unknown word comes first and the out-of-range repeat of edit_width last. Bad lines are
    // reported in file order, then the missing keywords; the valid edit_width earlier in the text
    // does not excuse the later one.
    std::string text = "unknown 1\n" + render(lines) + "edit_width 8\n";
    SystemDef d;
    DefResult r = parse_system(text, d);
    EXPECT_EQ(r.fatal, 48);
    EXPECT_EQ(r.errors, (std::vector<std::string>{"\nERROR>>unknown 1\n\n", "\nERROR>>edit_width 8\n\n",
                                                  "cutoff0 is not defined.\n", "loglevel is not defined.\n"}));
}

TEST(SystemDef, CrLfAndNoFinalLineEnd)
{
    std::string text = render(system_lines);
    std::string crlf;
    for (char c : text) {
        if (c == '\n')
            crlf += '\r';
        crlf += c;
    }
    crlf.pop_back();
    crlf.pop_back(); // the last line ends without its line end
    SystemDef d;
    DefResult r = parse_system(crlf, d);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(d.loglevel, 255);
    EXPECT_EQ(d.conname, "Console");
}

const Lines velk_lines = {
    {"velk_id", "12"},        {"velk_name", "kavo-net1"}, {"velk_comment", "test host"},
    {"velk_master", "sysop"}, {"velk_limit", "0 10 20"},  {"velk_logdir", ""},
    {"velk_interval", "60"},  {"velk_boardlimit", "7"},   {"velk_separate", "30000"},
};

TEST(VelkDef, ValuesAndNameRule)
{
    VelkDef d;
    ASSERT_TRUE(parse_velk(render(velk_lines), d).ok());
    EXPECT_EQ(d.velk_name, "kavo-net1");
    EXPECT_EQ(d.velk_limit[2], 20);
    // A leading digit, each of @ ! > . and a name of 18 letters are refused, while kavo-net1 shows
    // that a hyphen and a later digit are allowed. A fresh VelkDef is used each time, so no value
    // carries over.
    for (const char* name : {"0abc", "a@b", "a!b", "a>b", "a.b", "abcdefghijklmnopqr"}) {
        VelkDef e;
        EXPECT_EQ(parse_velk(render(with(velk_lines, "velk_name", std::string(name))), e).fatal, 48) << name;
    }
    for (const char* v : {"0", "31"}) {
        VelkDef e;
        EXPECT_EQ(parse_velk(render(with(velk_lines, "velk_boardlimit", std::string(v))), e).fatal, 48);
    }
}

const Lines uucp_lines = {
    {"uucp_mail", "N"},         {"uucp_domain", "kavo.example.jp"}, {"uucp_site", ""},
    {"uucp_cmd", "uucico"},     {"uucp_mserv", "mailsrv"},          {"uucp_spool", "/tmp"},
    {"uucp_subdomain", "N"},    {"uucp_intvf", "10"},               {"uucp_intvn", "60"},
    {"uucp_hour", "1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 0"}, {"uucp_mime", "Y"},
};

TEST(UucpDef, DomainNodeSiteAndHours)
{
    UucpDef d;
    ASSERT_TRUE(parse_uucp(render(uucp_lines), d).ok());
    // The node is the domain up to its first dot, so kavo.example.jp gives kavo.
    EXPECT_EQ(d.uucp_node, "kavo");
    EXPECT_EQ(d.uucp_subdomain, 0);
    EXPECT_EQ(d.uucp_hour[22], 1);
    EXPECT_EQ(d.uucp_hour[23], 0);

    // A site name switches uucp_subdomain on even though the file says N; with the empty site
    // above, the N stands.
    UucpDef s;
    ASSERT_TRUE(parse_uucp(render(with(uucp_lines, "uucp_site", std::string("relay"))), s).ok());
    EXPECT_EQ(s.uucp_subdomain, 1);

    UucpDef n;
    ASSERT_TRUE(parse_uucp(render(with(uucp_lines, "uucp_domain", std::string("abcdefghijklmnopqrs.jp"))), n).ok());
    // The first part of the domain has 19 letters and is cut to 16 without an error.
    EXPECT_EQ(n.uucp_node, "abcdefghijklmnop");

    UucpDef e;
    EXPECT_EQ(parse_uucp(render(with(uucp_lines, "uucp_domain", std::string("nodot"))), e).fatal, 48);
    EXPECT_EQ(parse_uucp(render(with(uucp_lines, "uucp_hour", std::string("1 1 1"))), e).fatal, 48);
}

const Lines pop_lines = {
    {"pop_mail", "Y"},          {"pop_domain", "kavo.example.jp"}, {"pop_popserver", "pop.example.jp"},
    {"pop_popport", "110"},     {"pop_smtpserver", "smtp.example.jp"}, {"pop_smtpport", "25"},
};

TEST(PopDef, PortsAndDomain)
{
    PopDef d;
    ASSERT_TRUE(parse_pop(render(pop_lines), d).ok());
    EXPECT_EQ(d.pop_popport, 110);
    PopDef e;
    EXPECT_EQ(parse_pop(render(with(pop_lines, "pop_popport", std::string("65536"))), e).fatal, 48);
    EXPECT_EQ(parse_pop(render(with(pop_lines, "pop_domain", std::string("local"))), e).fatal, 48);
}

const Lines net_lines = {
    {"net_use", "Y"},          {"net_tasks", "4"},          {"net_address", "-"},
    {"net_port", "2323"},      {"net_www", "Y"},            {"net_wwwname", "kavo web"},
    {"net_wwwbin", "bbs"},     {"net_wwwtasks", "8"},       {"net_wwwthreads", "16"},
    {"net_wwwaddress", "127.0.0.1"}, {"net_wwwdomain", "bbs.example.jp"}, {"net_wwwport", "8080"},
    {"net_wwwroot", "www"},    {"net_wwwdefault", "index.html"}, {"net_wwwtype", ".html text/html"},
};

TEST(NetDef, AddressesRootAndRepeatableKeys)
{
    // These two keywords add to a list when they are repeated, in file order, instead of replacing
    // the first value.
    std::string text = render(net_lines) + "net_wwwdefault INDEX.HTM\nnet_wwwtype .txt  text / plain ; charset=Shift_JIS\n";
    NetDef d;
    ASSERT_TRUE(parse_net(text, d).ok());
    EXPECT_EQ(d.net_address, "-");
    EXPECT_EQ(d.net_wwwaddress, "127.0.0.1");
    EXPECT_EQ(d.net_wwwname, "kavo web");
    EXPECT_EQ(d.net_wwwroot, "www/");
    EXPECT_EQ(d.net_wwwidle, 0); // optional: an older net.def still loads
    NetDef idle;
    ASSERT_TRUE(parse_net(text + "net_wwwidle 180\n", idle).ok());
    EXPECT_EQ(idle.net_wwwidle, 180);
    EXPECT_EQ(d.net_wwwdefault, (std::vector<std::string>{"index.html", "INDEX.HTM"}));
    ASSERT_EQ(d.net_wwwtype.size(), 2u);
    EXPECT_EQ(d.net_wwwtype[1].first, ".txt");
    EXPECT_EQ(d.net_wwwtype[1].second, "text/plain;charset=Shift_JIS");

    // Apart from the dash, an address needs four numbers with dots between them; a part above 255,
    // three or five parts, letters and an empty value are each refused.
    for (const char* a : {"300.1.1.1", "1.2.3", "1.2.3.4.5", "a.b.c.d", ""}) {
        NetDef e;
        EXPECT_EQ(parse_net(render(with(net_lines, "net_address", std::string(a))), e).fatal, 48) << a;
    }
    NetDef e;
    EXPECT_EQ(parse_net(render(with(net_lines, "net_wwwtype", std::string(".html"))), e).fatal, 48);
    EXPECT_EQ(parse_net(render(with(net_lines, "net_tasks", std::string("100"))), e).fatal, 48);

    std::string many = render(net_lines);
    // net_lines already holds index.html, so f0 to f8 fill the list to ten and f9 is one too many.
    for (int i = 0; i < 10; ++i)
        many += "net_wwwdefault f" + std::to_string(i) + "\n";
    NetDef m;
    DefResult r = parse_net(many, m);
    ASSERT_EQ(r.errors.size(), 1u); // the 11th index file name
    EXPECT_EQ(r.errors[0], "\nERROR>>net_wwwdefault f9\n\n");
}

const std::string modem_text =
    "# a modem\n"
    "cmdbps 38400\n"
    "connect - C - V42b CONNECT %u/ARQ\n"
    "connect 9600 - - - CONNECT %d\n"
    "connect - 19200 2400 v32bis CARRIER\n"
    "atinit ATZ|AT&F\\\n"
    "atinit2 ATS0=0\n"
    "atoh ATH1\n"
    "ata ATA\n"
    "result OK\n"
    "ring RING\n"
    "atoff ~~~+++~~~ATH0\n"
    "atno NO CARRIER\n"
    "atbusy BUSY\n"
    "atflow AT\\\\Q3\n"
    "atnflow AT\\x00\n"
    "flow Yes\n"
    "afterring 30\n"
    "afterdial 60\n"
    "interval 8\n"
    "ringcnt 2\n"
    "atretry 3\n"
    "cmdwait 5\n"
    "beforecmd 1\n"
    "ringwait 0\n"
    "erwait 2\n"
    "cwait 1\n"
    "cmnpwait 1\n"
    "endwait 1\n"
    "flushbreak h\n"
    "somethingelse ignored\n";

TEST(ModemDef, StringsRowsAndLetters)
{
    MODEMDEF m;
    DefResult r = parse_modem(modem_text, m);
    ASSERT_TRUE(r.ok()) << (r.errors.empty() ? "" : r.errors[0]);
    EXPECT_EQ(m.cmdbps, 38400);
    EXPECT_EQ(m.flow, 1);
    EXPECT_EQ(m.flushbreak, 2);
    EXPECT_EQ(m.atinit, "ATZ|AT&F"); // trailing backslash: no CR
    // Strings without a final backslash get a CR appended, replies such as NO CARRIER as well as
    // commands.
    EXPECT_EQ(m.atinit2, "ATS0=0\r");
    EXPECT_EQ(m.atflow, "AT\\Q3\r");
    EXPECT_EQ(m.atnflow, "AT^\r");
    EXPECT_EQ(m.atno, "NO CARRIER\r");
    ASSERT_EQ(m.connect.size(), 3u);
    // C takes the port speed from cmdbps, 38400 here, and a dash leaves a number at 0. The
    // protocols named in these rows are stored as negative codes, with 0 for none.
    EXPECT_EQ(m.connect[0].port_bps, 38400);
    EXPECT_EQ(m.connect[0].connect_bps, 0);
    EXPECT_EQ(m.connect[0].protocol, -2);
    EXPECT_EQ(m.connect[0].text, "CONNECT %u/ARQ\r");
    EXPECT_EQ(m.connect[1].connect_bps, 9600);
    EXPECT_EQ(m.connect[1].port_bps, 0);
    EXPECT_EQ(m.connect[1].protocol, 0);
    EXPECT_EQ(m.connect[2].port_bps, 19200);
    EXPECT_EQ(m.connect[2].link_bps, 2400);
    EXPECT_EQ(m.connect[2].protocol, -7); // "v32bis" starts with V32
    EXPECT_EQ(def_modem_key("flushbreak Y"), 26);
}

TEST(ModemDef, BadLines)
{
    struct Case {
        std::string line;
        bool ok;
    };
    // With a dash for the port speed, the text must hold a percent sign. That is why the MNP10 row
    // passes with three dashes and the MNP5 row does not. A speed may be a multiple of 2400, such
    // as 28800 = 12 * 2400, but 9601 is not one.
    const Case cases[] = {
        {"flow y", true},
        {"flow X", false},
        {"cmdbps 1000", false},       // not a known speed
        {"cmdbps 28800", true},       // a multiple of 2400
        {"connect - - - MNP10 CONNECT %d", true},
        {"connect - - - MNP5 CONNECT", false},      // no port speed and no '%'
        {"connect 9600 9601 - - CONNECT", false},
        {"connect 9600 9600 - XYZ CONNECT", false}, // no such protocol
        {"connect 9600 9600 -", false},             // a missing word
        {"connect 9600 9600 - -", false},           // no text
        {"atinit AT\\q", false},
    };
    for (const auto& c : cases) {
        MODEMDEF m;
        // Added after a complete file, so the line under test is the only possible error. It also
        // shows that a repeated keyword such as flow or cmdbps is accepted.
        std::string text = modem_text + c.line + "\n";
        DefResult r = parse_modem(text, m);
        EXPECT_EQ(r.ok(), c.ok) << c.line;
        if (!c.ok) {
            ASSERT_EQ(r.errors.size(), 1u);
            EXPECT_EQ(r.errors[0], "\nERROR>>" + c.line + "\n\n");
        }
    }
}

TEST(ModemDef, CmdbpsRowBeforeCmdbpsAndRowLimit)
{
    MODEMDEF m;
    // C is resolved while the row is read, so cmdbps must come before it in the file. The later
    // cmdbps line does not rescue the row, and the rest still loads without further errors.
    DefResult r = parse_modem("connect - C - - CONNECT\n" + modem_text, m);
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0], "\nERROR>>connect - C - - CONNECT\n\n");

    std::string rows;
    // modem_text brings 3 rows and these are 47 more, which makes exactly the limit of 50; one
    // further row is refused.
    for (int i = 0; i < 47; ++i)
        rows += "connect 2400 2400 - - CONNECT " + std::to_string(i) + "\n";
    MODEMDEF full;
    EXPECT_TRUE(parse_modem(modem_text + rows, full).ok());
    EXPECT_EQ(full.connect.size(), 50u);
    MODEMDEF over;
    r = parse_modem(modem_text + rows + "connect 2400 2400 - - LAST\n", over);
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0], "\nERROR>>connect 2400 2400 - - LAST\n\n");
}

// The def_ functions load into global settings, so this fixture copies three of them when it is
// constructed, before SetUp runs, and puts them back in TearDown. Each test gets its own
// directory, removed with all it holds.
class DefFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/kavo_def_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override
    {
        fs::remove_all(dir);
        sys_def = saved_sys;
        velk_def = saved_velk;
        uucp_def = saved_uucp;
    }
    std::string write(const std::string& name, const std::string& text)
    {
        std::string p = dir + "/" + name;
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before a reader opens it. Binary mode keeps line ends as given.
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    std::string dir;
    SystemDef saved_sys = sys_def;
    VelkDef saved_velk = velk_def;
    UucpDef saved_uucp = uucp_def;
};

TEST_F(DefFiles, MissingFileAndFailedFile)
{
    DefResult r = def_velk(dir + "/none.def");
    // A file that does not exist gives 4, a file with bad contents 48; detail names the file in
    // both cases.
    EXPECT_EQ(r.fatal, 4);
    EXPECT_EQ(r.detail, dir + "/none.def");

    std::string p = write("velk.def", render(with(velk_lines, "velk_id", std::nullopt)));
    // Differs from the 12 in velk_lines, so it shows whether the failed load touched the settings.
    velk_def.velk_id = 77;
    r = def_velk(p);
    EXPECT_EQ(r.fatal, 48);
    EXPECT_EQ(r.detail, p);
    EXPECT_EQ(velk_def.velk_id, 77); // a failed file leaves the settings alone

    r = def_velk(write("velk2.def", render(velk_lines)));
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(velk_def.velk_id, 12);
}

TEST_F(DefFiles, UucpSpoolMustExist)
{
    std::string p = write("uucp.def", render(with(uucp_lines, "uucp_spool", dir + "/nospool")));
    DefResult r = def_uucp(p);
    // The file itself is well formed; def_uucp also checks that the directory exists, and then
    // detail names the directory instead of the file.
    EXPECT_EQ(r.fatal, 24);
    EXPECT_EQ(r.detail, dir + "/nospool");
    fs::create_directory(dir + "/spool");
    r = def_uucp(write("uucp2.def", render(with(uucp_lines, "uucp_spool", dir + "/spool"))));
    EXPECT_TRUE(r.ok());
}

TEST_F(DefFiles, SystemRenamesOldTextFiles)
{
    fs::create_directories(dir + "/help");
    fs::create_directories(dir + "/msg");
    fs::create_directories(dir + "/log");
    write("help/main.hlp", "h");
    write("msg/login.msg", "m");
    // In the log directory the extension alone is not enough: cmd9912.log becomes .txt, while
    // other.log keeps its name.
    write("log/cmd9912.log", "c");
    write("log/other.log", "o");
    Lines lines = with(with(with(system_lines, "helpdir", dir + "/help"), "msgdir", dir + "/msg"), "cmdlogdir",
                       dir + "/log");
    DefResult r = def_system(write("system.def", render(lines)));
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(fs::exists(dir + "/help/main.txt"));
    EXPECT_TRUE(fs::exists(dir + "/msg/login.txt"));
    EXPECT_TRUE(fs::exists(dir + "/log/cmd9912.txt"));
    EXPECT_TRUE(fs::exists(dir + "/log/other.log"));
    EXPECT_EQ(sys_def.helpdir, dir + "/help");
}

} // namespace
} // namespace kavo
