// Serial lines: the driver operations of lines on COM ports with a modem.
// The port is opened once and kept for the whole run; a receive thread fills
// the line's input ring.
#pragma once

namespace kavo {

// Registers the serial driver for serial lines (before drv_setup), and the
// modem status read of the modem dialogue.
void serial_driver_register();

} // namespace kavo
