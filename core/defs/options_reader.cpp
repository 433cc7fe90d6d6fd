// The command line of kavobbs: each word is one option, from the argument
// vector or from an indirect file of words.
#include "core/defs/options_reader.h"

#include "core/base/console_output.h"
#include "core/defs/config_reader.h"
#include "core/files/error.h"
#include "core/files/paths.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace kavo {

// Reads the command line word by word and stores each option in the program's global settings as
// soon as it is understood, so options before a bad one have already taken effect. ArgReader
// supplies the words, and parse_options uses it both for the options and for parameters that stand
// in a word of their own. parse_options never ends the program itself: it returns an
// OptionOutcome, and get_options prints the text and exits or calls fatal_error.
int ArgReader::next_arg(std::string& word)
{
    word.clear();
    while (file_) {
        const std::string& f = *file_;
        std::size_t& i = file_pos_;
        while (i < f.size()) {
            unsigned char c = static_cast<unsigned char>(f[i]);
            if (c <= 0x20) {
                ++i;
            } else if (c == '#') {
                // A '#' opens a comment only where a word would begin; in lab#1 it is part of the
                // word.
                while (i < f.size() && f[i] != '\n')
                    ++i;
            } else {
                break;
            }
        }
        if (i >= f.size()) {
            // f and i refer to the file's text and position, so nothing may use f once the text is
            // released here; break leads straight to the arguments.
            file_.reset(); // the indirect file is done: back to the arguments
            break;
        }
        while (i < f.size() && static_cast<unsigned char>(f[i]) > 0x20) {
            // Tested before the byte is added, so a word of exactly max_arg_word bytes passes.
            // After -1 the position is still inside the word, so the caller must stop reading.
            if (word.size() >= max_arg_word)
                return -1;
            word.push_back(f[i++]);
        }
        return 0;
    }
    if (index_ >= args_.size())
        return 1;
    // An argument is taken whole, blanks included, and may be empty.
    word = args_[index_++];
    return word.size() > max_arg_word ? -1 : 0;
}

