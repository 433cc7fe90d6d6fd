// Form fields of web posts: the urlencoded body a browser sends ("a=1&b=x+y")
// decoded field by field, a field's value taken by the host's character rules
// (Shift-JIS pairs whole, control bytes dropped), either into a buffer or as
// lines into the session's editor work file. The decoding and the value rules
// are pure functions over the body's bytes; www_getparam reads the body file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace kavo {

// A value never holds more than this many bytes (nor a line in line mode).
constexpr std::size_t form_value_max = 510;

// Decodes urlencoded bytes one character at a time: "&" ends a field (0),
// "+" is a blank, "%" and two hexadecimal digits is that byte, "%" before
// the end or before "%" is "%", "%" before anything else ends the data (-1);
// every other byte is itself (1-255). -1 at the end of the data.
class UrlDecoder {
public:
    explicit UrlDecoder(std::string_view data) : data_(data) {}
    int next();

private:
    int get() { return pos_ < data_.size() ? static_cast<unsigned char>(data_[pos_++]) : -1; }
    std::string_view data_;
    std::size_t pos_ = 0;
};

// The same decoding from an open body file.
int www_urlgetc(std::FILE* fp);

// The value of the first field called name (compared case-insensitively) in
// data: at most min(size - 1, 510) bytes. With checkcode, a double-byte
// pair that is no defined character becomes 0x81 0xAC. False when there is
// no such field.
bool form_field(std::string_view data, std::string_view name, std::size_t size, bool checkcode, std::string& value);

// The value of the field as lines, each ending with LF: at most
// line_limit - 1 lines of at most min(size - 1, 510) bytes (the rest of a
// longer line is dropped); an empty last line is not counted, a last line
// without LF gets one. False when there is no such field.
bool form_field_lines(std::string_view data, std::string_view name, std::size_t size, int line_limit,
                      bool checkcode, std::vector<std::string>& lines);

// Reads field name from the body file. With buf, the value goes there
// NUL-terminated (size: the buffer's size). Without (nullptr), the value is
// written as lines into the current line's editor work file (TASK.edtfile),
// with TASK.edit_offsets and TASK.edit_count set as the line editor keeps
// them (at most edit_lines - 1 lines). 0 found; 1 not found, the body file
// cannot be read, or (line mode) the work file cannot be written.
int www_getparam(std::string_view bodyfile, std::string_view name, char* buf, int size);

} // namespace kavo
