// The default site starts up: a copy of site/ is read through the same file
// readers start-up calls, in start-up order, from the site's own directory.
#include "core/base/config.h"
#include "core/defs/config_reader.h"
#include "core/defs/definitions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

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
    static void expect_read(const DefResult& r, const std::string& what)
    {
        EXPECT_EQ(r.fatal, 0) << what << ": " << r.detail;
        for (const auto& e : r.errors)
            ADD_FAILURE() << what << ": " << e;
    }
    fs::path src, dir, old_cwd;
};

TEST_F(SiteLoad, EveryDefinitionFileReads)
{
    expect_read(def_system("bbsdata/system.def"), "system.def");
    expect_read(def_uucp("bbsdata/uucp.def"), "uucp.def");
    expect_read(def_velk("bbsdata/velk.def"), "velk.def");
    expect_read(def_pop("bbsdata/pop.def"), "pop.def");
    EXPECT_FALSE(uucp_def.uucp_mail && pop_def.pop_mail);
    expect_read(def_net("bbsdata/net.def"), "net.def");
    MODEMDEF modem;
    expect_read(def_modem("bbsdata/modem.def", modem), "modem.def");
    EXPECT_FALSE(modem.connect.empty());
    expect_read(config_command("bbsdata/command.def"), "command.def");
    expect_read(config_message("bbsdata/message.def"), "message.def");
    expect_read(config_alias("bbsdata/alias.def"), "alias.def");
    expect_read(config_country("bbsdata/country.def"), "country.def");
    EXPECT_NE(country_find(sys_def.getcountry), nullptr);
    for (int n = 0; n < message_count; ++n)
        EXPECT_FALSE(message_text(n).empty()) << message_keys[static_cast<std::size_t>(n)];
    EXPECT_FALSE(commands[static_cast<std::size_t>(command_index("exit"))].empty());
}

} // namespace
} // namespace kavo
