// X-modem and Y-modem transfers of one file over the caller's line, with the
// session's messages and the console's progress texts.
#pragma once

#include "core/files/index_file.h"

#include <cstdint>
#include <string_view>

namespace kavo {

// Sends the file at path (idx.title names it). 0 sent, 1 failed.
int xmodem_send(INDEX& idx, std::string_view path, bool k1);

// Receives into path (replaced only when the transfer succeeds). The bytes
// written (whole blocks, padding included), or -1 when it failed.
int64_t xmodem_receive(INDEX& idx, std::string_view path);

// Sends the file at path with its Y-modem header; batch 0 a single file,
// 1 one file of a batch, -1 the empty header that ends a batch (idx and
// path unused; a batch is closed by this call). 0 sent, 1 failed.
int ymodem_send(INDEX* idx, std::string_view path, int batch);

// Receives one file into path; g asks for Y-modem-G, read_end reads the
// header that ends the batch after the file. Sets idx.title, file_size and
// time from the header. The file's size (0 for an empty file),
// ymodem_failed, or ymodem_batch_ended when the sender ended the batch
// instead of sending a file.
constexpr int64_t ymodem_failed = -1;
constexpr int64_t ymodem_batch_ended = -2;
int64_t ymodem_receive(INDEX& idx, std::string_view path, bool g, bool read_end);

} // namespace kavo
