// The line-driver operations of every line, bound by kind at start-up, and
// the wrappers through which session code uses them on the current line:
// byte output retried with a carrier check between tries, a lost carrier
// leaving the session (drop reason 1), purges that also clear the break flag.
#pragma once

#include "core/base/task.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kavo {

// Drivers of the serial, telnet and web lines register their operations
// here before drv_setup runs; the console's are built in. A kind with no
// registered driver gets no operations: its lines cannot be opened (see
// line_open), report no carrier, take no output and give no input.
void drv_register(int kind, const DrvOps& ops);
bool drv_registered(int kind);
// Forgets a kind's driver (lines bound before keep their operations until
// the next drv_setup).
void drv_unregister(int kind);

// Binds the operations of every line of the table by its kind; serial lines
// get port_handle -1, telnet and web lines socket -1 (no descriptor).
void drv_setup();

// Wrappers: all work on cur_task.

// Serial: drv_open(bps, modem flow, 0), failure ends the host (error 12).
// Telnet and web: drv_open(bps, 1, 0); a failure refuses that connection
// only: error 46 "open failed" is recorded as a notice and 1 returned.
// Console: nothing. 0 when the line is open.
int line_open(int bps);
int line_start(int bps); // the same as line_open
int line_speed(int bps);
// Retries until the driver takes the byte, running line_check after each
// refusal (which may leave the session). Returns 0.
int line_putc(int c);
// Sends all the bytes: through the driver's bulk write when it has one,
// else byte by byte; retried as line_putc.
void line_write(std::span<const uint8_t> bytes);
// The same for text.
inline void line_write(std::string_view text)
{
    line_write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}
int line_getc();
// Takes up to buf.size() waiting input bytes without waiting: the count.
std::size_t line_read(std::span<uint8_t> buf);
int line_rxcount();
// Waits up to ms for input like wait_input; a driver that can reads the
// line from the session's thread meanwhile, until line_read_wait_end (the
// line's own thread reads again; what came meanwhile stays in order).
void line_read_wait(int ms);
void line_read_wait_end();
int line_txbusy();
// drv_purge(all); then on a serial line with `all` set and the modem's
// flushbreak H (2) a 500 ms break; then clears the break flag.
void line_purge(int all);
void line_flow(int bits);
int line_drain();
// While a caller is on the line (in_use) and the line is not a direct line
// (protocol -3): no carrier leaves the session with drop reason 1.
void line_check();
void line_dtr(int on);
int line_close();
int line_is_modem();
int line_carrier();
void line_break(int tenths);

// Drivers that send output from a thread of their own register a kick that
// makes it look at the line's output now (used when the output hold ends).
void drv_register_kick(int kind, void (*kick)(TASK& t));
// The output hold of a line went back to 0 (a driver may still let it wait
// a little for more).
void line_output_released(TASK& t);
// Drivers that let output wait to send it in fewer pieces register a flush
// that sends it now; a session calls it before it waits for input.
void drv_register_flush(int kind, void (*flush)(TASK& t));
void line_output_flush(TASK& t);

// Sets a line's output-hold word for the life of the object and puts the
// previous value back on every way out, releasing the held output when that
// value is 0.
class OutputHold {
public:
    explicit OutputHold(TASK& t, int value = 1) : t_(t), saved_(t.out_hold.load()) { t_.out_hold = value; }
    ~OutputHold()
    {
        t_.out_hold = saved_;
        if (saved_ == 0)
            line_output_released(t_);
    }
    OutputHold(const OutputHold&) = delete;
    OutputHold& operator=(const OutputHold&) = delete;

private:
    TASK& t_;
    int saved_;
};

void sleep_sec(int n);
void wait_input(int ms); // ring_wait
// Returns as soon as the current line's input ring holds a byte or ms
// milliseconds have passed, sleeping in steps of at most 50 ms.
void ring_wait(int ms);
// ring_wait that also returns as soon as more(line) is true; more is asked
// at the start, whenever the line is signalled (line_input_arrived, also
// sent by writers of the line's chat ring) and every 50 ms.
void ring_wait_until(int ms, bool (*more)(TASK& t));
// Called by a line's receive thread (or keyboard thread) after it put bytes
// into the line's input ring: a ring_wait of that line returns at once
// instead of at the end of its 50 ms step.
void line_input_arrived(const TASK& t);

} // namespace kavo
