// The command lines of received UUCP execute files.
#include "network/internet/uucp_job.h"

#include "core/text/text_util.h"
#include "network/internet/inet_message.h"

#include <algorithm>

namespace kavo {

namespace {

// Parses the text of an execute file into a UucpJob and can write that text back for other
// recipients. Lines are taken in order, each led by a one-letter command, and parsing stops at the
// C line or the first illegal line, so nothing after it has an effect. The data file must be named
// before the C line. The rewrite relies on the line index found by parsing, so it needs the same
// text and a job of kind Rmail.
bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

bool printable(unsigned char c)
{
    return c > ' ';
}

// The lines of text without line ends (a CR before LF dropped).
std::vector<std::string_view> split_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::string_view line = take_line(text);
        lines.push_back(line);
    }
    return lines;
}

// The text after the command letter and the blanks that follow it; empty
// when nothing printable follows.
std::string_view argument_of(std::string_view line)
{
    // The min matters for an empty line, where substr(1) would throw.
    std::string_view arg = line.substr(std::min<std::size_t>(1, line.size()));
    while (!arg.empty() && is_blank(arg.front()))
        arg.remove_prefix(1);
    // Blanks at the end are kept; a rest made up of nothing but blanks and control characters
    // counts as no argument.
    const bool any = std::any_of(arg.begin(), arg.end(), [](char c) { return printable(static_cast<unsigned char>(c)); });
    return any ? arg : std::string_view{};
}

std::vector<std::string> words_of(std::string_view s)
{
    std::vector<std::string> words;
    while (!s.empty()) {
        while (!s.empty() && is_blank(s.front()))
            s.remove_prefix(1);
        std::size_t n = 0;
        while (n < s.size() && !is_blank(s[n]))
            ++n;
        if (n > 0)
            words.emplace_back(s.substr(0, n));
        s.remove_prefix(n);
    }
    return words;
}

bool is_rmail(std::string_view word)
{
    constexpr std::string_view rmail = "rmail";
    // The length test must come first, since std::equal reads as many characters of rmail as word
    // has. Case is folded for ASCII letters alone, independent of the locale.
    return word.size() == rmail.size() && std::equal(word.begin(), word.end(), rmail.begin(), [](char a, char b) {
               return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
           });
}

// The C line: rmail with plain recipients, or illegal.
void command_line(UucpJob& job, std::string_view arg)
{
    std::vector<std::string> words = words_of(arg);
    if (words.empty() || !is_rmail(words.front()) || words.size() < 2) {
        job.kind = UucpJob::Illegal;
        return;
    }
    for (std::size_t i = 1; i < words.size(); ++i) {
        // One bad recipient makes the whole job illegal. Those accepted before it remain in
        // recipients, so kind must be tested before the list is used.
        if (!mail_address_plain(words[i], true)) {
            job.kind = UucpJob::Illegal;
            return;
        }
        job.recipients.push_back(std::move(words[i]));
    }
    job.kind = UucpJob::Rmail;
}

} // namespace

UucpJob uucp_parse_job(std::string_view text)
{
    UucpJob job;
    const std::vector<std::string_view> lines = split_lines(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        // Stored before the checks so that a refusal can name its line, cut to 511 characters.
        job.last_line.assign(line.substr(0, uucp_max_line));
        // The second character must not be printable, so "Cxyz" is illegal while a lone "C" gets
        // past this test. Refusing empty lines here also lets line[0] be read below.
        if (line.size() > uucp_max_line || line.empty() || (line.size() > 1 && printable(static_cast<unsigned char>(line[1])))) {
            job.kind = UucpJob::Illegal;
            return job;
        }
        const std::string_view arg = argument_of(line);
        switch (line[0]) {
        case '#':
        case 'O':
        case 'R':
        case 'U':
            break;
        case 'B':
        case 'E':
        case 'M':
        case 'N':
        case 'Z':
        case 'e':
        case 'n':
            job.ignored.emplace_back(line);
            break;
        case 'F':
        case 'I':
            if (arg.empty()) {
                job.kind = UucpJob::Illegal;
                return job;
            }
            job.data_name.assign(arg);
            break;
        case 'C':
            if (arg.empty() || job.data_name.empty())
                job.kind = UucpJob::Illegal;
            else
                command_line(job, arg);
            job.command_line = i;
            return job;
        default:
            job.kind = UucpJob::Illegal;
            return job;
        }
    }
    // Reached when the text has no C line: kind stays Nothing, though data_name may be set.
    job.last_line.clear();
    return job;
}

std::string uucp_job_with_recipients(std::string_view text, const UucpJob& job,
                                     const std::vector<std::string>& recipients)
{
    const std::vector<std::string_view> lines = split_lines(text);
    std::string out;
    for (std::size_t i = 0; i < lines.size() && i < job.command_line; ++i) {
        out.append(lines[i]);
        out.push_back('\n');
    }
    // The old C line and all that followed it are left out. An empty recipient list would give a
    // bare "C rmail", which uucp_parse_job refuses.
    out.append("C rmail");
    for (const std::string& r : recipients) {
        out.push_back(' ');
        out.append(r);
    }
    out.push_back('\n');
    return out;
}

} // namespace kavo
