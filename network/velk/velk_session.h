// The network line protocol on the current line: connecting to a neighbour
// (modem dial or TCP/IP), the caller's login, both halves of a session run
// by the keyword machine, the answerer's '@' login, and the session's
// result line.
#pragma once

#include "network/velk/host_record.h"

#include <string>
#include <string_view>

namespace kavo {

// Connects the current line to the neighbour: a dial string on a serial
// line, "host[:port]" on a telnet line. The stage: 0 connected, else 12-20.
// The console's break flag stops it at any moment (stage 13).
int velk_dial(std::string_view command);

// The host and port of a TCP/IP command; port 23 when none is given, 0 when
// the port does not read as a number from 1 to 65535.
void velk_tcp_target(std::string_view command, std::string& host, int& port);

// The send half (caller 1: dial, login and send; 0: the answerer's send
// half). 0 ended normally, 1 ended through the drop point.
int velk_call(HOST& h, int caller);
// The receive half; it stores the record's session fields when it ends
// normally (base: see host_save_session). 0 normal end, 1 failure.
int velk_receive(HOST& h, HOST& base, int caller);
// The receive half and, on the answer side, the answerer's send half, the
// hang-up and the processing of what came. 0.
int velk_session(HOST& h, HOST& base, int caller);

// The login prompt's hand-over of a login name beginning with '@'.
// 0 a session ran; 1 refused.
int velk_login(const char* name);

// Sends text and a CR, traced in the raw log.
void velk_send_line(std::string_view text);

// The session's result line for the stage, to the network log and the raw log.
void velk_log_result(bool carrier_lost, int stage);

} // namespace kavo
