// The reader engine of the keyword files (system.def, modem.def, velk.def,
// uucp.def, pop.def, net.def) and the line splitter shared with the other
// definition files. Pure: the file's bytes in, values and error texts out;
// it owns no file and prints nothing.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavo {

// Splits a file into the lines a reader with a buffer of max_read + 1 bytes
// sees: each piece holds at most max_read bytes and ends after its LF when
// the LF fits (a longer line comes in several pieces). CR LF reads as LF.
// A piece is cut at a NUL byte, which ends the text of a line.
class LineSplitter {
public:
    LineSplitter(std::string_view text, std::size_t max_read);
    struct Piece {
        std::string_view text; // without the LF
        bool eol = false;      // the piece ended with its LF
        std::string_view raw;  // the bytes read, LF included
    };
    bool next(Piece& piece);

private:
    std::string text_;
    std::size_t pos_ = 0;
    std::size_t max_;
};

// Removes the CR of every CR LF pair.
std::string normalize_line_ends(std::string_view text);

// Value types.
constexpr int kw_none = -1;
constexpr int kw_number_max = 999'999'999;

// A number: optional blanks and TABs, then decimal digits up to the first
// byte that is not a digit. kw_none when there is no digit or it is above
// 999,999,999.
int kw_number(std::string_view value);
// Y or N (either case) by the first byte: 0 and out set, or 1 on error.
int kw_yesno(std::string_view value, int& out);
// A letter of the given table (either case): 0 and out set, or 1.
int kw_letter(std::string_view value, std::span<const std::pair<char, int>> table, int& out);
// A string with escapes up to the first CR, LF or NUL: at most max bytes;
// add_cr appends a CR when the string ends at the line end (modem strings).
// 0 done, 1 error (too long or a bad escape).
int kw_string(std::string& dst, std::string_view src, std::size_t max, bool add_cr);
// A list of numbers separated by blanks: the first value must be a number;
// a further word is read only when it begins with a digit. At most max_count
// values are taken; the rest of the line is ignored. 0 done, 1 error.
int kw_list(std::string_view value, std::size_t max_count, std::vector<int>& out);

// The rule of one keyword of a file: its name and the conversion of its value. value is
// the text after the keyword and its blanks, without the line end; eol tells
// whether the line had its line end. The handler returns false for an error.
// An optional keyword (one added after the site files of earlier releases
// were made) may be left out of the file: its setting keeps its built-in
// value and the reading notes it; every other keyword is required.
struct KeywordRule {
    std::string_view name;
    std::function<bool(std::string_view value, bool eol)> set;
    bool optional = false;
};

// The errors of one reading of a file, as the console shows them, and the
// notices of optional keywords it left out.
struct KeywordErrors {
    std::vector<std::string> errors;  // console texts, in order
    std::vector<std::string> notices; // console texts, in table order
    bool failed() const { return !errors.empty(); }
};

// Reads every line of the file against the table: a line starting with '#'
// or a byte below 0x20 is skipped; the keyword (compared without regard to
// case, at most 31 bytes of it) must be in the table, unless ignore_unknown;
// a bad line gives "\nERROR>>line\n"; at the end each required keyword never
// seen gives "key is not defined.\n", and each optional one the notice of
// kw_builtin.
KeywordErrors read_keywords(std::string_view text, std::span<const KeywordRule> table,
                            bool ignore_unknown, std::size_t max_read = 255);

// Index of the line's keyword in the table, or the table size.
int keyword_index(std::string_view line, std::span<const KeywordRule> table);

// Texts of the two kinds of error.
std::string kw_error_line(std::string_view line);
std::string kw_undefined(std::string_view keyword);
// The notice of an optional keyword that a file left out.
std::string kw_builtin(std::string_view keyword);

} // namespace kavo
