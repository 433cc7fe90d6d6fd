// The serials given to users: serials.txt in the user area's directory keeps
// a line per serial given, written before any record carries the serial, so
// a serial is never given twice even when user.dat loses its last records;
// and the start's reconciliation of user.dat with it and with the files
// that carry serials.
//
// Lines: "serial ID pending" is written before anything carries the serial,
// "serial ID" once the account's record is written (an older file holds
// only this form, one line per account).
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace kavo {

// Notes in dir's serials.txt that serial goes to id, before anything
// carries it. False when it could not be written (reported): the serial
// must not be given then.
bool serial_log_note(std::string_view dir, int serial, std::string_view id);

// Notes that the account of serial (id) is made: its record is written.
// False when it could not be written (reported; the next start notes it
// from user.dat).
bool serial_log_made(std::string_view dir, int serial, std::string_view id);

// What user.dat holds at the start: the serial of every record with the
// record's ID, and the serial (and ID, "" unreadable) of a record cut off
// at the file's end (0 none).
struct UserFileSerials {
    std::map<int, std::string> records;
    int cut_serial = 0;
    std::string cut_id;
};

// What the reconciliation needs of the user file: the bound of serials and
// the mail files that carry serials (unset: none).
struct SerialCarriers {
    int limit = 0; // serials run from 1 to limit - 1
    int (*mail_highest_serial)() = nullptr;
    bool (*mail_set_aside)(int serial) = nullptr;
};

// Start-up, after user.dat was read: notes in serials.txt every serial
// user.dat carries that it lacks, names the lines it cannot read, and gives
// the serial the next new user gets: past every serial user.dat, a
// mailbox, a spool or a signature file carries, and not one serials.txt
// names (serial_log_free_from). A serial whose account was made but whose
// record is gone (user.dat cut) is named in a notice and the files carrying
// it are set aside, so no later user reads them; one whose account was
// never made (a stop between the note and the record) is only kept.
int serial_log_reconcile(std::string_view dir, const UserFileSerials& held, const SerialCarriers& carriers);

// The first serial from `from` on that serials.txt did not name at the
// last start (from itself when there was none).
int serial_log_free_from(int from);

} // namespace kavo
