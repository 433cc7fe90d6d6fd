// The default site's definition files load through the host's own readers,
// and the test message file prints what its texts promise.
#include "core/base/config.h"
#include "core/defs/config_reader.h"
#include "core/defs/definitions.h"
#include "core/text/formatter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace kavo {
namespace {

// Reads a file whole, in binary mode so that CR and LF bytes arrive unchanged. The path is taken
// from KAVO_SOURCE_DIR, so the working directory does not matter. A file that can't be opened
// fails the test without stopping it.
std::string read_source(const std::string& rel)
{
    std::ifstream in(std::string(KAVO_SOURCE_DIR) + "/" + rel, std::ios::binary);
    EXPECT_TRUE(in.good()) << rel;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string bbsdata(const std::string& name) { return read_source("site/bbsdata/" + name); }

// Reports a fatal result and each collected error as separate failures, so one run shows all the
// bad entries of a file. Notices are not checked here.
void expect_clean(const DefResult& r, const std::string& what)
{
    EXPECT_TRUE(r.ok()) << what << ": fatal " << r.fatal << " " << r.detail;
    for (const auto& e : r.errors)
        ADD_FAILURE() << what << ": " << e;
}

TEST(Site, KeywordFilesLoadWithoutErrors)
{
    // The parsers take the file's text and fill the object passed to them, so the checks read
    // these locals and not the host's global definitions.
    SystemDef sys;
    expect_clean(parse_system(bbsdata("system.def"), sys), "system.def");
    EXPECT_EQ(sys.tempdir, "temp");
    EXPECT_EQ(sys.helpdir, "help");
    EXPECT_EQ(sys.msgdir, "msg");
    EXPECT_EQ(sys.cmdlogdir, "cmdlog");
    EXPECT_EQ(sys.getcountry, "JP");
    EXPECT_EQ(sys.resetcmd, "");
    EXPECT_EQ(sys.cutoff0, 600);
    // The expected value is 30 * 60 = 1800, while the last slot looked at here stays 0.
    EXPECT_EQ(sys.alert[0], 30 * 60);
    EXPECT_EQ(sys.alert[9], 0);

    VelkDef velk;
    expect_clean(parse_velk(bbsdata("velk.def"), velk), "velk.def");
    EXPECT_EQ(velk.velk_id, 0); // the network stays off until a sysop sets an ID

    UucpDef uucp;
    expect_clean(parse_uucp(bbsdata("uucp.def"), uucp), "uucp.def");
    PopDef pop;
    expect_clean(parse_pop(bbsdata("pop.def"), pop), "pop.def");
    // At most one of the two mail transports may be switched on in the default site.
    EXPECT_FALSE(uucp.uucp_mail && pop.pop_mail);
    EXPECT_EQ(uucp.uucp_spool, "uucp");
    EXPECT_EQ(uucp.uucp_site, "");

    NetDef net;
    expect_clean(parse_net(bbsdata("net.def"), net), "net.def");
    EXPECT_EQ(net.net_use, 1);
    EXPECT_EQ(net.net_address, "127.0.0.1");
    EXPECT_EQ(net.net_port, 2323);
    EXPECT_EQ(net.net_www, 1);
    EXPECT_EQ(net.net_wwwaddress, "127.0.0.1");
    EXPECT_EQ(net.net_wwwport, 8080);
    EXPECT_EQ(net.net_wwwbin, "bbs");
    // ASSERT stops the test here, because the next line indexes the first entry.
    ASSERT_FALSE(net.net_wwwtype.empty());
    EXPECT_EQ(net.net_wwwtype[0].second, "text/html;charset=Shift_JIS");
}

TEST(Site, ModemDefinitionRows)
{
    MODEMDEF m;
    expect_clean(parse_modem(bbsdata("modem.def"), m), "modem.def");
    EXPECT_EQ(m.cmdbps, 38400);
    EXPECT_EQ(m.atoff, "");          // hang up by DTR
    EXPECT_EQ(m.ata, "ATA\r");
    // The exact row count is asserted before rows 0 and 5 are indexed; rows are checked by
    // position, so reordering them in the file breaks this test.
    ASSERT_EQ(m.connect.size(), 6u);
    EXPECT_EQ(m.connect[0].protocol, -2); // V42b
    EXPECT_EQ(m.connect[0].port_bps, 38400);
    // The %d stays in the stored text as a placeholder; it is not replaced by a speed when the
    // file is read.
    EXPECT_EQ(m.connect[0].text, "CONNECT %d/V42BIS\r");
    EXPECT_EQ(m.connect[5].connect_bps, 300);
}

TEST(Site, CommandWordsAreUniqueAndEveryNamedCodeHasOne)
{
    CommandTable t;
    expect_clean(parse_command_def(bbsdata("command.def"), t), "command.def");
    // Holds the words met so far across all codes. insert gives second == false for a word already
    // in the set, which is how a duplicate is found.
    std::set<std::string> seen;
    for (int code = 0; code < command_count; ++code) {
        const auto c = static_cast<std::size_t>(code);
        // A code with an empty name is allowed to have no words; a named one must have at least
        // one.
        if (!command_names[c].empty()) {
            EXPECT_FALSE(t[c].empty()) << command_names[c];
        }
        // Without this skip, the words of the shared list would be reported as duplicates as soon
        // as code 14 was reached. The check for an empty list above still covers both codes.
        if (code == 14 || code == 51)
            continue; // they share code 0's list
        for (const auto& w : t[static_cast<std::size_t>(code)])
            EXPECT_TRUE(seen.insert(w).second) << "word used twice: " << w;
    }
    const auto& readit = t[static_cast<std::size_t>(command_index("readit"))];
    EXPECT_NE(std::find(readit.begin(), readit.end(), "r"), readit.end());
}

TEST(Site, MessageFilesHoldEveryText)
{
    MessageTable ja;
    expect_clean(parse_message_def(bbsdata("message.def"), ja), "message.def");
    // Messages are looked up by key where possible; the bare numbers used further down tie the
    // test to the order of the message table.
    EXPECT_EQ(ja[static_cast<std::size_t>(message_index("Y/N"))], "? ");
    EXPECT_EQ(ja[static_cast<std::size_t>(message_index("defaultprompt"))], "%p%z%c ");
    // This text must bring its own line breaks, one before and one after.
    const std::string& refused = ja[static_cast<std::size_t>(message_index("shuttingdown"))];
    EXPECT_EQ(refused.substr(0, 2), "\r\n");
    EXPECT_EQ(refused.substr(refused.size() - 2), "\r\n");
    // A help text takes its sysop part at its one %s.
    EXPECT_NE(ja[57].find("%s"), std::string::npos);
    // Chat help lines start with "# " (written "\#" in the file).
    EXPECT_EQ(ja[static_cast<std::size_t>(message_index("voiceroom_help"))].substr(0, 2), "# ");
    // No slot of the table may be left empty, including those not looked at by name above.
    for (const auto& text : ja)
        EXPECT_FALSE(text.empty());

    // In this file a text shows its own number and name, so printed output tells which message was
    // used. Checking a few slots confirms that the numbers written in the texts match the table's
    // indexes.
    MessageTable echo;
    expect_clean(parse_message_def(read_source("tests/e2e/echo_message.def"), echo), "echo_message.def");
    EXPECT_EQ(echo[43], "[43 typeoff]\n");
    EXPECT_EQ(echo[150], "[150 quitsure] (y/[n])");
    EXPECT_EQ(echo[57], "[57 main_help %s]\n");
}

TEST(Site, EchoTextsShowTheirArguments)
{
    MessageTable echo;
    expect_clean(parse_message_def(read_source("tests/e2e/echo_message.def"), echo), "echo_message.def");
    // The arguments are a character, a number and strings, so this also checks that the format's
    // conversions agree with the argument types and their order.
    EXPECT_EQ(str_format(echo[234], '>', 3, "bbs", "Main board", "rw"),
              "[234 listtag >|3|bbs|Main board|rw]\n");
    // Seven arguments make six fields: 13 is the width for the empty string after it, so the pair
    // prints as 13 spaces.
    EXPECT_EQ(str_format(echo[247], "ttyN00", ' ', "root", "sysop", 13, "", "memo"),
              "[247 wholist ttyN00| |root|sysop|" + std::string(13, ' ') + "|memo]\n");
    // One message is the argument of another, the way a help text receives its sysop part. The
    // inner text has no line end of its own, so the newline comes from the outer one.
    EXPECT_EQ(str_format(echo[57], echo[58]), "[57 main_help [58 main_help_]]\n");
}

TEST(Site, AliasesAndCountries)
{
    std::vector<Alias> aliases_read;
    expect_clean(parse_alias_def(bbsdata("alias.def"), aliases_read), "alias.def");
    EXPECT_FALSE(aliases_read.empty());

    std::vector<COUNTRY> c;
    // The last argument names the home country, which decides the entry expected at index 0.
    expect_clean(parse_country_def(bbsdata("country.def"), c, "JP"), "country.def");
    ASSERT_FALSE(c.empty());
    EXPECT_EQ(c[0].code, "JP"); // the home country comes first
    // The address layout must span more than one line.
    EXPECT_NE(c[0].layout.find('\n'), std::string::npos);
    EXPECT_EQ(c[0].name.substr(0, 6), "Japan,");
}

} // namespace
} // namespace kavo
