// The web line driver: a web line has no input and never loses its carrier;
// everything the session code writes while a request runs is held in the
// line's answer buffer (TASK.web_answer) and handed to the answer of that
// request (TASK.request_socket, through www_send): an answer up to 1 MiB
// whole when the request ends, with its Content-Length put into its header;
// a larger one, or the rest after a drain the session asked for, as it
// comes. Output while no request runs goes nowhere.
#pragma once

#include "core/base/task.h"

#include <cstdint>
#include <span>

namespace kavo {

// Registers the web driver operations for web lines (before drv_setup).
void web_driver_register();
// The operations of web lines (the 14 and the bulk write).
DrvOps web_driver_ops();

// The operations themselves (on cur_task), for tests and the line table.
int web_open(int bps, int flow, int zero);
int web_putc(int c);
// The same as web_putc on each byte: takes all.
int web_write(std::span<const uint8_t> bytes);
int web_getc();
int web_rxcount();
int web_txbusy();
int web_drain();
int web_carrier();
// Ends the answer: its length goes into its header when it was held whole
// (see above) and the rest is sent. 0, or 1 when it could not be sent.
int web_answer_end();
// Ends the answer as web_answer_end does and hands its end on
// (www_end_answer); the line lets go of it (TASK.request_socket null). The
// connection, its only owner, closes it when the request ends.
int web_close();

} // namespace kavo
