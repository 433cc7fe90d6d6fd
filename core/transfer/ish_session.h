// ISH transfers over the caller's text session (and decoding of stored ISH
// texts), with the session's messages and progress texts.
#pragma once

#include "core/files/index_file.h"

#include <cstdint>
#include <cstdio>
#include <string_view>

namespace kavo {

// Sends the file at path as ISH text (idx.title names it) with the
// operating-system code os and mode 0 JIS-7, 1 JIS-8, 2 S-JIS, 3 minimum.
// 0 sent, nonzero when cancelled, stopped or failed.
int ish_send(INDEX& idx, std::string_view path, int os, int mode);

// Decodes ISH text from stream, or from the caller's lines when stream is
// nullptr, into path (which appears only when the file came whole). Sets
// idx.file_size and idx.title (the name, lower case). The file's size (0
// for an empty file), or -1 when it failed.
int64_t ish_receive(INDEX& idx, std::string_view path, std::FILE* stream);

} // namespace kavo
