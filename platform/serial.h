// Serial ports for modem lines: port n ("COM<n>") is the device named by the
// environment variable KAVOBBS_COM<n>, else /dev/ttyS<n-1>. The port is raw,
// 8 data bits, no parity, 1 stop bit, and ignores the modem lines for opening
// and reading (carrier is read with serial_status). On a pseudo-terminal,
// which has no modem lines, CTS and carrier read as on and a hang-up shows
// as serial_hangup from serial_read.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kavo {

// Flow control bits (the modem definition's flow setting).
constexpr int flow_xonxoff = 1; // bit 0: XON/XOFF both ways
constexpr int flow_rtscts = 2;  // bit 1: RTS/CTS hardware flow

// Results of serial_read besides a byte count.
constexpr int serial_none = 0;    // nothing arrived within the time-out
constexpr int serial_error = -1;  // the port failed
constexpr int serial_hangup = -2; // the other side hung up (carrier lost)

// Device path of port n.
std::string serial_device(int port);

// Opens the device of port n for exclusive use: raw 8N1, no flow control,
// speed left as it was, DTR raised. Descriptor, or -1 with errno set.
int serial_open(int port);

// Opens a device path the same way (serial_open uses it).
int serial_open_device(const std::string& path);

// Sets the line speed in bits per second; any speed the device supports,
// also ones without a standard constant. False when refused.
bool serial_set_speed(int fd, int bps);

// Current output speed in bits per second; -1 on failure.
int serial_get_speed(int fd);

// Sets flow control from the flow bits. False when refused.
bool serial_set_flow(int fd, int bits);

// Discards received input, and pending output too when output is set.
bool serial_purge(int fd, bool output);

// Holds the line in the break state for ms milliseconds.
bool serial_break(int fd, int ms);

// Raises (on) or lowers DTR. False on a device without modem lines.
bool serial_dtr(int fd, bool on);

struct SerialStatus {
    bool cts = false;
    bool dcd = false;     // carrier detect
    bool no_lines = false; // a device without modem lines (both read as on)
};

// Reads the modem status lines into *st. False when the port itself failed.
bool serial_status(int fd, SerialStatus* st);

// Reads up to buf.size() bytes, waiting up to timeout_ms (-1: no limit).
// Byte count, or serial_none, serial_error or serial_hangup.
int serial_read(int fd, std::span<uint8_t> buf, int timeout_ms);

// Writes what the port takes now without waiting: bytes written (0 when the
// output buffer is full or flow control holds it), or -1 when the port failed.
int serial_write(int fd, std::span<const uint8_t> data);

// Waits until the port takes output again, at most timeout_ms.
void serial_wait_writable(int fd, int timeout_ms);

// Waits until the port has input (or hung up or failed: the next read
// tells), at most timeout_ms. False when the time passed first.
bool serial_wait_readable(int fd, int timeout_ms);

// Bytes received and not read yet; -1 on failure.
int serial_rx_waiting(int fd);

// Bytes written and not sent yet; -1 on failure.
int serial_tx_pending(int fd);

// Waits until written output has left the port, at most timeout_ms.
// True when it has.
bool serial_drain(int fd, int timeout_ms);

// Closes the port; -1 is ignored.
void serial_close(int fd);

} // namespace kavo
