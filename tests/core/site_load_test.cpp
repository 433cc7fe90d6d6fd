// The default site starts up: a copy of site/ is read through the same file
// readers start-up calls, in start-up order, from the site's own directory.
#include "core/base/config.h"
#include "core/defs/config_reader.h"
#include "core/defs/definitions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kavo {
namespace {

namespace fs = std::filesystem;

class SiteLoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        src = fs::path(KAVO_SOURCE_DIR) / "site";
        if (!fs::is_directory(src / "bbsdata"))
            GTEST_SKIP() << "no default site";
        char tmpl[] = "/tmp/kavo_site_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        fs::copy(src, dir, fs::copy_options::recursive);
        old_cwd = fs::current_path();
        fs::current_path(dir);
    }
    // The readers fill the host's globals; other tests expect them as they were.
    struct Saved {
        SystemDef sys = sys_def;
        NetDef net = net_def;
        VelkDef velk = velk_def;
        UucpDef uucp = uucp_def;
        PopDef pop = pop_def;
        CommandTable cmd = commands;
        MessageTable msg = messages;
        std::vector<Alias> alias = aliases;
        std::vector<COUNTRY> country = countries;
        ~Saved()
        {
            sys_def = sys;
            net_def = net;
            velk_def = velk;
            uucp_def = uucp;
            pop_def = pop;
            commands = cmd;
            messages = msg;
            aliases = alias;
            countries = country;
        }
    } saved;
    void TearDown() override
    {
        if (!dir.empty()) {
            fs::current_path(old_cwd);
            fs::remove_all(dir);
        }
    }
    // Read without an error; the notices of left-out entries are the result.
    static std::vector<std::string> expect_read(const DefResult& r, const std::string& what)
    {
        EXPECT_EQ(r.fatal, 0) << what << ": " << r.detail;
        for (const auto& e : r.errors)
            ADD_FAILURE() << what << ": " << e;
        return r.notices;
    }
    // Rewrites a file of the copy without the lines for which drop() says
    // so; drop sees each line and whether the one before it was dropped.
    template <class Drop>
    static void rewrite(const std::string& path, Drop drop)
    {
        std::ifstream in(path, std::ios::binary);
        std::string line, out;
        bool dropped = false;
        while (std::getline(in, line)) {
            dropped = drop(line, dropped);
            if (!dropped)
                out += line + "\n";
        }
        in.close();
        std::ofstream(path, std::ios::binary | std::ios::trunc) << out;
    }
    static void drop_keyword(const std::string& path, const std::string& key)
    {
        rewrite(path, [&](const std::string& line, bool) { return line.rfind(key + " ", 0) == 0 || line == key; });
    }
    fs::path src, dir, old_cwd;
};

TEST_F(SiteLoad, EveryDefinitionFileReads)
{
    // The default site holds every entry: nothing is left to a built-in value.
    using Notes = std::vector<std::string>;
    EXPECT_EQ(expect_read(def_system("bbsdata/system.def"), "system.def"), Notes{});
    EXPECT_EQ(expect_read(def_uucp("bbsdata/uucp.def"), "uucp.def"), Notes{});
    EXPECT_EQ(expect_read(def_velk("bbsdata/velk.def"), "velk.def"), Notes{});
    EXPECT_EQ(expect_read(def_pop("bbsdata/pop.def"), "pop.def"), Notes{});
    EXPECT_FALSE(uucp_def.uucp_mail && pop_def.pop_mail);
    EXPECT_EQ(expect_read(def_net("bbsdata/net.def"), "net.def"), Notes{});
    MODEMDEF modem;
    EXPECT_EQ(expect_read(def_modem("bbsdata/modem.def", modem), "modem.def"), Notes{});
    EXPECT_FALSE(modem.connect.empty());
    expect_read(config_command("bbsdata/command.def"), "command.def");
    EXPECT_EQ(expect_read(config_message("bbsdata/message.def"), "message.def"), Notes{});
    expect_read(config_alias("bbsdata/alias.def"), "alias.def");
    expect_read(config_country("bbsdata/country.def"), "country.def");
    EXPECT_NE(country_find(sys_def.getcountry), nullptr);
    for (int n = 0; n < message_count; ++n)
        EXPECT_FALSE(message_text(n).empty()) << message_keys[static_cast<std::size_t>(n)];
    EXPECT_FALSE(commands[static_cast<std::size_t>(command_index("exit"))].empty());
}

TEST_F(SiteLoad, AnOlderSiteReadsWithBuiltInValuesAndSaysWhichOnce)
{
    // A site made before the entries that later releases added: its
    // message.def lacks four texts, its keyword files five keywords.
    ASSERT_TRUE(config_message("bbsdata/message.def").ok());
    const MessageTable full = messages;
    rewrite("bbsdata/message.def", [](const std::string& line, bool dropping) {
        if (!line.empty() && line[0] == '@')
            return line == "@loginagain" || line == "@pl_waitcheck" || line == "@changedmeanwhile" ||
                   line == "@handlecut";
        return dropping;
    });
    drop_keyword("bbsdata/system.def", "login_cutoff");
    drop_keyword("bbsdata/system.def", "xmwait");
    drop_keyword("bbsdata/velk.def", "velk_holddays");
    drop_keyword("bbsdata/pop.def", "pop_wait");
    drop_keyword("bbsdata/net.def", "net_wwwidle");
    using Notes = std::vector<std::string>;
    EXPECT_EQ(expect_read(def_system("bbsdata/system.def"), "system.def"),
              (Notes{"login_cutoff is not defined; its built-in value is used.\n",
                     "xmwait is not defined; its built-in value is used.\n"}));
    EXPECT_EQ(sys_def.login_cutoff, 0);
    EXPECT_EQ(sys_def.xmwait, 10);
    EXPECT_EQ(expect_read(def_velk("bbsdata/velk.def"), "velk.def"),
              (Notes{"velk_holddays is not defined; its built-in value is used.\n"}));
    EXPECT_EQ(velk_def.velk_holddays, 7);
    EXPECT_EQ(expect_read(def_pop("bbsdata/pop.def"), "pop.def"),
              (Notes{"pop_wait is not defined; its built-in value is used.\n"}));
    EXPECT_EQ(pop_def.pop_wait, 30);
    EXPECT_EQ(expect_read(def_net("bbsdata/net.def"), "net.def"),
              (Notes{"net_wwwidle is not defined; its built-in value is used.\n"}));
    EXPECT_EQ(net_def.net_wwwidle, 0);
    messages = MessageTable{};
    EXPECT_EQ(expect_read(config_message("bbsdata/message.def"), "message.def"),
              (Notes{"loginagain is not assigned; its built-in text is used.\n",
                     "pl_waitcheck is not assigned; its built-in text is used.\n",
                     "changedmeanwhile is not assigned; its built-in text is used.\n",
                     "handlecut is not assigned; its built-in text is used.\n"}));
    // The built-in texts are the default site's, byte for byte.
    EXPECT_EQ(messages, full);
}

} // namespace
} // namespace kavo
