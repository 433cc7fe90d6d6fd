// The token filter program: usage texts and exit codes, files and pipes.
#include "tools/tokmill/tokmill.h"

#include "tests/core/nkf_helper.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kavo {
namespace {

using texttest::read_file;
using texttest::TempDir;
using texttest::write_file;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Reads back all that was written to a stream. The flush and rewind are required between writing
// and reading the same stream, and c is an int so that a 0xFF byte differs from EOF.
std::string contents(std::FILE* f)
{
    std::fflush(f);
    std::rewind(f);
    std::string out;
    int c;
    while ((c = std::fgetc(f)) != EOF)
        out += static_cast<char>(c);
    return out;
}

// One run with the given standard input; its exit code, output and errors.
struct Result {
    int code;
    std::string out;
    std::string err;
};

// Runs the program on temporary files in place of the standard streams. The clock is fixed at a
// Wednesday in 2024, 11 o'clock, so day and hour tokens give the same text on every run.
Result run(std::vector<std::string_view> args, std::string_view input = "")
{
    File in(std::tmpfile()), out(std::tmpfile()), err(std::tmpfile());
    std::fwrite(input.data(), 1, input.size(), in.get());
    std::rewind(in.get());
    std::tm now{};
    now.tm_year = 124;
    now.tm_hour = 11;
    now.tm_wday = 3;
    TokenExpander ex(now, [] { return LocalHost{}; });
    const int code = tokmill_run(args, in.get(), out.get(), err.get(), ex);
    return {code, contents(out.get()), contents(err.get())};
}

constexpr std::string_view banner = "tokmill Version 1.0\n";
constexpr std::string_view short_text =
    "usage: tokmill [<infile> [<outfile>]]\n"
    "  tokmill converts some tokens in the data in the file or from the pipe.\n"
    "  tokmill -h for more details.\n";

TEST(Tokmill, UsageTextsAndExitCodes)
{
    const auto shortu = std::string(banner) + std::string(short_text);
    EXPECT_EQ(run({"-x"}).err, shortu);
    EXPECT_EQ(run({"a", "b", "c"}).err, shortu); // banner shown once
    const Result longu = run({"-h"});
    EXPECT_EQ(longu.code, 1);
    EXPECT_TRUE(longu.err.starts_with(std::string(banner) + "usage: tokmill [<infile> [<outfile>]]\n  prefixes\n"));
    // The sample results in the help agree with the fixed clock of run().
    EXPECT_TRUE(longu.err.ends_with("   %-10day%    'Wed       '                 %05hour%    '00011\n"));
    EXPECT_EQ(longu.out, "");
    EXPECT_EQ(run({"-x"}).code, 1);
}

TEST(Tokmill, PipeFromStandardInput)
{
    // No argument and a lone "-" both mean standard input.
    for (auto args : {std::vector<std::string_view>{}, std::vector<std::string_view>{"-"}}) {
        // The last token has no closing percent sign, so the end of the input returns it as plain
        // text.
        const Result r = run(args, "%-10day%|%05hour%|%year");
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, "Wed       |00011|%year");
        EXPECT_EQ(r.err, "");
    }
}

TEST(Tokmill, FilesInAndOut)
{
    TempDir dir;
    const auto in = (dir.path() / "in.txt").string();
    const auto out = (dir.path() / "out.txt").string();
    // Wed is padded to 4 characters, the dot ends the token %x, and the CR LF must come through
    // unchanged.
    write_file(in, "stamp %04year% %-4day%|%x.y\r\n");
    const Result r = run({in, out});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(out), "stamp 2024 Wed |%x.y\r\n");

    const auto missing = (dir.path() / "none.txt").string();
    const Result bad = run({missing});
    EXPECT_EQ(bad.code, 1);
    EXPECT_EQ(bad.err, "can't open " + missing + "\n");
    // The directory "no" does not exist, so the output cannot be created.
    const Result badout = run({in, (dir.path() / "no" / "out.txt").string()});
    EXPECT_EQ(badout.code, 1);
    EXPECT_TRUE(badout.err.starts_with("can't open "));

    // The input named again as the output is refused and left whole.
    const Result same = run({in, in});
    EXPECT_EQ(same.code, 1);
    EXPECT_EQ(same.err, "can't open " + in + "\n");
    // Opening the output for writing would have emptied the input, so the refusal must come before
    // that.
    EXPECT_EQ(read_file(in), "stamp %04year% %-4day%|%x.y\r\n");

    // A failed copy is no success.
    const Result full = run({in, "/dev/full"});
    // Opening /dev/full succeeds but writing to it fails for lack of space. With so little output
    // the error may surface only when the stream is flushed or closed.
    EXPECT_EQ(full.code, 1);
    EXPECT_EQ(full.err, "can't write /dev/full\n");
    // A directory can be opened for reading on Linux and fails at the first read, hence "can't
    // read" and not "can't open".
    const Result unreadable = run({dir.path().string(), out});
    EXPECT_EQ(unreadable.code, 1);
    EXPECT_EQ(unreadable.err, "can't read " + dir.path().string() + "\n");
}

} // namespace
} // namespace kavo
