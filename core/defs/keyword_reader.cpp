// The reader engine of the keyword files: line splitting, value conversions
// and the table-driven pass over a file that collects every error.
#include "core/defs/keyword_reader.h"

#include "core/text/ascii.h"
#include "core/text/fixed_str.h"

#include <algorithm>

namespace kavo {

namespace {

// Turns the text of a definition file into settings through a table of keyword rules. LineSplitter
// cuts the text into pieces; read_keywords takes the first word of each piece, looks it up and
// hands the rest of the line to that rule's handler. The handlers can use the kw_ conversions
// below to store the value, and a false result becomes an error text while the pass goes on. Rules
// whose keyword never came up are reported after the last line.
bool is_blank(unsigned char c) { return c == ' ' || c == '\t'; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

bool sjis_trail(unsigned char c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC); }

// The keyword of a line: the first word (bytes above 0x20), at most 31 bytes
// of it compared.
std::string_view first_word(std::string_view line, std::size_t& end)
{
    // end counts the whole word even when the returned view is cut to 31 bytes: a word of 40 bytes
    // gives end = 40, so the value is looked for after the word, not inside it.
    end = 0;
    while (end < line.size() && static_cast<unsigned char>(line[end]) > 0x20)
        ++end;
    return line.substr(0, std::min<std::size_t>(end, 31));
}

int find_keyword(std::string_view word, std::span<const KeywordRule> table)
{
    // The first match wins. The table size means not found and must be tested for before the
    // result is used as an index.
    for (std::size_t i = 0; i < table.size(); ++i)
        if (equal_nocase(word, table[i].name))
            return static_cast<int>(i);
    return static_cast<int>(table.size());
}

} // namespace

std::string normalize_line_ends(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a CR directly before an LF is dropped: CR CR LF becomes CR LF, and a lone CR stays.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        out.push_back(text[i]);
    }
    return out;
}

// The views in each Piece point into the splitter's own copy of the text, so a piece must not
// outlive the splitter. max_read is raised to at least 1 because next() would otherwise take 0
// bytes and never move on.
LineSplitter::LineSplitter(std::string_view text, std::size_t max_read)
    : text_(normalize_line_ends(text)), max_(std::max<std::size_t>(max_read, 1))
{
}

bool LineSplitter::next(Piece& piece)
{
    if (pos_ >= text_.size())
        return false;
    std::string_view rest = std::string_view(text_).substr(pos_);
    // With max_ = 255, a line of 300 bytes and its LF comes as 255 bytes with eol false, then 46
    // bytes with eol true.
    std::size_t n = std::min(rest.size(), max_);
    std::size_t lf = rest.substr(0, n).find('\n');
    if (lf != std::string_view::npos)
        n = lf + 1;
    std::string_view read = rest.substr(0, n);
    // The position passes the full piece before the cut at a NUL, so the bytes between the NUL and
    // the end of the piece are dropped and not read as a new line.
    pos_ += n;
    // The text of the line stops at a NUL, as the line end does.
    std::size_t nul = read.find('\0');
    if (nul != std::string_view::npos) {
        piece.raw = read.substr(0, nul);
        piece.text = piece.raw;
        piece.eol = false;
        return true;
    }
    piece.raw = read;
    piece.eol = !read.empty() && read.back() == '\n';
    piece.text = piece.eol ? read.substr(0, read.size() - 1) : read;
    return true;
}

int kw_number(std::string_view value)
{
    std::size_t i = 0;
    while (i < value.size() && is_blank(static_cast<unsigned char>(value[i])))
        ++i;
    if (i >= value.size() || !is_digit(static_cast<unsigned char>(value[i])))
        return kw_none;
    long long n = 0;
    for (; i < value.size() && is_digit(static_cast<unsigned char>(value[i])); ++i) {
        n = n * 10 + (value[i] - '0');
        // Testing after each digit keeps n below 10,000,000,000, so the sum cannot overflow
        // however long the digits run.
        if (n > kw_number_max)
            return kw_none;
    }
    return static_cast<int>(n);
}

int kw_yesno(std::string_view value, int& out)
{
    static constexpr std::pair<char, int> yn[] = {{'Y', 1}, {'N', 0}};
    return kw_letter(value, yn, out);
}

int kw_letter(std::string_view value, std::span<const std::pair<char, int>> table, int& out)
{
    if (value.empty())
        return 1;
    // Blanks are not skipped here, so the caller must have removed them, as read_keywords does.
    // out keeps its value when no letter fits.
    const char c = ascii_lower(value[0]);
    for (const auto& [letter, code] : table) {
        if (ascii_lower(letter) == c) {
            out = code;
            return 0;
        }
    }
    return 1;
}

