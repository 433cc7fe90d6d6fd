// The modem dialogue of serial lines: command strings with their pauses,
// waiting for the result text, initialisation with retries, recognising a
// connect answer against the connect rows, flow control around binary
// transfers, and hanging a line up. Also the speed and protocol tables.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace kavo {

// Speed code of a speed: its index in the speed table, speed/2400 + 128 for
// other multiples of 2400, -1 otherwise. And back.
int bps_to_code(int bps);
int code_to_bps(int code);
// Name of a connect protocol code ("" for codes not in the table).
std::string_view proto_name(int code);
// Code of the first protocol whose name is a prefix of word (any case);
// false when none is.
bool proto_lookup(std::string_view word, int& code);

int modem_send(std::string_view command);
int modem_wait_result();
void modem_command(std::string_view command);
void modem_init();
// Appends the line's waiting input to the result buffer (kept to 127 bytes).
void modem_read(std::string& buffer);
// 0 when a connect row matches the buffer (speeds and protocol set), 1 not.
int modem_connect(std::string_view buffer);
void modem_flow(bool on);
void line_hangup();

// CTS of the current serial line: 1 on, 0 off, -1 the status cannot be
// read. Set by the serial driver; with none, CTS reads as on.
extern int (*modem_cts)();

} // namespace kavo