namespace {

OptionOutcome fail(std::string text)
{
    OptionOutcome o;
    o.exit_code = 1;
    o.text = std::move(text);
    return o;
}

OptionOutcome fatal(int code, std::string detail)
{
    OptionOutcome o;
    o.fatal = code;
    o.detail = std::move(detail);
    return o;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A definition file's name that its path in the data directory cannot hold
// is refused at its option, named, before anything reads with it.
bool file_name_fits(std::string_view name) { return name.size() <= data_name_max(); }

OptionOutcome name_too_long(std::string_view option)
{
    return fail("file name too long for option '" + std::string(option) + "'\n");
}

} // namespace

OptionOutcome parse_options(std::vector<std::string> args, const OptionIO& io)
{
    ArgReader reader(std::move(args));
    std::string word;
    for (;;) {
        int got = reader.next_arg(word);
        if (got == 1)
            return {};
        if (got < 0)
            return fatal(13, "");
        // w is a view into word, so word must not change until the option is done; take_param
        // therefore reads the next word into param.
        std::string_view w = word;
        if (!w.empty() && (w[0] == '-' || w[0] == '/'))
            w.remove_prefix(1);
        char sel = w.empty() ? '\0' : w[0];
        if (sel >= 'A' && sel <= 'Z')
            sel = static_cast<char>(sel + 32);

        // The parameter of an option: the rest of the word, else the next word.
        std::string param;
        auto take_param = [&](std::string_view rest, std::string_view name,
                              OptionOutcome& err) -> bool {
            if (!rest.empty()) {
                param = std::string(rest);
                return true;
            }
            // The next word is taken whatever it looks like: "-s -x" makes -x the file name. If
            // the indirect file has just run out, the word comes from the arguments.
            int r = reader.next_arg(param);
            if (r < 0) {
                err = fatal(13, "");
                return false;
            }
            if (r == 1) {
                err = fail("no parameter for option '" + std::string(name) + "'\n");
                return false;
            }
            return true;
        };
        OptionOutcome err;

        if (is_digit(sel)) {
            // At most two digits make the port: "-12a.def" is port 12 with a.def, and "-123" is
            // port 12 with the parameter 3.
            std::size_t digits = (w.size() > 1 && is_digit(w[1])) ? 2 : 1;
            int port = w[0] - '0';
            if (digits == 2)
                port = port * 10 + (w[1] - '0');
            char name[8];
            std::snprintf(name, sizeof name, digits == 2 ? "%02d" : "%d", port);
            if (!take_param(w.substr(digits), name, err))
                return err;
            if (comports.size() >= static_cast<std::size_t>(max_comports))
                return fail("too much COM port\n");
            COMPORT cp;
            cp.port = port;
            // A parameter that begins with '-' repeats the file of the port before it: "-1 a.def
            // -2 -" gives both ports a.def. The first port falls back to modem.def.
            if (!param.empty() && param[0] == '-')
                cp.modemdef = comports.empty() ? std::string("modem.def") : comports.back().modemdef;
            else if (file_name_fits(param))
                cp.modemdef = param;
            else
                return name_too_long(name);
            comports.push_back(std::move(cp));
            continue;
        }

        // substr(1) on an empty view would throw, and w is empty for an empty word or a lone '-'.
        std::string_view rest = w.empty() ? w : w.substr(1);
        std::string letter(1, sel);
        switch (sel) {
        case '!':
            reset_root = 1;
            // Both callbacks may be left unset in an OptionIO, and calling an empty std::function
            // throws.
            if (io.print) {
                io.print("-- reset user serial 0 to ID root, level 9 --\n");
                io.print("-- type return key --");
            }
            if (io.wait_key)
                io.wait_key();
            break;
        case 'f': {
            if (!take_param(rest, letter, err))
                return err;
            // Only one indirect file can be open at a time, but another may follow once the first
            // is read to its end.
            if (reader.file_open())
                return fail("can't re-enter indirect file\n");
            std::optional<std::string> text = io.read_file ? io.read_file(param) : std::nullopt;
            if (!text)
                return fatal(4, param);
            // The file's words come before the remaining arguments: with "-f opts -x", all of opts
            // is read and then -x, so a later argument can override the file.
            reader.open_file(std::move(*text));
            break;
        }
        case 'l':
            // Takes only the rest of its own word, which may be empty; a word after it is read as
            // a new option.
            ttylogdir = std::string(rest);
            break;
        case 'n':
        case 'o':
        case 'p':
        case 's':
        case 'u':
        case 'w':
            if (!take_param(rest, letter, err))
                return err;
            // The length limit is for definition files in the data directory, so the name given
            // with 'o' is left out of it.
            if (sel != 'o' && !file_name_fits(param))
                return name_too_long(letter);
            if (sel == 'n')
                netdef_file = param;
            else if (sel == 'o')
                opt_o_file = param;
            else if (sel == 'p')
                popdef_file = param;
            else if (sel == 's')
                sysdef_file = param;
            else if (sel == 'u')
                uucpdef_file = param;
            else
                velkdef_file = param;
            break;
        case 't':
            if (!take_param(rest, letter, err))
                return err;
            if (param.size() > std::min(max_tempdir, temp_root_max()))
                return fail("directory name too long for option 't'\n");
            tempdir = param;
            break;
        case 'v': {
            int n = 0;
            // "-vvv" gives 3. The count replaces the earlier one, so "-v -v" leaves 1.
            while (static_cast<std::size_t>(n) < w.size() && w[static_cast<std::size_t>(n)] == 'v')
                ++n;
            verbose = n;
            break;
        }
        case 'x':
            opt_x = 1;
            break;
        default:
            return fail(std::string(usage_text));
        }
    }
}

void usage()
{
    con_puts(usage_text);
    std::exit(1);
}

void get_options(int argc, char** argv)
{
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    OptionIO io;
    io.print = [](std::string_view s) { con_puts(s); };
    io.wait_key = [] {
        // The prompt ends without an LF, so stdout is flushed before the wait. The loop also stops
        // at EOF, or a closed stdin would keep it running for ever.
        std::fflush(stdout);
        int c;
        do
            c = std::getchar();
        while (c != '\n' && c != EOF);
    };
    io.read_file = [](std::string_view path) -> std::optional<std::string> {
        std::string text;
        if (!def_read_file(path, text))
            return std::nullopt;
        return text;
    };
    OptionOutcome o = parse_options(std::move(args), io);
    if (o.fatal != 0)
        fatal_error(o.fatal, o.detail);
    if (o.exit_code != 0) {
        con_puts(o.text);
        std::exit(o.exit_code);
    }
    // Without -t, temp_dir keeps the value it had.
    if (!tempdir.empty())
        temp_dir = tempdir;
}

} // namespace kavo
