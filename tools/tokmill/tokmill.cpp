// The token filter's command line and its copy loop.
#include "tools/tokmill/tokmill.h"

#include "platform/dir_list.h"
#include "tools/tokmill/token_scanner.h"

#include <array>
#include <memory>

namespace kavo {
namespace {

constexpr std::string_view banner = "tokmill Version 1.0\n";

constexpr std::string_view short_usage =
    "usage: tokmill [<infile> [<outfile>]]\n"
    "  tokmill converts some tokens in the data in the file or from the pipe.\n"
    "  tokmill -h for more details.\n";

constexpr std::string_view long_usage =
    "usage: tokmill [<infile> [<outfile>]]\n"
    "  prefixes\n"
    "   -     to left                            1-9   width\n"
    "   0     zero padding (only for digits)\n"
    "  tokens\n"
    "   %year%      year (4 digits)              %shortyear% year (2 digits)\n"
    "   %month%     month (1 - 12)               %mday%      day of month (1-31)\n"
    "   %hour%      hour (0-23)                  %min%       minute (0-59)\n"
    "   %sec%       second (0-59)                %yday%      day of year (1-366)\n"
    "   %wday%      day of week (1-7, 1:Sunday)  %day%       day (Sun-Sat)\n"
    "   %hostname%  host name                    %ip%        IP address (?.?.?.?)\n"
    "  sample\n"
    "   %-10day%    'Wed       '                 %05hour%    '00011\n";

// Joins scanner and expander: plain text and expansions are appended to one string in the order
// the scanner reports them. It holds references only, so the string and the expander must outlive
// it.
class StringSink final : public TokenSink {
public:
    StringSink(std::string& out, TokenExpander& ex) : out_(out), ex_(ex) {}
    void text(std::string_view bytes) override { out_.append(bytes); }
    void token(std::string_view name) override { out_.append(ex_.expand(name)); }

private:
    std::string& out_;
    TokenExpander& ex_;
};

// The result of fclose is lost here, which is enough for the input and for early returns;
// tokmill_run closes a finished output itself to see that result.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

void put(std::FILE* f, std::string_view text) { std::fwrite(text.data(), 1, text.size(), f); }

int usage(std::FILE* err, std::string_view text)
{
    put(err, banner);
    put(err, text);
    return 1;
}

int cant(std::FILE* err, std::string_view what, std::string_view name)
{
    put(err, what);
    put(err, name);
    put(err, "\n");
    return 1;
}

} // namespace

std::string token_filter(std::string_view input, TokenExpander& expander)
{
    std::string out;
    StringSink sink(out, expander);
    TokenScanner scanner;
    scanner.feed(input, sink);
    // Without this call an unclosed token at the end would vanish: for "100%", feed passes on
    // "100" and finish adds the "%".
    scanner.finish(sink);
    return out;
}

FilterResult token_filter_stream(std::FILE* in, std::FILE* out, TokenExpander& expander)
{
    // One scanner serves all reads, so a token may span two buffers, such as "%ho" at the end of
    // one and "ur%" at the start of the next.
    TokenScanner scanner;
    std::array<char, 4096> buf{};
    std::string chunk;
    StringSink sink(chunk, expander);
    const auto flush = [&] {
        // An empty chunk counts as success, since 0 bytes asked equals 0 written. That happens
        // when a read holds nothing but the start of a token. Clearing the chunk keeps the string
        // that sink refers to.
        const bool ok = std::fwrite(chunk.data(), 1, chunk.size(), out) == chunk.size();
        chunk.clear();
        return ok;
    };
    for (;;) {
        const std::size_t got = std::fread(buf.data(), 1, buf.size(), in);
        // fread gives 0 both at the end and on an error; ferror after the loop tells them apart.
        if (got == 0)
            break;
        scanner.feed({buf.data(), got}, sink);
        if (!flush())
            return FilterResult::write_failed;
    }
    // Checked before finish, so after a read error a half-collected token is not written as if the
    // input had ended there.
    if (std::ferror(in))
        return FilterResult::read_failed;
    scanner.finish(sink);
    // Flushing brings out write errors still hidden in the stream's buffer while they can be
    // reported.
    if (!flush() || std::fflush(out) != 0)
        return FilterResult::write_failed;
    return FilterResult::done;
}

int tokmill_run(std::span<const std::string_view> args, std::FILE* std_in, std::FILE* std_out, std::FILE* std_err,
                TokenExpander& expander)
{
    for (std::size_t i = 0; i < args.size(); ++i) {
        // Options are sought before any file is opened, and the first one found decides. Only its
        // second character counts, so "-help" acts like "-h". A lone "-" is not an option.
        if (args[i].size() > 1 && args[i].front() == '-')
            return usage(std_err, args[i][1] == 'h' ? long_usage : short_usage);
        if (i == 2)
            return usage(std_err, short_usage);
    }

    // These own only the files opened here. The raw pointers below may refer to the caller's
    // standard streams, which are not closed.
    File in_file;
    File out_file;
    std::FILE* in = std_in;
    std::FILE* out = std_out;
    // A "-" keeps standard input, so an output file can be named while the input comes from a
    // pipe.
    if (!args.empty() && args[0] != "-") {
        const std::string name(args[0]);
        in_file.reset(std::fopen(name.c_str(), "r"));
        if (!in_file)
            return cant(std_err, "can't open ", name);
        in = in_file.get();
    }
    if (args.size() > 1) {
        const std::string name(args[1]);
        // Opening the output would empty the input before it is read.
        if (in_file && same_file(std::string(args[0]), name))
            return cant(std_err, "can't open ", name);
        // Mode "w" empties an existing file, so this waits until the input has opened; a missing
        // input leaves the old output as it was.
        out_file.reset(std::fopen(name.c_str(), "w"));
        if (!out_file)
            return cant(std_err, "can't open ", name);
        out = out_file.get();
    }
    const std::string_view in_name = in_file ? args[0] : std::string_view("standard input");
    const std::string_view out_name = out_file ? args[1] : std::string_view("standard output");
    switch (token_filter_stream(in, out, expander)) {
    case FilterResult::read_failed:
        return cant(std_err, "can't read ", in_name);
    case FilterResult::write_failed:
        return cant(std_err, "can't write ", out_name);
    case FilterResult::done:
        break;
    }
    // Closing can still fail to store data, so its result decides the exit code. release gives up
    // ownership first, or the destructor would close the file a second time.
    if (out_file && std::fclose(out_file.release()) != 0)
        return cant(std_err, "can't write ", out_name);
    return 0;
}

} // namespace kavo