int kw_string(std::string& dst, std::string_view src, std::size_t max, bool add_cr)
{
    // The result is built apart and moved to dst only at the end, so an error leaves dst as it
    // was.
    std::string out;
    bool at_line_end = true; // false when a trailing backslash ended it
    std::size_t i = 0;
    auto ends_here = [&](std::size_t k) {
        return k >= src.size() || src[k] == '\r' || src[k] == '\n' || src[k] == '\0';
    };
    while (!ends_here(i)) {
        unsigned char c = static_cast<unsigned char>(src[i]);
        // This test must come before the one for a backslash: the second byte of a two-byte
        // character may be 0x5C, which would otherwise be read as the start of an escape.
        if (sjis_lead(c) && i + 1 < src.size() && sjis_trail(static_cast<unsigned char>(src[i + 1]))) {
            out.append(src.substr(i, 2));
            i += 2;
        } else if (c == '\\') {
            if (ends_here(i + 1)) {
                at_line_end = false;
                break;
            }
            unsigned char e = static_cast<unsigned char>(src[i + 1]);
            i += 2;
            if (e == '\\') {
                out.push_back('\\');
            } else if (e == 'n') {
                out.push_back('\n');
            } else if (e == 'r') {
                out.push_back('\r');
            } else if (e == 'x') {
                int v = 0;
                // Takes up to two hex digits: \x41 gives A, and \x4G gives the byte 4 followed by
                // G.
                for (int k = 0; k < 2 && i < src.size(); ++k) {
                    int h = hex_value(src[i]);
                    if (h < 0)
                        break;
                    v = v * 16 + h;
                    ++i;
                }
                // A NUL byte is kept as '^', which the modem sender sends as NUL.
                out.push_back(v == 0 ? '^' : static_cast<char>(v));
            } else {
                return 1;
            }
        } else {
            out.push_back(static_cast<char>(c));
            ++i;
        }
        if (out.size() > max)
            return 1;
    }
    // The CR is added after the length test, so a string of max bytes is stored with max + 1.
    if (add_cr && at_line_end)
        out.push_back('\r');
    dst = std::move(out);
    return 0;
}

int kw_list(std::string_view value, std::size_t max_count, std::vector<int>& out)
{
    out.clear();
    int n = kw_number(value);
    if (n == kw_none)
        return 1;
    std::size_t i = 0;
    for (;;) {
        out.push_back(n);
        if (out.size() >= max_count)
            return 0;
        // Skip the number just read and the blanks after it.
        while (i < value.size() && is_blank(static_cast<unsigned char>(value[i])))
            ++i;
        while (i < value.size() && is_digit(static_cast<unsigned char>(value[i])))
            ++i;
        while (i < value.size() && is_blank(static_cast<unsigned char>(value[i])))
            ++i;
        // A word that is no number ends the list without an error: "10 20 x 30" gives 10 and 20.
        if (i >= value.size() || !is_digit(static_cast<unsigned char>(value[i])))
            return 0;
        n = kw_number(value.substr(i));
        if (n == kw_none)
            return 1;
    }
}

std::string kw_error_line(std::string_view line)
{
    std::string s = "\nERROR>>";
    s.append(line);
    s.push_back('\n');
    return s;
}

std::string kw_undefined(std::string_view keyword)
{
    std::string s(keyword);
    s.append(" is not defined.\n");
    return s;
}

std::string kw_builtin(std::string_view keyword)
{
    std::string s(keyword);
    s.append(" is not defined; its built-in value is used.\n");
    return s;
}

int keyword_index(std::string_view line, std::span<const KeywordRule> table)
{
    std::size_t end = 0;
    return find_keyword(first_word(line, end), table);
}

KeywordErrors read_keywords(std::string_view text, std::span<const KeywordRule> table,
                            bool ignore_unknown, std::size_t max_read)
{
    KeywordErrors result;
    std::vector<bool> seen(table.size(), false);
    LineSplitter lines(text, max_read);
    LineSplitter::Piece piece;
    // The later pieces of a line longer than max_read are each looked up by their own first word,
    // like separate lines.
    while (lines.next(piece)) {
        std::string_view line = piece.text;
        // A TAB in front makes the line skipped, but a space does not: the word is then empty and
        // counts as an unknown keyword.
        if (line.empty() || line[0] == '#' || static_cast<unsigned char>(line[0]) < 0x20) {
            // An empty text here with no line end is a NUL-cut line: skipped too.
            continue;
        }
        std::size_t end = 0;
        std::string_view word = first_word(line, end);
        int k = find_keyword(word, table);
        if (k == static_cast<int>(table.size())) {
            if (!ignore_unknown)
                result.errors.push_back(kw_error_line(piece.raw));
            continue;
        }
        bool ok = true;
        // A bare keyword with its LF still reaches the handler, with an empty value, and the
        // handler decides whether that is an error.
        if (end >= line.size() && !piece.eol) {
            ok = false; // the file ends right after the keyword
        } else {
            std::size_t v = end;
            while (v < line.size() && is_blank(static_cast<unsigned char>(line[v])))
                ++v;
            ok = table[k].set(line.substr(v), piece.eol);
        }
        // Marked even when the value was bad, so that the keyword is not reported a second time as
        // not defined.
        seen[k] = true;
        if (!ok)
            result.errors.push_back(kw_error_line(piece.raw));
    }
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (seen[i])
            continue;
        if (table[i].optional)
            result.notices.push_back(kw_builtin(table[i].name));
        else
            result.errors.push_back(kw_undefined(table[i].name));
    }
    return result;
}

} // namespace kavo
