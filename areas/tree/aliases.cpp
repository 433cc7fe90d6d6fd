// Alias expansion of command lines.
#include "areas/tree/aliases.h"

#include "core/base/task.h"
#include "core/base/time_format.h"
#include "core/text/ascii.h"
#include "core/text/fixed_str.h"

#include <array>
#include <cstring>
#include <string>

namespace kavo {

namespace {

// Rewrites a command line one ';'-separated command at a time: split_command finds the words,
// alias_find looks up the first, and build_replacement composes the new text from the alias value.
// expand_alias gathers the pieces in a separate string and copies them back at the end;
// replacements are not scanned again for aliases. Commands without an alias pass unchanged, even
// with a 0x01 in them, so strip_privileged_marks has to run on caller text before the expansion;
// run afterwards, it would also remove the marks of privileged values.
unsigned char ub(char c)
{
    return static_cast<unsigned char>(c);
}

// Word 0 is the alias itself and words 1 to 9 feed %1 to %9.
constexpr int max_alias_words = 10;
// Missing words leave their spaces behind: the value "read" called with "foo bar" gives "read foo
// bar" and seven trailing spaces.
constexpr std::string_view default_params = " %1 %2 %3 %4 %5 %6 %7 %8 %9";

// One command of the line: its words (at most ten) and where they end.
struct CommandWords {
    // These are views into the split line, valid only while that string lives unchanged.
    std::array<std::string_view, max_alias_words> word{};
    int count = 0;
    std::size_t words_end = 0; // just after the last word taken
    std::size_t end = 0;       // the ';' that ends the command, or the line's end
};

bool word_byte(unsigned char c)
{
    return c > 0x20 && c != ';';
}

CommandWords split_command(std::string_view line, std::size_t pos)
{
    CommandWords cw;
    cw.words_end = pos;
    std::size_t p = pos;
    while (cw.count < max_alias_words) {
        while (p < line.size() && ub(line[p]) <= 0x20)
            ++p;
        if (p >= line.size() || line[p] == ';')
            break;
        std::size_t start = p;
        // A double-byte character is stepped over as a pair, so its second byte is not tested as a
        // word end.
        while (p < line.size() && word_byte(ub(line[p])))
            p += (sjis_lead(ub(line[p])) && p + 1 < line.size() && line[p + 1] != '\0') ? 2 : 1;
        p = std::min(p, line.size());
        cw.word[static_cast<std::size_t>(cw.count++)] = line.substr(start, p - start);
        cw.words_end = p;
    }
    // Words after the tenth are passed over here. The plain byte search is exact for valid text,
    // since a Shift-JIS second byte is never ';'.
    std::size_t e = cw.words_end;
    while (e < line.size() && line[e] != ';')
        ++e;
    cw.end = e;
    return cw;
}

// Keeps the last two digits: 7 gives "07" and 123 gives "23".
std::string two_digits(int n)
{
    std::array<char, 3> b{static_cast<char>('0' + n / 10 % 10), static_cast<char>('0' + n % 10), '\0'};
    return std::string(b.data(), 2);
}

// The replacement text of one command, or false when it grew past limit.
bool build_replacement(const Alias& a, const CommandWords& cw, std::size_t limit, std::string& out)
{
    // Works on a copy, so the parameters added below do not alter the shared alias.
    std::string value = a.value;
    const bool priv = a.privileged;
    // A privileged line never takes words typed by the caller.
    if (!priv && value.find('%') == std::string::npos)
        value += default_params;
    const USER& u = cur_task->user;
    out.clear();
    for (std::size_t i = 0; i < value.size(); ++i) {
        unsigned char c = ub(value[i]);
        if (sjis_lead(c) && i + 1 < value.size()) {
            out.append(value, i, 2);
            ++i;
        } else if (c == static_cast<unsigned char>(alias_privileged_mark)) {
            // Only a leading marker means "privileged"; elsewhere it is the
            // '~' the site wrote.
            out.push_back(i == 0 ? alias_privileged_mark : '~');
        } else if (c != '%') {
            out.push_back(static_cast<char>(c));
        } else if (i + 1 < value.size()) {
            // Letters work in either case. A '%' at the very end, or before a character not
            // handled here, yields nothing.
            char k = ascii_lower(ub(value[++i]));
            if (k == '%') {
                out.push_back('%');
            } else if (k >= '0' && k <= '9') {
                int n = k - '0';
                // A word that was not typed yields nothing. A privileged value gets just %0, which
                // already matched the alias name.
                if (n < cw.count && (!priv || n == 0))
                    out.append(cw.word[static_cast<std::size_t>(n)]);
            } else if (k == 'd') {
                out += two_digits(this_day());
            } else if (k == 'm') {
                out += two_digits(this_month());
            } else if (k == 'y') {
                out += two_digits(this_year2());
            } else if (k == 'h') {
                if (!priv)
                    out.append(field_view(u.handle));
            } else if (k == 'i') {
                if (!priv)
                    out.append(field_view(u.id));
            }
        }
        // Tested after each step, so out can overrun by one inserted piece at most; reaching limit
        // already fails, because the NUL needs a byte.
        if (out.size() >= limit)
            return false;
    }
    return true;
}

} // namespace

bool sjis_iequal(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = ub(a[i]);
        unsigned char y = ub(b[i]);
        // Second bytes can fall in the ASCII letter range, so folding them would make different
        // characters equal, such as 0x83 0x41 and 0x83 0x61.
        if (sjis_lead(x) && i + 1 < a.size()) {
            if (x != y || a[i + 1] != b[i + 1])
                return false;
            ++i;
            continue;
        }
        if (ascii_lower(x) != ascii_lower(y))
            return false;
    }
    return true;
}

