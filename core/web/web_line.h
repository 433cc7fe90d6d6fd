// The web line driver: a web line has no input and never loses its carrier;
// everything the session code writes is collected in the line's page buffer
// and handed to the answer of the request that is running
// (TASK.request_socket, through www_send), in pieces of 8192 bytes as the
// buffer fills and the rest when the request drains or closes the line.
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
// The same as web_putc on each byte, a buffer's room at a time: takes all.
int web_write(std::span<const uint8_t> bytes);
int web_getc();
int web_rxcount();
int web_txbusy();
int web_drain();
int web_carrier();
// Hands the rest of the page on and ends the answer (www_end_answer); the
// line lets go of the socket (TASK.request_socket null). The
// connection, its only owner, closes it when the request ends.
int web_close();

} // namespace kavo
