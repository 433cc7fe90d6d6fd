// The serials given to users: serials.txt in the user area's directory keeps
// one line per serial given ("serial ID"), written before any record carries
// the serial, so a serial is never given twice even when user.dat loses its
// last records; and the start's reconciliation of user.dat with it and with
// the files that carry serials.
#pragma once

#include <string_view>

namespace kavo {

// Notes in dir's serials.txt that serial goes to id. False when it could
// not be written (reported): the serial must not be given then.
bool serial_log_note(std::string_view dir, int serial, std::string_view id);

// What the reconciliation needs of the user file: the bound of serials and
// the mail files that carry serials (unset: none).
struct SerialCarriers {
    int limit = 0; // serials run from 1 to limit - 1
    int (*mail_highest_serial)() = nullptr;
    bool (*mail_set_aside)(int serial) = nullptr;
};

// Start-up, after user.dat was read (its records carry serials up to
// highest): the serial the next new user gets, past every serial ever
// given, every serial a mailbox, spool or signature file carries. A serial
// above highest belongs to a user whose record is lost (user.dat cut): the
// user is named in a notice and the files carrying the serial are set
// aside, so no later user reads them.
int serial_log_reconcile(std::string_view dir, int highest, const SerialCarriers& carriers);

} // namespace kavo