// The first match in list order wins when names repeat. The pointer refers into aliases and does
// not outlast a change of that list.
const Alias* alias_find(std::string_view word)
{
    if (word.empty())
        return nullptr;
    for (const Alias& a : aliases)
        if (sjis_iequal(a.name, word))
            return &a;
    return nullptr;
}

int expand_alias(std::span<char> line)
{
    if (line.empty())
        return 0;
    const std::size_t limit = line.size(); // the line must stay below this
    const std::string src(field_view(line.data(), line.size()));
    std::string out;
    std::string rep;
    int result = 0;
    std::size_t pos = 0;
    for (;;) {
        CommandWords cw = split_command(src, pos);
        const Alias* a = cw.count > 0 ? alias_find(cw.word[0]) : nullptr;
        if (a == nullptr) {
            out.append(src, pos, cw.end - pos);
        } else {
            result = 1;
            if (!build_replacement(*a, cw, limit, rep)) {
                out.append(src, pos, std::string::npos);
                break;
            }
            // Source text still to come, counted unexpanded. With limit 512 and out empty, a
            // 500-byte replacement fits before 11 more bytes but not before 12.
            const std::size_t kept = a->privileged ? src.size() - cw.end : src.size() - cw.words_end;
            if (out.size() + rep.size() + kept >= limit) {
                // Keep only the commands before the one that did not fit.
                if (!out.empty() && out.back() == ';')
                    out.pop_back();
                break;
            }
            out += rep;
            // Words after the tenth stay, except after a privileged value,
            // which takes nothing the caller typed.
            if (!a->privileged)
                out.append(src, cw.words_end, cw.end - cw.words_end);
        }
        if (cw.end >= src.size())
            break;
        // A line that ends in ';' goes round once more with pos at its end, which adds nothing and
        // keeps the ';'.
        out.push_back(';');
        pos = cw.end + 1;
    }
    std::size_t n = std::min(out.size(), limit - 1);
    std::memcpy(line.data(), out.data(), n);
    line[n] = '\0';
    return result;
}

void strip_privileged_marks(char* text)
{
    if (text == nullptr)
        return;
    // The write position never passes the read position, so the text can shrink in place.
    char* w = text;
    for (char* r = text; *r != '\0'; ++r)
        if (*r != alias_privileged_mark)
            *w++ = *r;
    *w = '\0';
}

} // namespace kavo
