// The board exchange inside a network session: the requester sends its
// boards and marks and receives the answers as files; the server reads the
// request, finds the boards it may give the neighbour and answers each with
// exchange files; after the call the received files of the line are
// imported and the neighbour's marks stored.
#pragma once

#include "network/exchange/board_exchange.h"
#include "network/velk/host_record.h"

#include <string>
#include <string_view>

namespace kavo {

// One request line: "name/board/mark/check/check" (255 - board and the
// complement of the mark as checks).
std::string board_request_line(std::string_view remote_name, int board, uint32_t mark);
// Reads a request line into st (remote_board, mark) and name. At level 8
// and above both checks must be there and hold; below, exactly board and
// mark. False for anything else (the session fails).
bool parse_board_request(std::string_view line, int level, std::string& name, BOARDSEQ& st);
// The local board that serves a request for name: the first in use whose
// name matches case-insensitively and that the neighbour's download level
// may read; -1 none.
int board_for_request(std::string_view name, const HOST& h);

// The requester's half: "[BOARD]", the request lines, "[ALL]", then the
// answers until "[DONE]". False fails the session.
bool velk_request_boards(HOST& h, int protocol);
// The server's half after "[BOARD]" was read. False fails the session.
bool velk_send_boards(HOST& h, int protocol, int level);
// After a call: merges the line's received host list, imports its received
// board files and stores the raised marks in the neighbour's record.
void velk_import(HOST& h);

// Fills the session's board entries of the exchange table.
void board_transfer_install();

} // namespace kavo
