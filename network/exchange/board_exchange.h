// Board exchange files between neighbours: the per-board request state of
// the serving side, the export of new articles and mnotes responses into an
// exchange file (marker 0xFF, then per item a coded 128-byte header and the
// item's plain text, ended by a trailer), the import of a received file
// into the local boards, and the received files of one line taken in order.
#pragma once

#include "areas/tree/area_record.h"
#include "network/velk/host_record.h"

#include <cstdint>
#include <string>

namespace kavo {

// The state of one requested board on the serving side.
struct BOARDSEQ {
    int16_t board = -1;        // local board number (1-100) serving the request, -1 none
    int16_t remote_board = 0;  // the requester's board number: items and trailer go to it
    uint32_t mark = 0;         // articles newer than this are wanted
    int32_t cursor = 0;        // 0 before the first chunk, > 0 more to come, -1 done
    int16_t nothing_new = 0;   // 1 when the board had nothing newer than the mark
    int16_t first_call = 0;    // 1 after the first chunk was started
};

// The open exchange file being written: descriptor and path (for reports).
struct ExchangeOut {
    int fd = -1;
    std::string path;
};

// Exports the next chunk of a requested board into out (a plain board in
// one chunk, an mnotes board one note per call), for the neighbour
// target_host at session level `level`. 0, or 1 after a file error
// (reported: error 4 or 8).
int bd_seq_export(const ExchangeOut& out, int32_t target_host, BOARDSEQ& st, int level);
// Writes a plain board's articles newer than the mark, except those the
// neighbour wrote or has passed already. 0, or 1 after a write error.
int bd_seq_put(const ExchangeOut& out, BDATA* board, int32_t target_host, BOARDSEQ& st, int level);
// Writes the responses of the next note with news for the neighbour and
// moves the cursor past it (-1 at the end). 0, or 1 after a write error.
int mnindex_export(const ExchangeOut& out, BDATA* board, int32_t target_host, BOARDSEQ& st, int level);

// Results of velk_board_file.
enum : int { export_failed = -1, export_nothing = 0, export_ready = 1 };

// Builds the next exchange file of a request at path: the marker, then
// chunks while the cursor is above 0 and (whole) or the file is shorter than
// `separate` bytes; the trailer (the requester's board and `started`) when
// the request is done and the board had news. wait_signal, when set, is
// called after each chunk. A mark older than 31 days is logged as a broken
// sequencer and fails. export_failed leaves no file.
int velk_board_file(const std::string& path, int32_t target_host, BOARDSEQ& st, int level, bool whole,
                    int64_t separate, uint32_t started, void (*wait_signal)() = nullptr);

// Imports a received exchange file into the boards this host requested
// from the neighbour `host` (HOST.board_remote set), raising its marks
// HOST.board_seq to the sender's times: an article's time on the sender and
// the trailer's time (a second before them, as more may have been stored
// there within that second). The first bad item ends the import (logged); what was
// stored before stays. 0, or 1 when the file cannot be opened.
int bd_seq_import(const std::string& path, HOST& host);

// Name of the n-th board file a line receives in one request (n from 1)
// from the neighbour of HOST.serial `serial`: per line, so that sessions on
// other lines never take it, and per neighbour, so that a file left by a
// broken-off session is imported only as that neighbour's, with its
// requests and marks.
std::string velk_board_file_name(int line, int serial, int n);
// Imports every board file the line received from the neighbour `host` in
// the temporary directory dir, in the order of their numbers, with the
// neighbour's marks; each file is removed afterwards.
void velk_import_boards(HOST& host, const std::string& dir, int line);

} // namespace kavo
