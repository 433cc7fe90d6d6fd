// The command line: ports with modem files, file names, the indirect file,
// verbose and log switches, and every way it ends the program.
#include "core/base/options.h"
#include "core/defs/options_reader.h"
#include "core/files/paths.h"

#include <gtest/gtest.h>

#include <map>

namespace kavo {
namespace {

struct OptRun {
    std::string printed;
    int keys = 0;
    std::map<std::string, std::string> files;
    OptionOutcome go(std::vector<std::string> args)
    {
        reset_options();
        OptionIO io;
        io.print = [this](std::string_view s) { printed += s; };
        io.wait_key = [this] { ++keys; };
        io.read_file = [this](std::string_view p) -> std::optional<std::string> {
            auto it = files.find(std::string(p));
            if (it == files.end())
                return std::nullopt;
            return it->second;
        };
        return parse_options(std::move(args), io);
    }
};

class Options : public ::testing::Test {
protected:
    void TearDown() override { reset_options(); }
    OptRun run;
};

std::vector<std::pair<int, std::string>> ports()
{
    std::vector<std::pair<int, std::string>> v;
    for (const auto& c : comports)
        v.emplace_back(c.port, c.modemdef);
    return v;
}

TEST_F(Options, DefaultsAndFileNames)
{
    EXPECT_TRUE(run.go({}).proceed());
    EXPECT_EQ(sysdef_file, "system.def");
    EXPECT_TRUE(comports.empty());
    EXPECT_FALSE(ttylogdir.has_value());

    EXPECT_TRUE(run.go({"-ssys2.def", "/w", "v2.def", "u3.def", "-P", "p4.def", "-nnet5.def", "-oout", "-x"}).proceed());
    EXPECT_EQ(sysdef_file, "sys2.def");
    EXPECT_EQ(velkdef_file, "v2.def");
    EXPECT_EQ(uucpdef_file, "3.def"); // a word without '-' is an option too
    EXPECT_EQ(popdef_file, "p4.def");
    EXPECT_EQ(netdef_file, "net5.def");
    EXPECT_EQ(opt_o_file, "out");
    EXPECT_EQ(opt_x, 1);
}

TEST_F(Options, PortsAndModemFiles)
{
    EXPECT_TRUE(run.go({"-1", "-", "-2", "-"}).proceed());
    EXPECT_EQ(ports(), (std::vector<std::pair<int, std::string>>{{1, "modem.def"}, {2, "modem.def"}}));

    EXPECT_TRUE(run.go({"-1", "m1.def", "-2", "-", "-10-", "-3x.def"}).proceed());
    EXPECT_EQ(ports(), (std::vector<std::pair<int, std::string>>{
                           {1, "m1.def"}, {2, "m1.def"}, {10, "m1.def"}, {3, "x.def"}}));

    // The word -s is taken as the port's parameter; the file name then is an
    // option word of its own: "sys.def" selects s with "ys.def".
    EXPECT_TRUE(run.go({"-4", "-s", "sys.def"}).proceed());
    EXPECT_EQ(ports(), (std::vector<std::pair<int, std::string>>{{4, "modem.def"}}));
    EXPECT_EQ(sysdef_file, "ys.def");
}

TEST_F(Options, PortErrors)
{
    OptionOutcome o = run.go({"-3"});
    EXPECT_EQ(o.exit_code, 1);
    EXPECT_EQ(o.text, "no parameter for option '3'\n");
    o = run.go({"-05"});
    EXPECT_EQ(o.text, "no parameter for option '05'\n");

    std::vector<std::string> args;
    for (int i = 0; i < 99; ++i)
        args.insert(args.end(), {"-1", "-"});
    EXPECT_TRUE(run.go(args).proceed());
    EXPECT_EQ(comports.size(), 99u);
    args.insert(args.end(), {"-1", "-"});
    o = run.go(args);
    EXPECT_EQ(o.exit_code, 1);
    EXPECT_EQ(o.text, "too much COM port\n");
}

TEST_F(Options, DefinitionFileNamesTooLongForTheirPathAreRefusedNamed)
{
    // The longest name whose path in the data directory fits is taken; one
    // byte more is refused at its option, which the text names.
    const std::string longest(data_name_max(), 'f');
    EXPECT_EQ(make_path("bbsdata", longest).size(), 8 + longest.size());
    EXPECT_EQ(make_path("bbsdata", longest + "f"), "");
    for (std::string option : {"s", "w", "u", "p", "n", "7"}) {
        SCOPED_TRACE(option);
        EXPECT_TRUE(run.go({"-" + option, longest}).proceed());
        OptionOutcome o = run.go({"-" + option + longest + "f"});
        EXPECT_EQ(o.exit_code, 1);
        EXPECT_EQ(o.text, "file name too long for option '" + option + "'\n");
    }
    EXPECT_EQ(sysdef_file, "system.def");
    // A port's modem file from the port before is never refused again; -o
    // names no file of the data directory.
    EXPECT_TRUE(run.go({"-12", longest, "-13", "-", "-o" + longest + "ff"}).proceed());
    EXPECT_EQ(ports(), (std::vector<std::pair<int, std::string>>{{12, longest}, {13, longest}}));
}

TEST_F(Options, VerboseLogAndTempdir)
{
    EXPECT_TRUE(run.go({"-vvv"}).proceed());
    EXPECT_EQ(verbose, 3);
    EXPECT_TRUE(run.go({"-V"}).proceed());
    EXPECT_EQ(verbose, 0);
    EXPECT_TRUE(run.go({"-l"}).proceed());
    EXPECT_EQ(ttylogdir, std::optional<std::string>(""));
    EXPECT_TRUE(run.go({"-l/var/log/kavo", "next.def"}).proceed());
    EXPECT_EQ(ttylogdir, std::optional<std::string>("/var/log/kavo"));
    EXPECT_EQ(netdef_file, "ext.def"); // l takes no further word
}

TEST_F(Options, TempdirLengthAndMissingParameters)
{
    // The longest directory whose work-file paths fit, and one byte more
    // (refused here, not by a failed create at start-up).
    const std::size_t longest = std::min(max_tempdir, temp_root_max());
    EXPECT_TRUE(run.go({"-t", std::string(longest, 'd')}).proceed());
    EXPECT_EQ(tempdir, std::string(longest, 'd'));
    OptionOutcome o = run.go({"-t" + std::string(longest + 1, 'd')});
    EXPECT_EQ(o.exit_code, 1);
    EXPECT_EQ(o.text, "directory name too long for option 't'\n");
    EXPECT_EQ(run.go({"-t" + std::string(66, 'd')}).text, "directory name too long for option 't'\n");
    o = run.go({"-S"});
    EXPECT_EQ(o.text, "no parameter for option 's'\n");
    o = run.go({"-q"});
    EXPECT_EQ(o.exit_code, 1);
    EXPECT_EQ(o.text, usage_text);
    EXPECT_TRUE(o.text.starts_with("usage: kavobbs [<switch>][...]\n       -<num> (-|<filename>)\n"));
    EXPECT_EQ(run.go({""}).text, usage_text);
}

TEST_F(Options, IndirectFile)
{
    run.files["args.txt"] = "# ports\n-1 m.def  # the modem\n\t-ssys.def\n-2\n";
    EXPECT_TRUE(run.go({"-f", "args.txt", "-"}).proceed()); // the file's -2 takes "-" from the arguments
    EXPECT_EQ(ports(), (std::vector<std::pair<int, std::string>>{{1, "m.def"}, {2, "m.def"}}));
    EXPECT_EQ(sysdef_file, "sys.def");

    // After the file is done another may be opened.
    run.files["b.txt"] = "-x";
    EXPECT_TRUE(run.go({"-fargs.txt", "-", "-fb.txt"}).proceed());
    EXPECT_EQ(opt_x, 1);

    run.files["loop.txt"] = "-f other.txt\n";
    OptionOutcome o = run.go({"-floop.txt"});
    EXPECT_EQ(o.exit_code, 1);
    EXPECT_EQ(o.text, "can't re-enter indirect file\n");

    o = run.go({"-fmissing.txt"});
    EXPECT_EQ(o.fatal, 4);
    EXPECT_EQ(o.detail, "missing.txt");

    // A word of 512 bytes is the longest (o takes any name).
    run.files["big.txt"] = "-o" + std::string(511, 'a');
    o = run.go({"-fbig.txt"});
    EXPECT_EQ(o.fatal, 13);
    EXPECT_EQ(o.detail, "");
    o = run.go({"-o" + std::string(511, 'a')});
    EXPECT_EQ(o.fatal, 13);
    run.files["ok.txt"] = "-o" + std::string(510, 'a');
    EXPECT_TRUE(run.go({"-fok.txt"}).proceed());
}

TEST_F(Options, RootReset)
{
    EXPECT_TRUE(run.go({"-!"}).proceed());
    EXPECT_EQ(reset_root, 1);
    EXPECT_EQ(run.keys, 1);
    EXPECT_EQ(run.printed, "-- reset user serial 0 to ID root, level 9 --\n-- type return key --");
}

} // namespace
} // namespace kavo
