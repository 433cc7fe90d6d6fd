// One file carried inside a network session with the session's transfer
// protocol (ISH 0-3, Y-modem 4-5), the work-file names of a line's session,
// and the table through which the exchanges of host-list data and boards
// are reached when the host has them.
#pragma once

#include "network/velk/host_record.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kavo {

// Sends the file at path under the offered name. False when the transfer
// (or, for Y-modem, its acknowledgement) failed.
bool velk_send_file(std::string_view path, std::string_view offered, int protocol);

// Receives one file into the line's work file and renames it to final_path.
// False when the transfer failed; nothing is left under final_path then.
bool velk_receive_file(std::string_view final_path, int protocol);

// Work files of the current line's session in the private temporary
// directory: the file being received, the received mail files (numbered
// from 1 within a session) and the received host-list file.
std::string velk_work_path();
std::string velk_rmail_path(int n);
std::string velk_rvlink_path();

// The exchanges of host-list records and board articles, and the
// processing of received files after a call. Unset entries: the session
// offers no host-list records, requests no boards and answers a board
// request with "[DONE]"; received files wait in the temporary directory.
struct VelkExchange {
    // Appends the host-list records changed after mark to the coded file at
    // path (which holds the marker). -1 failed, 0 none, 1 some appended.
    int (*vlink_fill)(HOST& h, std::string_view path, uint32_t mark) = nullptr;
    // The board request and its answers; false fails the session.
    bool (*request_boards)(HOST& h, int protocol) = nullptr;
    // Serves a board request whose "[BOARD]" line was read.
    bool (*serve_boards)(HOST& h, int protocol, int level) = nullptr;
    // Processes what a call with the neighbour left in the temporary
    // directory (also after failures).
    void (*import)(HOST& h) = nullptr;
};

extern VelkExchange velk_exchange;

} // namespace kavo
