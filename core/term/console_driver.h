// The console line's driver: output to the local console screen, input from
// line 0's input ring, which the keyboard thread fills under input_mutex.
#pragma once

#include "core/base/task.h"

#include <cstdint>

namespace kavo {

// The 14 operations of the console line, in slot order.
const DrvOps& console_ops();

int cons_open(int bps, int flow, int zero);
int cons_speed(int bps);
int cons_putc(int c);
int cons_getc();
int cons_rxcount();
int cons_txbusy();
void cons_purge(int all);
void cons_break(int tenths);
void cons_flow(int bits);
int cons_drain();
int cons_carrier();
void cons_dtr(int on);
int cons_close();
int cons_is_modem();

// Adds a byte to line 0's input ring (keyboard thread, Ctrl-C handling).
// With is_break the line's break flag is set under the same lock, so the
// flag is never seen without its byte in the ring. False when the ring is
// full or its lock could not be had in time; nothing is then changed.
// Never throws.
bool console_ring_push(std::uint8_t c, bool is_break = false);

// Bytes waiting in line 0's input ring, without the pause of cons_rxcount.
int console_ring_count();

} // namespace kavo
